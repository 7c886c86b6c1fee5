// The POSIX pieces the program, the simulator, the tests and the benchmark share.

#include "posix/Pty.h"
#include "posix/SignalPipe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>

#include <poll.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

bool readable(int fd)
{
    pollfd probe = {fd, POLLIN, 0};
    return ::poll(&probe, 1, 0) == 1 && (probe.revents & POLLIN);
}

void (*handlerOf(int signal))(int)
{
    struct sigaction current = {};
    ::sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

TEST(SignalPipe, HandsTheLastSignalToTheLoopAndPutsTheHandlersBack)
{
    const auto before = handlerOf(SIGUSR1);
    {
        posix::SignalPipe pipe({SIGUSR1, SIGUSR2});
        ASSERT_TRUE(pipe.ok());
        EXPECT_FALSE(readable(pipe.readEnd()));
        EXPECT_EQ(pipe.takeSignal(), 0);

        ::raise(SIGUSR2);
        ::raise(SIGUSR1);
        EXPECT_TRUE(readable(pipe.readEnd()));
        EXPECT_EQ(pipe.takeSignal(), SIGUSR1);
        EXPECT_FALSE(readable(pipe.readEnd()));

        // The handler finds the pipe through a global: a second one would take it over.
        posix::SignalPipe second({SIGUSR1});
        EXPECT_FALSE(second.ok());
        EXPECT_EQ(errno, EBUSY);
        EXPECT_EQ(second.readEnd(), -1);
        ::raise(SIGUSR1);
        EXPECT_EQ(pipe.takeSignal(), SIGUSR1);
    }
    EXPECT_EQ(handlerOf(SIGUSR1), before);
    posix::SignalPipe again({SIGUSR1});
    EXPECT_TRUE(again.ok());
}

// Raw, yet with the system's control characters: a port set to XON/XOFF on the slave stops its
// output at the device's 0x13.
TEST(Pty, IsRawAndKeepsTheFlowControlCharacters)
{
    auto pty = posix::Pty::open();
    ASSERT_TRUE(pty);
    EXPECT_TRUE(fs::exists(pty->slavePath()));
    termios settings = {};
    ASSERT_EQ(::tcgetattr(pty->slave(), &settings), 0);
    EXPECT_FALSE(settings.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(settings.c_oflag & OPOST);
    EXPECT_EQ(settings.c_cc[VSTOP], 0x13);
    EXPECT_EQ(settings.c_cc[VSTART], 0x11);

    ASSERT_EQ(::write(pty->master(), "\r\n\x03", 3), 3);
    char got[3] = {};
    ASSERT_EQ(::read(pty->slave(), got, 3), 3);
    EXPECT_EQ(std::string(got, 3), "\r\n\x03");
}

class LinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("posix-test-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
};

TEST_F(LinkTest, ReplacesAStaleLinkAndRemovesOnlyItsOwn)
{
    const fs::path path = m_dir / "device";
    fs::create_symlink("/dev/pts/stale", path);
    {
        posix::Link link;
        EXPECT_EQ(link.make(path, "/dev/null"), "");
        EXPECT_EQ(fs::read_symlink(path), "/dev/null");
        EXPECT_EQ(link.path(), path.string());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));

    {
        posix::Link link;
        ASSERT_EQ(link.make(path, "/dev/null"), "");
        // Another run took the name over meanwhile: its link stays.
        fs::remove(path);
        fs::create_symlink("/dev/zero", path);
    }
    EXPECT_EQ(fs::read_symlink(path), "/dev/zero");
}

TEST_F(LinkTest, LeavesAnythingButASymlinkAlone)
{
    const fs::path path = m_dir / "notes";
    std::ofstream(path) << "mine";
    {
        posix::Link link;
        EXPECT_EQ(link.make(path, "/dev/null"), path.string() + " exists and is not a symlink");
        EXPECT_EQ(link.path(), "");
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(fs::directory_iterator(m_dir)->path(), path); // no temporary link left beside it
}

} // namespace
