#pragma once

#include "Exchange.h"
#include "Plan.h"

#include <QObject>

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace send {

class Logbook;

// The error line for the first port whose network name is malformed, if one is: bad input that
// no wait mends, so nothing goes to any port (and --check, which opens nothing, says so too).
std::optional<QString> malformedPort(const QStringList &ports);

// The plan's frames to each of its ports at once, all on the one event loop, each port on its own:
// no port waits for another, and one that cannot be opened, is held or is lost ends its own run
// only. With more than one port every output line, JSON object and error line names its port.
// The whole ends once every port's run has, with the worst of their exit statuses
// (worstExitCode).
class PortRuns : public QObject
{
    Q_OBJECT

public:
    PortRuns(const Plan &plan,
             const Exchange::Sink &out,
             const Exchange::Sink &err,
             Logbook *logbook,
             QObject *parent = nullptr);

    void start();
    // Every port's run takes the signal (see Exchange::interrupt).
    void interrupt(int signal);

Q_SIGNALS:
    void finished(int exitCode);

private:
    void portFinished(int exitCode);

    std::vector<std::unique_ptr<Exchange>> m_exchanges;
    std::size_t m_running = 0;
    int m_status = 0;
    bool m_started = false;
};

} // namespace send
