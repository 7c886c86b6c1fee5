#pragma once

#include "ExitCode.h"
#include "Output.h"
#include "Plan.h"
#include "serial/ComPort.h"
#include "serial/ReplyReader.h"

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace send {

class Logbook;

// Sends the plan's frames over the port and reads each reply, all from the event loop: opening
// (waiting for the port if asked), each frame handed over whole and followed until it has left
// the driver, the reply's time-out and read delay, the pause between frames of a sweep; with
// --reconnect, a port lost while open waited for and the run taken up again.
class Exchange : public QObject
{
    Q_OBJECT

public:
    using Sink = std::function<void(const QByteArray &)>;

    // The plan's frames to the port of that name, one of the plan's ports.
    Exchange(
        const Plan &plan, const QString &portName, Sink out, Sink err, QObject *parent = nullptr);
    // For tests: to the plan's first port, over the port given, such as one on a line a pty
    // cannot be.
    Exchange(const Plan &plan,
             Sink out,
             Sink err,
             std::unique_ptr<serial::ComPort> port,
             QObject *parent = nullptr);

    // Each output line, JSON object and error line names the port (a run over many ports).
    void setNamingPort(bool naming) { m_namingPort = naming; }
    // Every event is recorded there too; it must outlive the exchange.
    void setLogbook(Logbook *logbook) { m_logbook = logbook; }
    const QString &portName() const { return m_name; }

    void start();
    // A termination signal (its number): the run ends with 128 + it. A frame being written goes
    // out whole first and the run ends once it has left; a wait for the port, for a reply or
    // between two frames of a sweep ends at once. Later signals change nothing.
    void interrupt(int signal);

Q_SIGNALS:
    void finished(int exitCode);

private:
    Exchange(const Plan &plan,
             const QString &portName,
             Sink out,
             Sink err,
             std::unique_ptr<serial::ComPort> port,
             QObject *parent);

    void waitForPort(int ms);
    void lose(const QString &why);
    void tryOpen();
    void portOpened();
    bool ownedByRootGroup() const;
    QString accessHint() const;
    void watchForPort();
    void sendNext();
    void checkLeft();
    void frameLeft();
    void onFirstBytes();
    void onReply(const QByteArray &bytes);
    void onReplyTimeout();
    void frameDone(std::optional<ExitCode> failure);
    void reportFrame();
    void fail(ExitCode code, const QString &message);
    void finish(ExitCode code);
    void error(const QString &message);
    QString spoken() const;
    void say(const QString &message);
    void print(const QString &line);
    void printJson(QJsonObject object);
    void record(const QString &event, QJsonObject members, const QDateTime &at);
    double msSince(qint64 nsecs) const;

    Plan m_plan;
    QString m_name; // the port as given
    Sink m_out;
    Sink m_err;
    bool m_namingPort = false;
    Logbook *m_logbook = nullptr;
    std::unique_ptr<serial::ComPort> m_ownPort;
    serial::ComPort &m_port;
    serial::ReplyReader m_replies;
    QElapsedTimer m_clock;

    QTimer m_portRetry;
    QTimer m_portDeadline;
    QFileSystemWatcher m_portWatcher;
    QString m_lastOpenError;
    int m_waitMs = 0;            // the wait for the port under way
    bool m_reconnecting = false; // waiting for a port lost while open
    bool m_resend = false;       // once back, the frame whose fate the loss left unknown

    std::size_t m_next = 0;
    FrameReport m_report;
    qint64 m_writtenAt = 0;
    qint64 m_leftAt = 0;
    QTimer m_leaving;       // while the frame is still in the driver
    QTimer m_replyTimeout;  // until the first byte of a reply
    QTimer m_interval;      // between two frames of a sweep
    bool m_writing = false; // from the write until the frame has left the driver
    bool m_awaitingReply = false;
    int m_signal = 0; // the first termination signal, 0 while none came
    bool m_finished = false;
    std::optional<ExitCode> m_firstFailure;
};

} // namespace send
