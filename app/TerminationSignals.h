#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;
class QWidget;

namespace posix {
class SignalPipe;
}

namespace app {

// SIGINT (Ctrl+C in the terminal the program was started from), SIGTERM and SIGHUP (the terminal
// closed) end the program as closing its window does, through the event loop: the signals arrive
// through a posix::SignalPipe, and a QSocketNotifier on its read end runs onSignal on the GUI
// thread. One instance at a time; the signals' previous handlers come back when it is destroyed.
// Where the system has no POSIX signals it does nothing.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(std::function<void(int signal)> onSignal,
                                QObject *parent = nullptr);
    ~TerminationSignals() override;

private:
    void readPipe();

    std::function<void(int)> m_onSignal;
    std::unique_ptr<posix::SignalPipe> m_pipe;
    QSocketNotifier *m_notifier = nullptr;
};

// Main's ending: on one of those signals the window is closed, as by the user (the port closes,
// logging a reply still inside its read delay), and the event loop ends with exit code 0.
void endOnTerminationSignals(QWidget &window);

} // namespace app
