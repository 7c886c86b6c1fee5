#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace posix {

// A child process, started with posix_spawn and known by its own pid alone: nothing else is ever
// signalled. Its standard input is /dev/null. It is killed (SIGKILL) and reaped when this goes,
// unless it has ended and been waited for by then.
class Process
{
public:
    using Clock = std::chrono::steady_clock;

    // argv[0] is the program's path. env: "NAME=value" entries set on top of this process's own
    // environment. Its stderr is appended to logPath (this process's stderr where that is
    // empty); its stdout goes there too, or, with captureStdout, into a pipe (stdoutFd()).
    explicit Process(const std::vector<std::string> &argv,
                     const std::vector<std::string> &env = {},
                     const std::string &logPath = {},
                     bool captureStdout = false);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // Taken just before the spawn.
    Clock::time_point startedAt() const { return m_startedAt; }
    // The read end of its stdout's pipe, or -1.
    int stdoutFd() const { return m_stdout; }

    // Waits for the process to end, looking every few milliseconds; false at the timeout. Once
    // it has ended it is gone for good, and *status (where given) holds its wait status.
    bool waitExit(Clock::duration timeout, int *status = nullptr);
    void kill();

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    Clock::time_point m_startedAt;
};

} // namespace posix
