#include "app/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>
#endif

namespace app {

#ifdef Q_OS_UNIX

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The pipe from the signal handler to the event loop; -1 while no instance exists.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[std::size(kSignals)];

// Runs in whatever the process was doing: write() is async-signal-safe, and errno is the
// interrupted code's.
void handleSignal(int signal)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &number, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject *parent)
    : QObject(parent), m_onSignal(std::move(onSignal))
{
    if (g_pipe[0] >= 0)
        qFatal("TerminationSignals: only one instance at a time");
    // Non-blocking both ways: the handler never waits on a full pipe (a signal already waiting
    // there is enough), and reading stops when the pipe is empty.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("TerminationSignals: no pipe (%s); the signals end the program at once",
                 qPrintable(qt_error_string(errno)));
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);

    struct sigaction action = {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // system calls the signal interrupts go on
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

TerminationSignals::~TerminationSignals()
{
    if (g_pipe[0] < 0)
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void TerminationSignals::readPipe()
{
    unsigned char numbers[16];
    int last = 0;
    for (ssize_t n; (n = ::read(g_pipe[0], numbers, sizeof numbers)) > 0;)
        last = numbers[n - 1];
    // Several signals before the loop came round end the program once.
    if (last != 0 && m_onSignal)
        m_onSignal(last);
}

#else

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject *parent)
    : QObject(parent), m_onSignal(std::move(onSignal))
{}

TerminationSignals::~TerminationSignals() = default;

void TerminationSignals::readPipe() {}

#endif

void endOnTerminationSignals(QWidget &window)
{
    new TerminationSignals(
        [&window](int) {
            window.close();
            QCoreApplication::exit(0);
        },
        &window);
}

} // namespace app
