/*
 * Runs a child program and turns its standard output into time-stamped lines that can be waited
 * for. A reader thread appends each complete line to m_lines under m_mutex and sets m_ended at the
 * end of output; waitLine() searches those lines and sleeps until more come. The destructor ends
 * the child first, because the reader stops only when the output does.
 */
#include "Process.h"

#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace bench {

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
            // A read may end within a line, so the rest waits in pending: "a\nb" and then "c\n"
            // give "a" with the first read's time and "bc" with the second's.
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
                // Passing the same index again continues after this line, so repeated messages are
                // found one by one; without a match it is left unchanged.
                if (from)
                    *from = next + 1;
                if (text)
                    *text = m_lines[next].text;
                return m_lines[next].at;
            }
        }
        if (m_ended || m_arrived.wait_until(lock, deadline) == std::cv_status::timeout) {
            // Lines that came in during the last wait are searched before giving up, even at the
            // timeout or the end of output.
            if (next >= m_lines.size())
                return std::nullopt;
        }
    }
}

} // namespace bench
