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

// Sends the plan's frames over the port and reads each reply, all from the event loop: opening
// (waiting for the port if asked), each frame handed over whole and followed until it has left
// the driver, the reply's time-out and read delay, the pause between frames of a sweep.
class Exchange : public QObject
{
    Q_OBJECT

public:
    using Sink = std::function<void(const QByteArray &)>;

    Exchange(const Plan &plan, Sink out, Sink err, QObject *parent = nullptr);
    // For tests: over the port given, such as one on a line a pty cannot be.
    Exchange(const Plan &plan,
             Sink out,
             Sink err,
             std::unique_ptr<serial::ComPort> port,
             QObject *parent = nullptr);

    void start();
    // A termination signal (its number): the run ends with 128 + it. A frame being written goes
    // out whole first and the run ends once it has left; a wait for the port, for a reply or
    // between two frames of a sweep ends at once. Later signals change nothing.
    void interrupt(int signal);

Q_SIGNALS:
    void finished(int exitCode);

private:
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
    double msSince(qint64 nsecs) const;

    Plan m_plan;
    Sink m_out;
    Sink m_err;
    std::unique_ptr<serial::ComPort> m_ownPort;
    serial::ComPort &m_port;
    serial::ReplyReader m_replies;
    QElapsedTimer m_clock;

    QTimer m_portRetry;
    QTimer m_portDeadline;
    QFileSystemWatcher m_portWatcher;
    QString m_lastOpenError;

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
