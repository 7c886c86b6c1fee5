/*
 * Turns termination signals into an ordinary call from the Qt event loop: the pipe becomes
 * readable, the notifier fires, and readPipe() takes the signal number and hands it to the
 * callback. Without KESTRANO_SIGNAL_PIPE the class does nothing.
 */
#include "app/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <utility>

#ifdef KESTRANO_SIGNAL_PIPE
#include "posix/SignalPipe.h"

#include <cerrno>
#include <csignal>
#endif

namespace app {

#ifdef KESTRANO_SIGNAL_PIPE

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject *parent)
    : QObject(parent)
    , m_onSignal(std::move(onSignal))
    , m_pipe(
          std::make_unique<posix::SignalPipe>(std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP}))
{
    if (!m_pipe->ok()) {
        if (errno == EBUSY)
            qFatal("TerminationSignals: only one instance at a time");
        qWarning("TerminationSignals: no signal pipe (%s); the signals end the program at once",
                 qPrintable(qt_error_string(errno)));
        return;
    }
    m_notifier = new QSocketNotifier(m_pipe->readEnd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
}

TerminationSignals::~TerminationSignals()
{
    // The notifier goes before the descriptor it watches.
    delete m_notifier;
}

void TerminationSignals::readPipe()
{
    // Zero means no signal was taken, and calling an empty std::function would throw.
    if (const int signal = m_pipe->takeSignal(); signal != 0 && m_onSignal)
        m_onSignal(signal);
}

#else

} // namespace app

// Nothing to hold where there are no POSIX signals.
namespace posix {
// Complete though empty, because the std::unique_ptr member needs the full type where it is
// destroyed.
class SignalPipe
{
};
} // namespace posix

namespace app {

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject *parent)
    : QObject(parent), m_onSignal(std::move(onSignal))
{}

TerminationSignals::~TerminationSignals() = default;

void TerminationSignals::readPipe() {}

#endif

void endOnTerminationSignals(QWidget &window)
{
    // Owned by the window as its parent, so the callback does not outlive the reference it
    // captures.
    new TerminationSignals(
        [&window](int) {
            window.close();
            // Called whatever close() returns, so the loop ends even if the window refuses to
            // close.
            QCoreApplication::exit(0);
        },
        &window);
}

} // namespace app
