// The built simulator over a real pty: the test opens the slave as the program would, writes
// frames into it and reads the answers and the simulator's output lines.

#include "posix/Process.h"
#include "posix/Pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kTimeout = 3s;

int msUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

// The simulator as a child process with its stdout on a pipe.
class Devsim
{
public:
    explicit Devsim(const std::vector<std::string> &args)
        : m_process(
              [&] {
                  std::vector<std::string> argv = {DEVSIM_PATH};
                  argv.insert(argv.end(), args.begin(), args.end());
                  return argv;
              }(),
              {},
              {},
              true)
    {}

    bool started() const { return m_process.started() && m_process.stdoutFd() >= 0; }

    // The next line it printed, without its newline; empty if none came in time.
    std::string nextLine()
    {
        const auto deadline = Clock::now() + kTimeout;
        for (;;) {
            if (const auto end = m_pending.find('\n'); end != std::string::npos) {
                std::string line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return line;
            }
            pollfd fd = {m_process.stdoutFd(), POLLIN, 0};
            char buffer[512];
            if (poll(&fd, 1, msUntil(deadline)) <= 0)
                return {};
            const ssize_t got = read(m_process.stdoutFd(), buffer, sizeof buffer);
            if (got <= 0)
                return {};
            m_pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Skips lines until this one; false if it did not come in time.
    bool waitForLine(const std::string &expected)
    {
        for (std::string line = nextLine(); !line.empty(); line = nextLine()) {
            if (line == expected)
                return true;
        }
        return false;
    }

    // Sends the signal and waits for the process to end; its exit status, or -1.
    int stop(int signal)
    {
        kill(m_process.pid(), signal);
        return exitCode();
    }

    // Waits for the process to end on its own; its exit status, or -1. What it printed is still
    // there for nextLine().
    int exitCode()
    {
        // It closes its stdout as it ends: wait for that, then collect it.
        const auto deadline = Clock::now() + kTimeout;
        char buffer[512];
        for (;;) {
            pollfd fd = {m_process.stdoutFd(), POLLIN, 0};
            if (poll(&fd, 1, msUntil(deadline)) <= 0)
                return -1;
            const ssize_t got = read(m_process.stdoutFd(), buffer, sizeof buffer);
            if (got <= 0)
                break;
            m_pending.append(buffer, static_cast<std::size_t>(got));
        }
        int status = 0;
        if (!m_process.waitExit(kTimeout, &status))
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    posix::Process m_process;
    std::string m_pending;
};

// The program's end of the line: the slave opened and set raw, as a serial port would be.
class Peer
{
public:
    explicit Peer(const std::string &path) : m_fd(open(path.c_str(), O_RDWR | O_NOCTTY))
    {
        if (m_fd >= 0)
            posix::makeRaw(m_fd);
    }
    ~Peer()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    bool isOpen() const { return m_fd >= 0; }

    void write(const std::string &bytes)
    {
        ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // count bytes, or fewer if they do not come in time; each byte's arrival time in `times`.
    std::string read(std::size_t count, std::vector<Clock::time_point> *times = nullptr)
    {
        const auto deadline = Clock::now() + kTimeout;
        std::string bytes;
        while (bytes.size() < count) {
            pollfd fd = {m_fd, POLLIN, 0};
            if (poll(&fd, 1, msUntil(deadline)) <= 0)
                break;
            char buffer[256];
            const std::size_t want = std::min(sizeof buffer, count - bytes.size());
            const ssize_t got = ::read(m_fd, buffer, want);
            if (got <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(got));
            if (times)
                times->resize(bytes.size(), Clock::now());
        }
        return bytes;
    }

private:
    int m_fd;
};

const std::string kFullFrame = "\x0A\xC2\x80\x08\xC8\x40\x6F\x40\x4B\xA2\x80";

std::string slaveOf(Devsim &devsim)
{
    const std::string line = devsim.nextLine();
    return line.starts_with("port /dev/") ? line.substr(5) : std::string();
}

class DevsimLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/devsim-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path m_dir;
};

} // namespace

TEST_F(DevsimLine, PrintsItsVersionOrUsageAndEnds)
{
    const struct
    {
        std::vector<std::string> args;
        std::string firstLine; // on stdout
        int exitCode;
    } cases[] = {
        {{"--version"}, "kestrano-devsim " KESTRANO_VERSION, 0},
        {{"--help"}, "Usage: kestrano-devsim [--link PATH | --port DEVICE] [options]", 0},
        {{"--verbose"}, "", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front());
        Devsim devsim(c.args);
        ASSERT_TRUE(devsim.started());
        EXPECT_EQ(devsim.exitCode(), c.exitCode);
        EXPECT_EQ(devsim.nextLine(), c.firstLine);
    }
}

TEST_F(DevsimLine, AnswersAFrameThroughItsLinkAndRemovesTheLinkOnStop)
{
    const std::string link = (m_dir / "kestrano-device").string();
    Devsim devsim({"--link", link});
    ASSERT_TRUE(devsim.started());
    const std::string slave = slaveOf(devsim);
    ASSERT_FALSE(slave.empty());
    EXPECT_EQ(devsim.nextLine(), "link " + link + " -> " + slave);
    EXPECT_EQ(std::filesystem::read_symlink(link), slave);

    {
        Peer peer(link);
        ASSERT_TRUE(peer.isOpen());
        EXPECT_EQ(devsim.nextLine(), "line opened");
        peer.write(kFullFrame);
        EXPECT_EQ(peer.read(7), "OK 10\r\n");
        EXPECT_EQ(devsim.nextLine(),
                  "frame 10: R1=C2 R2=80 R3=08 R4=C8 R5=40 R6=6F R7=40 R8=4B R9=A2 R10=80 "
                  "PLL=2248");
    }
    EXPECT_EQ(devsim.nextLine(), "line closed");

    EXPECT_EQ(devsim.stop(SIGTERM), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST_F(DevsimLine, KeepsServingWhileThePeerOpensAndClosesTheLine)
{
    Devsim devsim({"--reply", "echo"});
    const std::string slave = slaveOf(devsim);
    ASSERT_FALSE(slave.empty());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Peer peer(slave);
        ASSERT_TRUE(peer.isOpen());
        const std::string frame = {'\x02', '\x2A', static_cast<char>(round)};
        peer.write(frame);
        ASSERT_EQ(peer.read(3), frame);
    }
    EXPECT_EQ(devsim.stop(SIGINT), 0);
}

namespace {

// A peer that opens the slave, writes one frame and closes it again at once, without setting the
// line up or waiting for anything: it is gone before the simulator looks.
void openWriteClose(const std::string &path, const std::string &frame)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const ssize_t put = write(fd, frame.data(), frame.size());
    close(fd);
    ASSERT_EQ(put, ssize_t(frame.size()));
}

// Frame `round` of a run of quick peers, as sent and as the simulator reports it.
std::string numberedFrame(int round)
{
    return {'\x02', static_cast<char>(round >> 8), static_cast<char>(round)};
}

std::string numberedFrameLine(int round)
{
    char line[32];
    std::snprintf(line, sizeof line, "frame 2: #1=%02X #2=%02X", round >> 8, round & 0xFF);
    return line;
}

// The next line that is not about a lost answer: a quick peer leaves before its answer is due.
std::string nextSessionLine(Devsim &devsim)
{
    std::string line = devsim.nextLine();
    while (line.starts_with("output: "))
        line = devsim.nextLine();
    return line;
}

} // namespace

TEST_F(DevsimLine, SeesEachQuickPeerByItselfBeforeTheNextOneComes)
{
    Devsim devsim({});
    const std::string slave = slaveOf(devsim);
    ASSERT_FALSE(slave.empty());
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(openWriteClose(slave, numberedFrame(round)));
        ASSERT_EQ(nextSessionLine(devsim), "line opened");
        ASSERT_EQ(nextSessionLine(devsim), numberedFrameLine(round));
        ASSERT_EQ(nextSessionLine(devsim), "line closed");
    }
    // None of their answers is left to greet a peer that waits for its own.
    Peer peer(slave);
    peer.write("\x01\x55");
    EXPECT_EQ(peer.read(6), "OK 1\r\n");
}

TEST_F(DevsimLine, LosesNoFrameOfQuickPeersThatFollowEachOtherAtOnce)
{
    Devsim devsim({});
    const std::string slave = slaveOf(devsim);
    ASSERT_FALSE(slave.empty());
    constexpr int kRounds = 1000;
    for (int round = 0; round < kRounds; ++round)
        ASSERT_NO_FATAL_FAILURE(openWriteClose(slave, numberedFrame(round)));
    // Peers that follow each other faster than the simulator looks may share one session; their
    // frames still come each once, in order, and the last session ends.
    int round = 0;
    std::string line;
    while (round < kRounds && !(line = devsim.nextLine()).empty()) {
        if (line.starts_with("frame ")) {
            ASSERT_EQ(line, numberedFrameLine(round++));
        }
    }
    ASSERT_EQ(round, kRounds) << "last line: " << line;
    ASSERT_TRUE(devsim.waitForLine("line closed"));
    Peer peer(slave);
    peer.write("\x01\x55");
    EXPECT_EQ(peer.read(6), "OK 1\r\n");
}

TEST_F(DevsimLine, SplitsTheReplyAndDropsWhatTheClosedLineMissed)
{
    Devsim devsim({"--split", "200"});
    const std::string slave = slaveOf(devsim);
    ASSERT_FALSE(slave.empty());
    {
        Peer peer(slave);
        peer.write(kFullFrame);
        std::vector<Clock::time_point> times;
        ASSERT_EQ(peer.read(7, &times), "OK 10\r\n");
        EXPECT_LT(times[2] - times[0], 100ms);
        EXPECT_GE(times[3] - times[2], 180ms);
    }
    {
        Peer peer(slave);
        peer.write("\x02\x2A\x62");
        ASSERT_EQ(peer.read(3), "OK ");
    }
    // The second half of that reply falls due while nobody holds the line: it is lost, as it
    // would be from a real device, and does not greet the next peer.
    ASSERT_TRUE(devsim.waitForLine("line closed"));
    ASSERT_TRUE(devsim.waitForLine("output: 3 bytes lost, the line is closed"));
    Peer peer(slave);
    peer.write("\x01\x55");
    EXPECT_EQ(peer.read(6), "OK 1\r\n");
}

TEST_F(DevsimLine, ReportsAStalledFrameWithoutWaitingForMoreBytes)
{
    Devsim devsim({"--gap", "30"});
    const std::string slave = slaveOf(devsim);
    ASSERT_FALSE(slave.empty());
    Peer peer(slave);
    EXPECT_EQ(devsim.nextLine(), "line opened");
    peer.write("\x03\xAA");
    EXPECT_EQ(devsim.nextLine(), "incomplete frame: count 03, 1 of 3 bytes (AA), dropped");
    peer.write(std::string("\x00\x01\x55", 3));
    EXPECT_EQ(devsim.nextLine(), "framing error: count 00 is not 1..10, byte skipped");
    EXPECT_EQ(devsim.nextLine(), "frame 1: #1=55");
    EXPECT_EQ(peer.read(6), "OK 1\r\n");
}

TEST_F(DevsimLine, FloodsTheCountingPatternAtEachOpen)
{
    constexpr std::size_t kCount = 70000; // more than the pty holds, and the pattern wraps
    Devsim devsim({"--flood", std::to_string(kCount), "--flood-delay", "20"});
    const std::string slave = slaveOf(devsim);
    ASSERT_FALSE(slave.empty());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            Peer peer(slave);
            const std::string bytes = peer.read(kCount);
            ASSERT_EQ(bytes.size(), kCount);
            for (std::size_t i = 0; i < kCount; ++i)
                ASSERT_EQ(static_cast<std::uint8_t>(bytes[i]), i % 256) << "at " << i;
            EXPECT_TRUE(devsim.waitForLine("flood: started"));
            EXPECT_TRUE(devsim.waitForLine("flood: 70000 bytes written"));
        }
        ASSERT_TRUE(devsim.waitForLine("line closed"));
    }
}
