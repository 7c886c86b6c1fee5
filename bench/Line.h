#pragma once

#include "Measure.h"
#include "posix/Pty.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Reads a file descriptor in a thread of its own, blocked in poll() and read() with no sleep step,
// and stamps every arrival: the time a byte count was reached is the time the read returned.
class StampedReader
{
public:
    explicit StampedReader(int fd); // does not take the descriptor over
    ~StampedReader();
    StampedReader(const StampedReader &) = delete;
    StampedReader &operator=(const StampedReader &) = delete;

    std::uint64_t total() const;
    // When the count of bytes read reached `count`; nullopt if it did not within the timeout.
    std::optional<TimePoint> waitFor(std::uint64_t count, Duration timeout);
    // The reading thread's own CPU time so far.
    double cpuSeconds() const;

private:
    void run();

    struct Arrival
    {
        TimePoint at;
        std::uint64_t total;
    };

    int m_fd;
    int m_stop = -1; // an eventfd
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Arrival> m_arrivals;
    std::uint64_t m_total = 0;
    std::thread m_thread;
};

// A pseudo-terminal standing in for the device. The program under test opens the slave through
// a symlink with a plain ASCII path; the benchmark holds the master (and keeps the slave open too,
// so that reads on the master block while the program has the port closed).
class PtyLine
{
public:
    explicit PtyLine(const std::string &linkPath);

    bool ok() const { return m_pty && !m_link.path().empty(); }
    const std::string &link() const { return m_link.path(); }
    std::string slave() const { return m_pty ? m_pty->slavePath() : std::string(); }
    int master() const { return m_pty ? m_pty->master() : -1; }
    int slaveFd() const { return m_pty ? m_pty->slave() : -1; }

private:
    std::optional<posix::Pty> m_pty;
    posix::Link m_link;
};

// Writes `bytesPerSecond` into fd at even intervals from a thread of its own, as a line at that
// speed delivers them, until stopped or `duration` is over.
class PacedWriter
{
public:
    PacedWriter(int fd, double bytesPerSecond, Duration interval, Duration duration);
    ~PacedWriter();
    PacedWriter(const PacedWriter &) = delete;
    PacedWriter &operator=(const PacedWriter &) = delete;

    void join();
    std::uint64_t written() const { return m_written; }

private:
    std::atomic<std::uint64_t> m_written{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A TCP connection to 127.0.0.1:port, blocking, without Nagle's delay; -1 if refused.
int connectLocal(int port);

} // namespace bench
