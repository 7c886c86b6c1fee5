#pragma once

#include <optional>
#include <string>

#include <termios.h>

namespace posix {

// The settings of a line that passes every byte untouched, as a serial port's end does: raw,
// 8 bits, no echo, no translation; a read returns as soon as one byte is there.
void setRaw(termios &settings);
// Makes the terminal fd such a line; false (errno set) where it is no terminal.
bool makeRaw(int fd);
// Adds O_NONBLOCK to fd's flags; false (errno set) on failure.
bool setNonBlocking(int fd);

// A pseudo-terminal pair, both ends close-on-exec. The slave is set up before anyone opens it, so a
// peer that opens it without setting it up still gets the bytes untranslated and without echo; the
// settings stay when the slave is closed.
class Pty
{
public:
    // setUp changes the system's default settings of a new terminal, which it is handed: those
    // hold the control characters (a zeroed termios would make NUL the XOFF byte).
    // nullopt (errno set) when the system has no pty to give or the settings do not take.
    static std::optional<Pty> open(void (*setUp)(termios &) = setRaw);

    Pty(Pty &&other) noexcept;
    Pty &operator=(Pty &&other) noexcept;
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    int master() const { return m_master; }
    // -1 once closed.
    int slave() const { return m_slave; }
    // The slave's device, /dev/pts/N.
    const std::string &slavePath() const { return m_slavePath; }

    // Leaves the slave to the program that opens it by its path. While nobody holds it, the
    // master reports a hang-up on every poll and a read of it fails with EIO.
    void closeSlave();
    // The device's end goes away: whoever holds the slave sees the line fail.
    void closeMaster();

private:
    Pty() = default;

    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

// A symlink to a device under a name a user can type into a port box, removed when this goes,
// unless someone else has pointed it elsewhere meanwhile.
class Link
{
public:
    Link() = default;
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // An empty text on success, else what went wrong. A symlink left behind at path (an earlier
    // run's) is replaced in one step; anything else at that path is left alone.
    std::string make(const std::string &path, const std::string &target);
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    std::string m_target;
};

} // namespace posix
