#include "posix/SignalPipe.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace posix {

namespace {

// The pipe from the handler to the program's loop; -1 while no instance exists.
int g_pipe[2] = {-1, -1};

// Runs in whatever the process was doing; errno is the interrupted code's.
void handleSignal(int signal)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &number, 1);
    errno = savedErrno;
}

} // namespace

SignalPipe::SignalPipe(std::initializer_list<int> numbers)
{
    if (g_pipe[0] >= 0 || numbers.size() > kMaxSignals) {
        errno = g_pipe[0] >= 0 ? EBUSY : EINVAL;
        return;
    }
    // Non-blocking both ways: the handler never waits on a full pipe (a signal already waiting
    // there is enough), and reading stops when the pipe is empty.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    m_ownsPipe = true;
    struct sigaction action = {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : numbers) {
        if (::sigaction(signal, &action, &m_previous[m_count]) != 0) {
            const int error = errno;
            release();
            errno = error;
            return;
        }
        m_signals[m_count++] = signal;
    }
    m_ok = true;
}

SignalPipe::~SignalPipe()
{
    release();
}

void SignalPipe::release()
{
    for (int i = 0; i < m_count; ++i)
        ::sigaction(m_signals[i], &m_previous[i], nullptr);
    m_count = 0;
    if (m_ownsPipe) {
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        m_ownsPipe = false;
    }
    m_ok = false;
}

int SignalPipe::readEnd() const
{
    return m_ok ? g_pipe[0] : -1;
}

int SignalPipe::takeSignal()
{
    if (!m_ok)
        return 0;
    unsigned char numbers[16];
    int last = 0;
    for (ssize_t n; (n = ::read(g_pipe[0], numbers, sizeof numbers)) > 0;)
        last = numbers[n - 1];
    return last;
}

} // namespace posix
