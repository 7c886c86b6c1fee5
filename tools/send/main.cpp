#include "CommandLine.h"
#include "Exchange.h"
#include "ExitCode.h"
#include "ImageFiles.h"
#include "Logbook.h"
#include "Output.h"
#include "Plan.h"
#include "PortRuns.h"
#include "RegisterImage.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QSocketNotifier>

#ifdef KESTRANO_SIGNAL_PIPE
#include "posix/SignalPipe.h"

#include <csignal>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Each line is flushed as it is written: a script reading a sweep sees every frame at once.
// Whether it was written.
bool writeTo(std::FILE *stream, const QByteArray &bytes)
{
    errno = 0;
    const bool written = std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream) ==
                             std::size_t(bytes.size()) &&
                         std::fflush(stream) == 0;
    if (!written)
        std::clearerr(stream);
    return written;
}

// The reader of standard output has gone (a pipe into "head -1" that has read its line). SIGPIPE
// is ignored so that it cannot kill the program in the middle of a frame; the closed pipe then
// stops the run as that signal would, quietly, and ends it with 128 + SIGPIPE.
bool g_readerGone = false;
std::function<void()> g_onReaderGone;

void out(const QByteArray &bytes)
{
    if (g_readerGone)
        return;
    if (!writeTo(stdout, bytes) && errno == EPIPE) {
        g_readerGone = true;
        if (g_onReaderGone)
            g_onReaderGone();
    }
}

void err(const QByteArray &bytes)
{
    writeTo(stderr, bytes);
}

std::unique_ptr<send::Logbook> g_logbook;

// Every run ends here, with the exit status the program returns.
int endRun(int status)
{
    if (g_readerGone && status < send::signalExitCode(0))
        status = send::signalExitCode(SIGPIPE);
    if (g_logbook)
        g_logbook->record(QStringLiteral("end"), {{QStringLiteral("exit_code"), status}});
    return status;
}

// --timestamps: the local time before each line.
void outStamped(const QByteArray &bytes)
{
    const QByteArray stamp = send::localText(QDateTime::currentDateTime()).toUtf8() + ' ';
    QByteArray stamped;
    for (const QByteArray &line : bytes.split('\n'))
        if (!line.isEmpty())
            stamped += stamp + line + '\n';
    out(stamped);
}

// The run's first line in the record file: what was run, on which ports, with which line.
void recordStart(const send::Options &options, const QStringList &commandLine)
{
    const serial::PortSettings &line = options.line;
    g_logbook->record(QStringLiteral("start"),
                      {{QStringLiteral("version"), send::versionText()},
                       {QStringLiteral("ports"), QJsonArray::fromStringList(options.ports)},
                       {QStringLiteral("line"),
                        QJsonObject{{QStringLiteral("speed"), line.baudRate},
                                    {QStringLiteral("data"), int(line.dataBits)},
                                    {QStringLiteral("parity"), send::optionWord(line.parity)},
                                    {QStringLiteral("stop"), send::optionWord(line.stopBits)},
                                    {QStringLiteral("flow"), send::optionWord(line.flowControl)}}},
                       {QStringLiteral("command_line"), QJsonArray::fromStringList(commandLine)}});
}

int failWith(send::ExitCode code, const QString &message)
{
    err(send::errorLine(message));
    return endRun(send::toInt(code));
}

// Standard error holds the program's own lines only, each a failure said in its words: Qt's
// warnings (a file engine's on an empty name, say) would add lines of their own beside them.
void qtMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg)
        err(send::errorLine(message)); // Qt aborts after this
}

std::optional<QString> saveImage(const send::Plan &plan)
{
    const QString &path = *plan.options.saveImage;
    const send::FramePlan &frame = plan.frames.front();
    const QByteArray image = send::formatImage(frame.values, plan.ticked,
                                               QStringLiteral("kestrano-send register image: ") +
                                                   send::tuningText(plan.band, frame.pll));
    if (path == u"-") {
        out(image);
        return std::nullopt;
    }
    if (const auto reason = send::saveRegularFile(path, image))
        return QStringLiteral("--save-image %1: %2")
            .arg(path.isEmpty() ? QStringLiteral("\"\"") : path, *reason);
    return std::nullopt;
}

void check(const send::Plan &plan)
{
    for (const send::FramePlan &frame : plan.frames) {
        const registers::Frame bytes(frame.values, plan.ticked);
        const send::FrameReport report{bytes.bytes(), plan.band, frame.pll, {}, {}, 0, {}, {}};
        if (plan.options.json) {
            out(send::jsonLine(send::checkJson(report, frame.values, plan.ticked)));
            continue;
        }
        QString text;
        if (!plan.options.quiet)
            text += send::frameLine(report.frame) + u'\n';
        text += send::tuningText(plan.band, frame.pll) + QStringLiteral(": ") +
                send::registersLine(frame.values, plan.ticked) + u'\n';
        if (plan.options.timestamps)
            outStamped(text.toUtf8());
        else
            out(text.toUtf8());
    }
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    qInstallMessageHandler(qtMessage);
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrano-send"));

    const send::CommandLine commandLine = send::parseCommandLine(application.arguments().mid(1));
    if (std::holds_alternative<send::ShowHelp>(commandLine)) {
        out(send::usageText().toUtf8());
        return endRun(0);
    }
    if (std::holds_alternative<send::ShowVersion>(commandLine)) {
        out(send::versionText().toUtf8() + '\n');
        return endRun(0);
    }
    if (const auto *usage = std::get_if<send::UsageError>(&commandLine))
        return failWith(send::ExitCode::BadInput, usage->message);

    const auto made = send::makePlan(std::get<send::Options>(commandLine));
    if (const auto *error = std::get_if<send::PlanError>(&made))
        return failWith(send::ExitCode::BadInput, error->message);
    const send::Plan &plan = std::get<send::Plan>(made);

    if (plan.options.log) {
        auto opened = send::Logbook::open(
            *plan.options.log, [](const QString &message) { err(send::errorLine(message)); });
        if (const auto *reason = std::get_if<QString>(&opened))
            return failWith(send::ExitCode::BadInput,
                            QStringLiteral("--log %1: cannot open it for appending: %2")
                                .arg(*plan.options.log, *reason));
        g_logbook = std::move(std::get<std::unique_ptr<send::Logbook>>(opened));
        recordStart(plan.options, application.arguments());
    }
    if (const auto malformed = send::malformedPort(plan.options.ports))
        return failWith(send::ExitCode::BadInput, *malformed);
    if (plan.options.saveImage)
        if (const auto error = saveImage(plan))
            return failWith(send::ExitCode::BadInput, *error);
    if (plan.options.check) {
        check(plan);
        return endRun(0);
    }
    if (plan.options.ports.isEmpty())
        return endRun(0); // --save-image alone

    send::PortRuns exchange(plan, plan.options.timestamps ? outStamped : out, err, g_logbook.get());
    // Out of the write that found the pipe closed, which may run inside the exchange's own steps.
    g_onReaderGone = [&exchange] {
        QMetaObject::invokeMethod(
            &exchange, [&exchange] { exchange.interrupt(SIGPIPE); }, Qt::QueuedConnection);
    };
#ifdef KESTRANO_SIGNAL_PIPE
    // Ctrl+C, SIGTERM and a closed terminal: a frame being written goes out whole, then the run
    // ends; a wait ends at once.
    posix::SignalPipe termination{SIGINT, SIGTERM, SIGHUP};
    std::unique_ptr<QSocketNotifier> notifier;
    if (termination.ok()) {
        notifier = std::make_unique<QSocketNotifier>(termination.readEnd(), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &exchange,
                         [&termination, &exchange] {
                             if (const int signal = termination.takeSignal())
                                 exchange.interrupt(signal);
                         });
    }
#endif
    QObject::connect(&exchange, &send::PortRuns::finished, &application,
                     [](int code) { QCoreApplication::exit(code); });
    // From the event loop, so that a failure at once can end it.
    QMetaObject::invokeMethod(&exchange, &send::PortRuns::start, Qt::QueuedConnection);
    const int status = QCoreApplication::exec();
    g_onReaderGone = nullptr;
    return endRun(status);
}
