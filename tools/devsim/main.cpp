// kestrano-devsim: stands in for the tuner's serial device. It reads register frames from a line,
// prints one line per frame on stdout and answers each complete frame.

#include "devsim/FrameDecoder.h"
#include "devsim/FrameText.h"
#include "devsim/Options.h"
#include "devsim/Reply.h"
#include "posix/Pty.h"
#include "posix/SignalPipe.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

using namespace devsim;
using namespace std::chrono_literals;

namespace {

// While nobody holds a pty's slave the master reports a hang-up at once on every poll, so the
// master is left out of the poll then. An inotify watch on the slave wakes us when someone opens
// it; without one the master is looked at again this often. A peer may open, write and close
// before we look: what it wrote stays readable on the master, ahead of the hang-up.
constexpr auto kReopenCheck = 20ms;
constexpr std::size_t kFloodChunk = 4096;

void say(const std::string &line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void complain(const std::string &what)
{
    std::fprintf(stderr, "kestrano-devsim: %s\n", what.c_str());
}

std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// The line as the device sees it: 9600 8N1, raw, no flow control.
void makeRaw9600(termios &settings)
{
    posix::setRaw(settings);
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

enum class LineKind { PtyMaster, Port };

class Simulator
{
public:
    // For a pty's master: slavePath is its slave's, and watch an inotify descriptor, readable
    // when someone has opened the slave (or -1).
    Simulator(
        const Options &options, int fd, LineKind kind, const std::string &slavePath, int watch)
        : m_options(options)
        , m_fd(fd)
        , m_kind(kind)
        , m_slavePath(slavePath)
        , m_openWatch(watch)
        , m_decoder(options.gap)
    {}

    // Serves until a stop signal arrives (0) or a serial device goes away (1).
    int run(int stopFd);

private:
    struct Chunk
    {
        Clock::time_point due;
        std::vector<std::uint8_t> bytes;
        std::size_t written = 0;
        bool flood = false;
    };

    bool lineVisited() const;
    bool takeWatchEvents();
    void takeOpenEvents();
    void emptySlaveInput();
    void lineOpened();
    // A pty's peers have all gone (a serial device that goes away ends the run instead).
    void lineClosed();
    void dropDueOutput(Clock::time_point now);
    bool readInput();
    bool writeOutput(Clock::time_point now);
    void answer(const Frame &frame, Clock::time_point now);
    void report(const Event &event, Clock::time_point now);
    void refillFlood(Clock::time_point now);
    std::optional<Clock::time_point> nextWake(Clock::time_point now) const;
    bool outputDue(Clock::time_point now) const;

    const Options &m_options;
    int m_fd;
    LineKind m_kind;
    std::string m_slavePath;
    int m_openWatch;
    FrameDecoder m_decoder;
    bool m_open = false;
    std::deque<Chunk> m_output;
    bool m_flooding = false;
    Clock::time_point m_floodStart;
    std::uint64_t m_floodLeft = 0; // not queued yet
    std::uint64_t m_floodWritten = 0;
    std::uint8_t m_floodNext = 0;
};

// Someone holds the slave, or held it and left bytes behind.
bool Simulator::lineVisited() const
{
    pollfd probe = {m_fd, POLLIN, 0};
    return poll(&probe, 1, 0) >= 0 && (probe.revents & (POLLIN | POLLHUP)) != POLLHUP;
}

// True if an open of the slave was reported since the last call.
bool Simulator::takeWatchEvents()
{
    bool any = false;
    char events[4096];
    while (m_openWatch >= 0 && read(m_openWatch, events, sizeof events) > 0)
        any = true;
    return any;
}

// Each event is an open of the slave, however briefly it was held: the line counts as opened, and
// the master's next poll hands out what the peer wrote, then its hang-up if it has gone.
void Simulator::takeOpenEvents()
{
    if (takeWatchEvents() && !m_open)
        lineOpened();
}

// What the master wrote waits in the slave's input queue, across closes of the slave, until someone
// reads it; a flush from the master's side reaches only bytes still on their way there. So the
// queue is emptied from the slave's side, in a brief open of our own. Its open event and those of
// peers that came before it are taken with it: a peer that has opened the slave meanwhile holds it
// or has left bytes on the master, which the caller looks for.
void Simulator::emptySlaveInput()
{
    takeWatchEvents();
    const int slave = open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave >= 0) {
        tcflush(slave, TCIFLUSH);
        close(slave);
    }
    takeWatchEvents();
}

void Simulator::lineOpened()
{
    m_open = true;
    if (m_kind == LineKind::PtyMaster)
        say("line opened");
    // The peer sets its line up, and may empty its queues, right after it opens it.
    m_flooding = m_options.flood > 0;
    m_floodStart = Clock::now() + m_options.floodDelay;
    m_floodLeft = m_options.flood;
    m_floodWritten = 0;
    m_floodNext = 0;
}

void Simulator::lineClosed()
{
    m_open = false;
    if (auto dropped = m_decoder.reset())
        report(*dropped, Clock::now());
    if (m_flooding) {
        say("flood: stopped, " + std::to_string(m_floodWritten) + " of " +
            std::to_string(m_options.flood) + " bytes written");
        std::erase_if(m_output, [](const Chunk &chunk) { return chunk.flood; });
    }
    m_flooding = false;
    m_floodLeft = 0;
    // What the last peer did not read would otherwise greet the next one, as a serial port
    // empties its queues when it is closed.
    tcflush(m_fd, TCOFLUSH);
    emptySlaveInput();
    say("line closed");
    // Before a peer that opened the line since can be sent what was due to the last one.
    dropDueOutput(Clock::now());
    if (lineVisited())
        lineOpened();
}

// A device does not know the port was closed: it answers on time, and what it sends while nobody
// holds the line is lost. Answers not yet due go out to the next peer.
void Simulator::dropDueOutput(Clock::time_point now)
{
    std::size_t dropped = 0;
    while (!m_output.empty() && m_output.front().due <= now) {
        dropped += m_output.front().bytes.size() - m_output.front().written;
        m_output.pop_front();
    }
    if (dropped > 0)
        say("output: " + std::to_string(dropped) + " bytes lost, the line is closed");
}

void Simulator::report(const Event &event, Clock::time_point now)
{
    say(describe(event));
    if (const auto *frame = std::get_if<Frame>(&event))
        answer(*frame, now);
}

void Simulator::answer(const Frame &frame, Clock::time_point now)
{
    std::vector<std::uint8_t> reply = replyTo(frame, m_options.reply);
    if (reply.empty())
        return;
    const std::size_t firstHalf = reply.size() / 2;
    if (m_options.split == 0ms || firstHalf == 0) {
        m_output.push_back({now, std::move(reply)});
        return;
    }
    // The second half is due a split after the first one, wherever the queue has put that.
    const Clock::time_point first = m_output.empty() ? now : std::max(now, m_output.back().due);
    m_output.push_back({first, {reply.begin(), reply.begin() + firstHalf}});
    m_output.push_back({first + m_options.split, {reply.begin() + firstHalf, reply.end()}});
}

void Simulator::refillFlood(Clock::time_point now)
{
    if (m_floodLeft == 0 || now < m_floodStart || !m_output.empty())
        return;
    Chunk chunk{now, std::vector<std::uint8_t>(std::min<std::uint64_t>(m_floodLeft, kFloodChunk))};
    for (auto &byte : chunk.bytes)
        byte = m_floodNext++;
    chunk.flood = true;
    m_floodLeft -= chunk.bytes.size();
    m_output.push_back(std::move(chunk));
}

bool Simulator::outputDue(Clock::time_point now) const
{
    return (m_floodLeft > 0 && now >= m_floodStart) ||
           (!m_output.empty() && m_output.front().due <= now);
}

// False when the line is gone: a serial device went away, or nobody holds a pty's slave any more
// and all it was sent has been read (a pty's master fails a read with EIO only then, so a peer
// that opened the slave again since the hang-up keeps the line open).
bool Simulator::readInput()
{
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t got = read(m_fd, buffer, sizeof buffer);
        if (got > 0) {
            const auto now = Clock::now();
            for (const Event &event : m_decoder.feed({buffer, static_cast<std::size_t>(got)}, now))
                report(event, now);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (m_kind == LineKind::Port)
            complain(got == 0 ? "the line hung up" : systemError("reading the line failed"));
        return false;
    }
}

bool Simulator::writeOutput(Clock::time_point now)
{
    for (;;) {
        refillFlood(now);
        if (m_output.empty() || m_output.front().due > now)
            return true;
        Chunk &chunk = m_output.front();
        const ssize_t put =
            write(m_fd, chunk.bytes.data() + chunk.written, chunk.bytes.size() - chunk.written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (put < 0) {
            if (m_kind == LineKind::Port)
                complain(systemError("writing the line failed"));
            return false;
        }
        chunk.written += static_cast<std::size_t>(put);
        if (chunk.flood) {
            // The benchmarks time the flood from this line: it follows the first write at once.
            if (m_floodWritten == 0 && put > 0)
                say("flood: started");
            m_floodWritten += static_cast<std::size_t>(put);
            if (m_floodWritten == m_options.flood) {
                m_flooding = false;
                say("flood: " + std::to_string(m_floodWritten) + " bytes written");
            }
        }
        if (chunk.written == chunk.bytes.size())
            m_output.pop_front();
    }
}

std::optional<Clock::time_point> Simulator::nextWake(Clock::time_point now) const
{
    std::optional<Clock::time_point> wake;
    const auto earliest = [&](Clock::time_point t) {
        wake = wake ? std::min(*wake, t) : t;
    };
    // A stalled frame counts as dropped once it is older than the gap, not at the gap.
    if (const auto deadline = m_decoder.deadline())
        earliest(*deadline + 1ms);
    if (!m_output.empty() && m_output.front().due > now)
        earliest(m_output.front().due);
    if (m_floodLeft > 0 && m_floodStart > now)
        earliest(m_floodStart);
    if (m_kind == LineKind::PtyMaster && !m_open && m_openWatch < 0)
        earliest(now + kReopenCheck);
    return wake;
}

int Simulator::run(int stopFd)
{
    if (m_kind == LineKind::Port)
        lineOpened();
    for (;;) {
        const auto now = Clock::now();
        if (auto dropped = m_decoder.expire(now))
            report(*dropped, now);
        if (m_kind == LineKind::PtyMaster && !m_open && m_openWatch < 0 && lineVisited())
            lineOpened();
        if (m_open && !writeOutput(now)) {
            if (m_kind == LineKind::Port)
                return 1;
            // The line closes once what the peer wrote before it left has been read.
            if (!readInput())
                lineClosed();
        }
        if (!m_open)
            dropDueOutput(now);

        enum { Stop, Watch, Line };
        pollfd fds[3] = {{stopFd, POLLIN, 0}, {m_openWatch, POLLIN, 0}, {-1, POLLIN, 0}};
        if (m_open)
            fds[Line].fd = m_fd;
        if (outputDue(now))
            fds[Line].events |= POLLOUT;
        int timeout = -1;
        if (const auto wake = nextWake(now)) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*wake - now);
            timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 60000));
        }
        if (poll(fds, 3, timeout) < 0 && errno != EINTR) {
            complain(systemError("poll failed"));
            return 1;
        }
        if (fds[Stop].revents & POLLIN)
            return 0;

        // The line's own events first: a peer that has come and gone closes its session before
        // the opens that followed it start the next one.
        const short events = fds[Line].revents;
        if (m_open && (events & (POLLIN | POLLHUP | POLLERR))) {
            // After a hang-up the master still hands out what the peer wrote before closing.
            const bool readable = readInput();
            if (m_kind == LineKind::Port) {
                if (!readable || (events & (POLLHUP | POLLERR))) {
                    if (readable)
                        complain("the line hung up");
                    return 1;
                }
            } else if (!readable) {
                lineClosed();
            }
        }
        if (fds[Watch].revents & POLLIN)
            takeOpenEvents();
    }
}

} // namespace

int main(int argc, char **argv)
{
    const std::string program = "kestrano-devsim";
    const auto parsed =
        parseOptions(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (const auto *error = std::get_if<OptionError>(&parsed)) {
        complain(error->message);
        std::fputs(usage(program).c_str(), stderr);
        return 2;
    }
    const Options &options = std::get<Options>(parsed);
    if (options.help) {
        std::fputs(usage(program).c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(versionText(program).c_str(), stdout);
        return 0;
    }
    const posix::SignalPipe stopSignals({SIGINT, SIGTERM, SIGHUP});
    if (!stopSignals.ok()) {
        complain(systemError("cannot catch the stop signals"));
        return 1;
    }
    // A reader of stdout that goes away must not take the link's clean-up with it.
    std::signal(SIGPIPE, SIG_IGN);

    termios settings = {};
    makeRaw9600(settings);
    posix::Link link;
    FileDescriptor openWatch;
    std::optional<posix::Pty> pty;
    FileDescriptor port;
    int fd = -1;
    LineKind kind = LineKind::PtyMaster;
    if (options.port.empty()) {
        pty = posix::Pty::open(makeRaw9600);
        if (!pty) {
            complain(systemError("cannot make a pty"));
            return 1;
        }
        // The peer opens the slave by its path; the pty's master is the device's end.
        pty->closeSlave();
        fd = pty->master();
        const std::string &slaveName = pty->slavePath();
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch >= 0 && inotify_add_watch(watch, slaveName.c_str(), IN_OPEN) >= 0)
            openWatch.reset(watch);
        else if (watch >= 0)
            close(watch);
        say("port " + slaveName);
        if (!options.link.empty()) {
            if (const std::string error = link.make(options.link, slaveName); !error.empty()) {
                complain(error);
                return 1;
            }
            say("link " + options.link + " -> " + slaveName);
        }
    } else {
        kind = LineKind::Port;
        port.reset(open(options.port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        fd = port.get();
        if (fd < 0) {
            complain(systemError("cannot open " + options.port));
            return 1;
        }
        if (tcsetattr(fd, TCSANOW, &settings) != 0) {
            complain(systemError("cannot set " + options.port + " to 9600 8N1"));
            return 1;
        }
        tcflush(fd, TCIOFLUSH);
        say("port " + options.port);
    }
    if (!posix::setNonBlocking(fd)) {
        complain(systemError("cannot make the line non-blocking"));
        return 1;
    }
    Simulator simulator(options, fd, kind, pty ? pty->slavePath() : std::string(), openWatch.get());
    return simulator.run(stopSignals.readEnd());
}
