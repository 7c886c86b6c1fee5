#include "Process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

Child::Child(const std::vector<std::string> &argv,
             const std::vector<std::string> &env,
             const std::string &logPath,
             bool captureStdout)
{
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        const bool overridden = std::any_of(env.begin(), env.end(), [&](const std::string &e) {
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
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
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
        close(out[1]);
        m_stdout = out[0];
    }
}

Child::~Child()
{
    kill();
    if (m_stdout >= 0)
        close(m_stdout);
}

bool Child::waitExit(Duration timeout)
{
    if (m_pid <= 0)
        return true;
    const TimePoint deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid || (done < 0 && errno == ECHILD)) {
            m_pid = -1;
            return true;
        }
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

void Child::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

Devsim::Devsim(const std::string &program,
               const std::vector<std::string> &args,
               const std::string &logPath)
    : m_child(
          [&] {
              std::vector<std::string> argv{program};
              argv.insert(argv.end(), args.begin(), args.end());
              return argv;
          }(),
          {},
          logPath,
          true)
{
    if (!m_child.started())
        return;
    m_reader = std::thread([this] {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(m_child.stdoutFd(), buffer, sizeof buffer);
            const TimePoint at = Clock::now();
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(got));
            std::size_t end = 0;
            {
                const std::lock_guard lock(m_mutex);
                while ((end = pending.find('\n')) != std::string::npos) {
                    m_lines.push_back({at, pending.substr(0, end)});
                    pending.erase(0, end + 1);
                }
            }
            m_arrived.notify_all();
        }
        const std::lock_guard lock(m_mutex);
        m_ended = true;
        m_arrived.notify_all();
    });
}

Devsim::~Devsim()
{
    if (m_child.started())
        ::kill(m_child.pid(), SIGTERM); // it removes its link on the way out
    m_child.waitExit(2s);
    m_child.kill();
    if (m_reader.joinable())
        m_reader.join();
}

std::optional<TimePoint>
Devsim::waitLine(const std::string &prefix, Duration timeout, std::size_t *from, std::string *text)
{
    std::unique_lock lock(m_mutex);
    std::size_t next = from ? *from : 0;
    const TimePoint deadline = Clock::now() + timeout;
    for (;;) {
        for (; next < m_lines.size(); ++next) {
            if (m_lines[next].text.compare(0, prefix.size(), prefix) == 0) {
                if (from)
                    *from = next + 1;
                if (text)
                    *text = m_lines[next].text;
                return m_lines[next].at;
            }
        }
        if (m_ended || m_arrived.wait_until(lock, deadline) == std::cv_status::timeout) {
            if (next >= m_lines.size())
                return std::nullopt;
        }
    }
}

} // namespace bench
