#include "Exchange.h"

#include "Logbook.h"
#include "PortMessages.h"
#include "serial/PortName.h"
#include "serial/Transport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace send {

namespace {

// The group of the device node behind the port, if it can be looked at.
std::optional<gid_t> groupOf(const QString &port)
{
    struct stat node = {};
    if (::stat(QFile::encodeName(serial::systemLocation(port)).constData(), &node) != 0)
        return std::nullopt;
    return node.st_gid;
}

// The port's write time-out for a frame of this many bytes.
int writeTimeoutMs(qsizetype frameBytes)
{
    // A constant part plus a share for each byte, so a longer frame is given more time. Used here
    // only to word the messages; it sets no timer.
    return serial::ComPort::kWriteTimeoutConstantMs +
           serial::ComPort::kWriteTimeoutPerByteMs * int(frameBytes);
}

} // namespace

Exchange::Exchange(const Plan &plan, const QString &portName, Sink out, Sink err, QObject *parent)
    : Exchange(plan,
               portName,
               std::move(out),
               std::move(err),
               std::make_unique<serial::ComPort>(),
               parent)
{}

Exchange::Exchange(
    const Plan &plan, Sink out, Sink err, std::unique_ptr<serial::ComPort> port, QObject *parent)
    : Exchange(plan,
               plan.options.ports.value(0),
               std::move(out),
               std::move(err),
               std::move(port),
               parent)
{}

Exchange::Exchange(const Plan &plan,
                   const QString &portName,
                   Sink out,
                   Sink err,
                   std::unique_ptr<serial::ComPort> port,
                   QObject *parent)
    : QObject(parent)
    , m_plan(plan)
    , m_name(portName)
    , m_out(std::move(out))
    , m_err(std::move(err))
    , m_ownPort(std::move(port))
    , m_port(*m_ownPort)
    , m_replies(&m_port, this)
    , m_portRetry(this)
    , m_portDeadline(this)
    , m_portWatcher(this)
    , m_leaving(this)
    , m_replyTimeout(this)
    , m_interval(this)
{
    m_clock.start();
    m_replies.setReadDelay(m_plan.options.delayMs);

    // A device node appears before udev has given it its group: until the open works, it is
    // tried again now and then, besides each change in the folder it appears in.
    m_portRetry.setInterval(500);
    connect(&m_portRetry, &QTimer::timeout, this, &Exchange::tryOpen);
    connect(&m_portWatcher, &QFileSystemWatcher::directoryChanged, this, &Exchange::tryOpen);
    m_portDeadline.setSingleShot(true);
    m_portDeadline.setTimerType(Qt::PreciseTimer);
    connect(&m_portDeadline, &QTimer::timeout, this, [this] {
        fail(ExitCode::PortFailed, m_reconnecting
                                       ? QStringLiteral("%1 did not come back within %3 s (%2)")
                                             .arg(spoken(), m_lastOpenError)
                                             .arg(m_waitMs / 1000.0)
                                       : QStringLiteral("cannot open %1: %2 (waited %3 s)")
                                             .arg(spoken(), m_lastOpenError)
                                             .arg(m_waitMs / 1000.0));
    });

    m_leaving.setInterval(serial::ComPort::kDrainPollMs);
    m_leaving.setTimerType(Qt::PreciseTimer);
    connect(&m_leaving, &QTimer::timeout, this, &Exchange::checkLeft);
    m_replyTimeout.setSingleShot(true);
    m_replyTimeout.setTimerType(Qt::PreciseTimer);
    connect(&m_replyTimeout, &QTimer::timeout, this, &Exchange::onReplyTimeout);
    m_interval.setSingleShot(true);
    m_interval.setTimerType(Qt::PreciseTimer);
    connect(&m_interval, &QTimer::timeout, this, &Exchange::sendNext);

    connect(&m_port, &serial::ComPort::rxChar, this, &Exchange::onFirstBytes);
    connect(&m_replies, &serial::ReplyReader::replyRead, this, &Exchange::onReply);
    connect(
        &m_replies, &serial::ReplyReader::readFailed, this,
        [this](const serial::LinkFailure &failure) {
            if (m_reconnecting)
                return; // the loss is being waited out
            fail(ExitCode::PortFailed,
                 QStringLiteral("reading from %1 failed: %2").arg(spoken(), portMessage(failure)));
        });
    connect(&m_port, &serial::ComPort::writeFailed, this, [this] {
        fail(ExitCode::LineHeld,
             QStringLiteral("the line did not take the frame within %1 ms (held off by flow "
                            "control, or the adapter hangs); nothing more is sent")
                 .arg(writeTimeoutMs(qsizetype(m_report.frame.size()))));
    });
    // Part of the frame has gone out, or a socket's kernel holds it, and the line has not moved
    // for the write time-out: the rest would go out whenever the line moves, and a script would
    // wait for that without end.
    connect(&m_port, &serial::ComPort::writeHeld, this, [this] {
        fail(ExitCode::LineHeld,
             QStringLiteral("the line did not take the whole frame within %1 ms (held off by "
                            "flow control, or the adapter hangs): part of it may reach the "
                            "device; nothing more is sent")
                 .arg(writeTimeoutMs(qsizetype(m_report.frame.size()))));
    });
    connect(
        &m_port, &serial::ComPort::lineFailed, this, [this](const serial::LinkFailure &failure) {
            // A server that turned out not to be what the name said, or that broke the com
            // port's rules, did not take the line away: the port failed.
            const QString port = spoken();
            const QString why = portMessage(failure);
            if (failure.lost() && m_plan.options.reconnectMs) {
                lose(why);
                return;
            }
            fail(ExitCode::PortFailed,
                 failure.lost() ? QStringLiteral("lost the connection to %1 (%2)").arg(port, why)
                 : failure.kind == serial::LinkFailure::Kind::SpeaksRfc2217
                     ? QStringLiteral("cannot open %1: %2").arg(port, why)
                     : QStringLiteral("%1 failed: %2").arg(port, why));
        });
    // A port across the network opens in the background.
    connect(&m_port, &serial::ComPort::openingChanged, this, [this](bool opening) {
        if (!opening && m_port.active())
            QMetaObject::invokeMethod(this, &Exchange::portOpened, Qt::QueuedConnection);
    });
    connect(&m_port, &serial::ComPort::openFailed, this,
            [this](const serial::LinkFailure &failure) {
                m_lastOpenError = portMessage(failure);
                if (!m_portDeadline.isActive())
                    fail(ExitCode::PortFailed,
                         QStringLiteral("cannot open %1: %2").arg(spoken(), m_lastOpenError));
            });
}

void Exchange::start()
{
    if (m_plan.options.waitPortMs)
        waitForPort(*m_plan.options.waitPortMs);
    tryOpen();
}

// Until the port opens, or for ms at most.
void Exchange::waitForPort(int ms)
{
    m_waitMs = ms;
    m_portDeadline.start(ms);
    m_portRetry.start();
    watchForPort();
}

// The port went away while open, and --reconnect waits for it: the frame whose fate is not known
// (being written, or its reply awaited) goes out again once the port is back.
void Exchange::lose(const QString &why)
{
    if (m_signal != 0) { // the run was ending with the frame being written
        finish(ExitCode::PortFailed);
        return;
    }
    m_resend = m_writing || m_awaitingReply;
    m_writing = false;
    m_awaitingReply = false;
    for (QTimer *timer : {&m_leaving, &m_replyTimeout, &m_interval})
        timer->stop();
    m_reconnecting = true;
    m_lastOpenError = why;
    const QString message =
        QStringLiteral("lost the connection to %1 (%2); waiting up to %3 s for it to come back")
            .arg(spoken(), why)
            .arg(*m_plan.options.reconnectMs / 1000.0);
    say(message);
    record(QStringLiteral("lost"), {{QStringLiteral("message"), message}},
           QDateTime::currentDateTimeUtc());
    waitForPort(*m_plan.options.reconnectMs);
    QMetaObject::invokeMethod(this, &Exchange::tryOpen, Qt::QueuedConnection);
}

void Exchange::watchForPort()
{
    if (serial::isRemoteName(m_name))
        return; // tried again on the timer alone: there is no folder to watch
    // The nearest folder on the port's path that exists: /dev for ttyUSB0, /dev/serial/by-id
    // once the first adapter has made it.
    QString folder =
        QFileInfo(QDir::current().absoluteFilePath(serial::systemLocation(m_name))).absolutePath();
    while (!QFileInfo(folder).isDir() && !QDir(folder).isRoot())
        folder = QFileInfo(folder).absolutePath();
    if (!m_portWatcher.directories().contains(folder)) {
        if (!m_portWatcher.directories().isEmpty())
            m_portWatcher.removePaths(m_portWatcher.directories());
        m_portWatcher.addPath(folder);
    }
}

void Exchange::tryOpen()
{
    if (m_finished || m_port.active() || m_port.opening())
        return;
    try {
        m_port.setDeviceName(m_name);
        m_port.setSettings(m_plan.options.line);
        m_port.setTlsOptions(m_plan.options.tls);
        m_port.setActive(true);
    } catch (const serial::EComError &e) {
        // A name no wait can mend, a certificate or key file that cannot be used: bad input,
        // and nothing was sent.
        if (e.kind() == serial::LinkFailure::Kind::MalformedName ||
            e.kind() == serial::LinkFailure::Kind::TlsFileUnusable ||
            e.kind() == serial::LinkFailure::Kind::KeyOpenToOthers) {
            fail(ExitCode::BadInput,
                 m_namingPort
                     ? portMessage(e.failure())
                     : QStringLiteral("PORT %1: %2").arg(m_name, portMessage(e.failure())));
            return;
        }
        m_lastOpenError = portMessage(e.failure());
        const bool denied =
            e.kind() == serial::LinkFailure::Kind::System && e.failure().errorCode == EACCES;
        if (denied)
            m_lastOpenError += QStringLiteral(" (%1)").arg(accessHint());
        // A device node is made with root's own group and gets the serial ports' group from udev
        // a moment later; a refusal by any other group is what a wait does not mend.
        if (m_portDeadline.isActive() && !(denied && !ownedByRootGroup())) {
            watchForPort();
            return;
        }
        fail(ExitCode::PortFailed,
             QStringLiteral("cannot open %1: %2").arg(spoken(), m_lastOpenError));
        return;
    }
    if (!m_port.opening())
        portOpened();
}

bool Exchange::ownedByRootGroup() const
{
    return groupOf(m_name).value_or(0) == 0;
}

// What to do when the port cannot be opened for lack of rights: join the group the device
// belongs to (dialout for Debian's serial ports), which a session has from its next login on.
QString Exchange::accessHint() const
{
    const auto gid = groupOf(m_name);
    const group *entry = gid ? ::getgrgid(*gid) : nullptr;
    const passwd *user = ::getpwuid(::geteuid());
    const QString userName = user ? QString::fromLocal8Bit(user->pw_name) : QStringLiteral("$USER");
    const QString groupName =
        entry ? QString::fromLocal8Bit(entry->gr_name) : QStringLiteral("dialout");
    return QStringLiteral("%1 the group %2: join it with 'sudo adduser %3 %2', then log out and in "
                          "again")
        .arg(entry ? QStringLiteral("the port belongs to")
                   : QStringLiteral("serial ports on Debian belong to"),
             groupName, userName);
}

void Exchange::portOpened()
{
    if (m_finished)
        return;
    m_portRetry.stop();
    m_portDeadline.stop();
    if (!m_portWatcher.directories().isEmpty())
        m_portWatcher.removePaths(m_portWatcher.directories());
    if (m_reconnecting) {
        m_reconnecting = false;
        const QString message =
            m_resend ? QStringLiteral("%1 is back: the frame to PLL %2, whose fate the loss left "
                                      "unknown, goes out again")
                           .arg(spoken())
                           .arg(m_plan.frames[m_next].pll)
                     : QStringLiteral("%1 is back").arg(spoken());
        say(message);
        record(QStringLiteral("back"),
               {{QStringLiteral("message"), message},
                {QStringLiteral("resent_pll"),
                 m_resend ? QJsonValue(m_plan.frames[m_next].pll) : QJsonValue(QJsonValue::Null)}},
               QDateTime::currentDateTimeUtc());
        m_resend = false;
    }
    sendNext();
}

void Exchange::sendNext()
{
    if (m_finished)
        return;
    const FramePlan &plan = m_plan.frames[m_next];
    const registers::Frame frame(plan.values, m_plan.ticked);
    m_report = FrameReport{frame.bytes(), m_plan.band, plan.pll, {}, {}, 0, {}, {}};
    if (frame.empty()) {
        frameDone(std::nullopt); // nothing ticked: nothing goes on the line, as in the window
        return;
    }
    const auto &bytes = frame.bytes();
    m_writtenAt = m_clock.nsecsElapsed();
    m_report.sentAt = QDateTime::currentDateTimeUtc();
    m_writing = true;
    try {
        m_port.write(QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                static_cast<qsizetype>(bytes.size())),
                     [this] {
                         QMetaObject::invokeMethod(this, &Exchange::checkLeft,
                                                   Qt::QueuedConnection);
                     });
    } catch (const serial::EComError &e) {
        if (e.kind() == serial::LinkFailure::Kind::Timeout)
            fail(ExitCode::LineHeld,
                 QStringLiteral("the line did not take the frame (held off by flow control, or "
                                "the adapter hangs); nothing more is sent"));
        else
            fail(
                ExitCode::PortFailed,
                QStringLiteral("writing to %1 failed: %2").arg(spoken(), portMessage(e.failure())));
    }
}

// The program ends only once the frame has left the driver: closing the port drops output that
// has not gone out.
void Exchange::checkLeft()
{
    if (m_finished)
        return;
    // Output still pending starts the polling timer, which calls this method again until the
    // driver is empty. Starting it only when inactive leaves a running period undisturbed.
    if (m_port.outputPending()) {
        if (!m_leaving.isActive())
            m_leaving.start();
        return;
    }
    m_leaving.stop();
    frameLeft();
}

void Exchange::frameLeft()
{
    m_writing = false;
    m_leftAt = m_clock.nsecsElapsed();
    m_report.writeMs = double(m_leftAt - m_writtenAt) / 1e6;
    const Options &o = m_plan.options;
    if (!o.quiet && !o.json)
        print(frameLine(m_report.frame));
    if (m_logbook) { // built only for it: a sweep's frames follow each other closely
        const FramePlan &plan = m_plan.frames[m_next];
        QJsonObject sent = checkJson(m_report, plan.values, m_plan.ticked);
        sent.remove(QStringLiteral("sent_at")); // the record's own time
        sent.remove(QStringLiteral("reply_at"));
        record(QStringLiteral("sent"), sent, m_report.sentAt);
    }
    if (m_signal != 0) { // came while the frame was being written
        reportFrame();
        finish(ExitCode::Sent);
        return;
    }
    if (o.timeoutMs == 0) {
        frameDone(std::nullopt);
        return;
    }
    m_awaitingReply = true;
    m_replyTimeout.start(o.timeoutMs);
}

// Stops the reply time-out at the first bytes: it limits the wait for a reply to begin, not its
// length. From here on m_replies decides when the reply is complete.
void Exchange::onFirstBytes()
{
    if (m_awaitingReply && !m_report.firstByteMs) {
        m_replyTimeout.stop();
        m_report.firstByteMs = msSince(m_leftAt);
    }
}

void Exchange::onReply(const QByteArray &bytes)
{
    if (m_finished)
        return;
    const Options &o = m_plan.options;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!m_awaitingReply) {
        // More from the device after the frame's reply was read: shown as the log would, on a
        // line of its own.
        const QJsonObject late = lateReplyJson(bytes, now);
        if (o.json)
            printJson(late);
        else
            print(replyLine(bytes, o.hex));
        record(QStringLiteral("reply"), lateReplyJson(bytes, {}), now);
        return;
    }
    m_awaitingReply = false;
    m_replyTimeout.stop();
    m_report.reply = bytes;
    m_report.replyAt = now;
    m_report.replyMs = msSince(m_leftAt);
    if (!m_report.firstByteMs)
        m_report.firstByteMs = m_report.replyMs;
    if (!o.json)
        print(replyLine(bytes, o.hex));
    if (m_plan.expect)
        m_report.matched = matches(*m_plan.expect, bytes);
    if (m_logbook) {
        QJsonObject reply = frameJson(m_report);
        for (const char *key : {"frame", "frequency", "in_band", "write_ms", "sent_at", "reply_at"})
            reply.remove(QLatin1String(key));
        record(QStringLiteral("reply"), reply, now);
    }
    std::optional<ExitCode> failure;
    if (m_report.matched == false) {
        failure = ExitCode::Mismatch;
        if (m_plan.expect->kind == Expectation::Kind::Pattern)
            error(QStringLiteral("the reply to PLL %1 does not match --expect-regex %2")
                      .arg(m_report.pll)
                      .arg(m_plan.expect->text));
        else
            error(QStringLiteral("the reply to PLL %1 differs from the one expected (%2)")
                      .arg(m_report.pll)
                      .arg(m_plan.expect->kind == Expectation::Kind::Bytes
                               ? replyLine(m_plan.expect->bytes, true)
                               : m_plan.expect->text));
    }
    frameDone(failure);
}

void Exchange::onReplyTimeout()
{
    // Once a first byte has been noted the reply is being read, and onReply will end the frame.
    if (!m_awaitingReply || m_report.firstByteMs)
        return;
    // Cleared first, so that a reply arriving during the pause is shown as late and not credited
    // to this frame.
    m_awaitingReply = false;
    error(QStringLiteral("no reply to PLL %1 within %2 ms")
              .arg(m_report.pll)
              .arg(m_plan.options.timeoutMs));
    frameDone(ExitCode::NoReply);
}

void Exchange::frameDone(std::optional<ExitCode> failure)
{
    if (failure && !m_firstFailure)
        m_firstFailure = failure;
    reportFrame();
    ++m_next;
    if (m_next >= m_plan.frames.size()) {
        finish(m_firstFailure.value_or(ExitCode::Sent));
        return;
    }
    m_interval.start(m_plan.options.intervalMs);
}

// The frame's JSON object, once its fate is known.
void Exchange::reportFrame()
{
    if (m_plan.options.json && !m_report.frame.empty())
        printJson(frameJson(m_report));
}

void Exchange::interrupt(int signal)
{
    if (m_finished || m_signal != 0)
        return;
    m_signal = signal;
    if (m_writing)
        return; // frameLeft ends the run
    if (m_awaitingReply) {
        m_awaitingReply = false;
        reportFrame(); // it went out, and no reply was read
    }
    finish(m_firstFailure.value_or(ExitCode::Sent));
}

void Exchange::fail(ExitCode code, const QString &message)
{
    // The first error wins: later ones, such as those caused by closing the port, print nothing.
    if (m_finished)
        return;
    error(message);
    finish(code);
}

void Exchange::finish(ExitCode code)
{
    if (m_finished)
        return;
    m_finished = true;
    for (QTimer *timer : {&m_portRetry, &m_portDeadline, &m_leaving, &m_replyTimeout, &m_interval})
        timer->stop();
    m_writing = false;
    m_awaitingReply = false;
    m_port.setActive(false);
    const int status = m_signal != 0 ? signalExitCode(m_signal) : toInt(code);
    record(QStringLiteral("done"), {{QStringLiteral("exit_code"), status}},
           QDateTime::currentDateTimeUtc());
    emit finished(status);
}

void Exchange::error(const QString &message)
{
    say(message);
    record(QStringLiteral("fault"), {{QStringLiteral("message"), message}},
           QDateTime::currentDateTimeUtc());
}

// The port as a message names it: where each line begins with the port's name, "the port".
QString Exchange::spoken() const
{
    return m_namingPort ? QStringLiteral("the port") : m_name;
}

void Exchange::say(const QString &message)
{
    m_err(errorLine(m_namingPort ? m_name + QStringLiteral(": ") + message : message));
}

void Exchange::print(const QString &line)
{
    m_out((m_namingPort ? m_name + QStringLiteral(": ") + line : line).toUtf8() + '\n');
}

void Exchange::printJson(QJsonObject object)
{
    if (m_namingPort)
        object[u"port"] = m_name;
    m_out(jsonLine(object));
}

void Exchange::record(const QString &event, QJsonObject members, const QDateTime &at)
{
    if (!m_logbook)
        return;
    members[u"port"] = m_name;
    m_logbook->record(event, std::move(members), at);
}

double Exchange::msSince(qint64 nsecs) const
{
    return double(m_clock.nsecsElapsed() - nsecs) / 1e6;
}

} // namespace send
