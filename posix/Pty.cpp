/*
 * Opens pseudo-terminal pairs, switches terminals to raw mode and keeps symlinks to devices.
 * Pty::open() applies the setUp callback to the slave before it hands the pair over. A Pty owns
 * both descriptors, and -1 marks an end that is closed or moved away, so neither is closed twice.
 * Link remembers a path and target only once make() has succeeded, and its destructor goes by
 * them.
 */
#include "posix/Pty.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

void setRaw(termios &settings)
{
    ::cfmakeraw(&settings);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
}

bool makeRaw(int fd)
{
    termios settings = {};
    if (::tcgetattr(fd, &settings) != 0)
        return false;
    setRaw(settings);
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

bool setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::optional<Pty> Pty::open(void (*setUp)(termios &))
{
    // From here on the destructor closes whatever is open when a later step returns early.
    Pty pty;
    char name[256] = {};
    if (::openpty(&pty.m_master, &pty.m_slave, name, nullptr, nullptr) != 0) {
        pty.m_master = pty.m_slave = -1;
        return std::nullopt;
    }
    ::fcntl(pty.m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(pty.m_slave, F_SETFD, FD_CLOEXEC);
    pty.m_slavePath = name;
    termios settings = {};
    if (::tcgetattr(pty.m_slave, &settings) != 0)
        return std::nullopt;
    setUp(settings);
    if (::tcsetattr(pty.m_slave, TCSANOW, &settings) != 0)
        return std::nullopt;
    return pty;
}

Pty::Pty(Pty &&other) noexcept
    : m_master(std::exchange(other.m_master, -1))
    , m_slave(std::exchange(other.m_slave, -1))
    , m_slavePath(std::move(other.m_slavePath))
{}

Pty &Pty::operator=(Pty &&other) noexcept
{
    if (this != &other) {
        // This object's own ends are closed first, as overwriting the numbers would leak them.
        closeSlave();
        closeMaster();
        m_master = std::exchange(other.m_master, -1);
        m_slave = std::exchange(other.m_slave, -1);
        m_slavePath = std::move(other.m_slavePath);
    }
    return *this;
}

Pty::~Pty()
{
    closeSlave();
    closeMaster();
}

void Pty::closeSlave()
{
    if (m_slave >= 0)
        ::close(std::exchange(m_slave, -1));
}

void Pty::closeMaster()
{
    if (m_master >= 0)
        ::close(std::exchange(m_master, -1));
}

Link::~Link()
{
    if (m_path.empty())
        return;
    char target[4096];
    const ssize_t length = ::readlink(m_path.c_str(), target, sizeof target);
    // readlink adds no terminating NUL, so the text is built from the length. A link that now
    // names another target is left in place.
    if (length >= 0 && std::string(target, static_cast<std::size_t>(length)) == m_target)
        ::unlink(m_path.c_str());
}

std::string Link::make(const std::string &path, const std::string &target)
{
    const auto failed = [](const std::string &at) {
        return "cannot make a symlink at " + at + ": " + std::strerror(errno);
    };
    struct stat existing = {};
    // lstat looks at the link itself, so a symlink whose device has gone still counts as
    // replaceable.
    if (::lstat(path.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode))
        return path + " exists and is not a symlink";
    // Made beside and renamed over the path, so that the path never names nothing or another
    // device while the link is replaced.
    const std::string temporary = path + ".link-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0)
        return failed(temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // The message is built before unlink, which could overwrite errno.
        const std::string error = failed(path);
        ::unlink(temporary.c_str());
        return error;
    }
    m_path = path;
    m_target = target;
    return {};
}

} // namespace posix
