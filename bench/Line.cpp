/*
 * Moves and times the benchmark's bytes: one thread stamps them as they arrive, another writes
 * them at a set rate, and helpers open a pseudo-terminal or a loopback TCP connection. The reader
 * keeps running totals under a mutex, and waiting callers search them, so a wait may begin after
 * the bytes came. Both threads are joined in their owners' destructors; the descriptor must stay
 * open until then.
 */
#include "Line.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

StampedReader::StampedReader(int fd) : m_fd(fd), m_stop(eventfd(0, EFD_CLOEXEC))
{
    m_thread = std::thread([this] { run(); });
}

StampedReader::~StampedReader()
{
    const std::uint64_t one = 1;
    if (::write(m_stop, &one, sizeof one) != sizeof one)
        std::terminate(); // the thread would never end
    m_thread.join();
    close(m_stop);
}

void StampedReader::run()
{
    std::vector<char> buffer(1 << 16);
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Tested before the data, so unread bytes do not delay the destructor's join.
        if (fds[1].revents & POLLIN)
            return;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
        // Taken before the lock, so waiting for the mutex does not count as arrival delay.
        const TimePoint at = Clock::now();
        if (got <= 0) {
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // A pty's master with no slave open reports a hang-up: wait for the next opener.
            pollfd stop = {m_stop, POLLIN, 0};
            // poll() reports a standing hang-up at once, so without this 5 ms wait the loop would
            // spin; a stop request still cuts it short.
            if (poll(&stop, 1, 5) > 0)
                return;
            continue;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_total += static_cast<std::uint64_t>(got);
            m_arrivals.push_back({at, m_total});
        }
        m_arrived.notify_all();
    }
}

std::uint64_t StampedReader::total() const
{
    const std::lock_guard lock(m_mutex);
    return m_total;
}

std::optional<TimePoint> StampedReader::waitFor(std::uint64_t count, Duration timeout)
{
    std::unique_lock lock(m_mutex);
    if (!m_arrived.wait_for(lock, timeout, [&] { return m_total >= count; }))
        return std::nullopt;
    // Totals only grow, so the list is sorted for the search. After reads of 10 and 20 bytes the
    // totals are 10 and 30, and a count of 15 gives the second read's time.
    const auto first = std::lower_bound(
        m_arrivals.begin(), m_arrivals.end(), count,
        [](const Arrival &arrival, std::uint64_t wanted) { return arrival.total < wanted; });
    return first->at;
}

double StampedReader::cpuSeconds() const
{
    clockid_t clock = 0;
    timespec used = {};
    if (pthread_getcpuclockid(const_cast<std::thread &>(m_thread).native_handle(), &clock) != 0 ||
        clock_gettime(clock, &used) != 0)
        return 0;
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

PtyLine::PtyLine(const std::string &linkPath) : m_pty(posix::Pty::open())
{
    if (m_pty && !m_link.make(linkPath, m_pty->slavePath()).empty())
        m_pty.reset();
}

PacedWriter::PacedWriter(int fd, double bytesPerSecond, Duration interval, Duration duration)
{
    m_thread = std::thread([=, this] {
        const auto start = Clock::now();
        const auto end = start + duration;
        std::uint8_t pattern = 0;
        std::vector<std::uint8_t> chunk;
        for (auto due = start; due < end && !m_stop; due += interval) {
            std::this_thread::sleep_until(due);
            const double elapsed = std::chrono::duration<double>(due - start).count();
            // Counted from the start rather than per interval, so lost fractions do not add up: at
            // 1250 bytes/s and 10 ms, 12 bytes are owed at 10 ms and 13 at 20 ms. The first pass
            // owes none.
            const auto owed = static_cast<std::uint64_t>(bytesPerSecond * elapsed) - m_written;
            chunk.resize(owed);
            for (auto &byte : chunk)
                byte = pattern++;
            std::size_t done = 0;
            while (done < chunk.size()) {
                const ssize_t put = ::write(fd, chunk.data() + done, chunk.size() - done);
                if (put < 0 && errno != EINTR && errno != EAGAIN)
                    return;
                done += put > 0 ? static_cast<std::size_t>(put) : 0;
            }
            m_written += chunk.size();
        }
    });
}

PacedWriter::~PacedWriter()
{
    m_stop = true;
    join();
}

void PacedWriter::join()
{
    // Lets the destructor follow an explicit join(), after which the thread is no longer joinable.
    if (m_thread.joinable())
        m_thread.join();
}

int connectLocal(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

} // namespace bench
