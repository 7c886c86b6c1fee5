/*
 * Starts a child program with posix_spawn and later waits for it or kills it. The constructor
 * builds the environment, redirects the child's standard streams and records the pid. From then on
 * m_pid holds the state: it is positive while there is a child to reap, and -1 after a failed
 * start or once waitExit() or kill() has reaped it, which turns both into no-ops.
 */
#include "posix/Process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace posix {

Process::Process(const std::vector<std::string> &argv,
                 const std::vector<std::string> &env,
                 const std::string &logPath,
                 bool captureStdout)
{
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        const bool overridden = std::any_of(env.begin(), env.end(), [&](const std::string &e) {
            // The comparison takes in the '=', so an entry "PATHX=1" does not displace an
            // inherited PATH.
            return e.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (!overridden)
            environment.push_back(text);
    }
    environment.insert(environment.end(), env.begin(), env.end());

    int out[2] = {-1, -1};
    if (captureStdout && pipe2(out, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!logPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order added: stderr already points at the log when stdout is
    // duplicated from it.
    if (captureStdout)
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<char *> args;
    std::vector<std::string> argCopy = argv;
    for (auto &arg : argCopy)
        args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<char *> envs;
    for (auto &entry : environment)
        envs.push_back(entry.data());
    envs.push_back(nullptr);

    m_startedAt = Clock::now();
    if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envs.data()) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (captureStdout) {
        // With the parent's write end left open, a reader of the pipe would never see end of file.
        close(out[1]);
        m_stdout = out[0];
    }
}

Process::~Process()
{
    kill();
    if (m_stdout >= 0)
        close(m_stdout);
}

bool Process::waitExit(Clock::duration timeout, int *status)
{
    if (m_pid <= 0)
        return true;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        int ended = 0;
        const pid_t done = waitpid(m_pid, &ended, WNOHANG);
        if (done == m_pid || (done < 0 && errno == ECHILD)) {
            // Forgetting the reaped pid keeps a later kill() from signalling an unrelated process
            // that was given the same number.
            m_pid = -1;
            if (status)
                *status = ended;
            return true;
        }
        // Checked after waitpid, so even a zero timeout looks once.
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Process::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

} // namespace posix
