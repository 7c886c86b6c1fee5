#pragma once

#include "posix/Pty.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

#include <termios.h>

// A pseudo-terminal pair standing in for the device's end of the line: the test holds the master,
// the program under test opens slavePath() like any serial port.
//
// slavePath() is a symlink to the slave in a private temporary folder, not /dev/pts/N itself:
// QSerialPort's lock file is named after the path, and it removes the lock only after closing the
// device, so in tests running side by side a pty number just freed by one process and taken by
// another would still be locked under /dev/pts/N. devicePath() gives the real slave.
//
// The slave is put in raw mode (no echo, no translation) and then closed right away, so that the
// program's open is the only one and the master sees the line exactly as the program leaves it.
// While nobody holds the slave, reading the master fails with EIO; read() and readAvailable()
// take that as "nothing yet". Bytes written into the master meanwhile are kept for the next
// opener of the slave (the program's open discards them, as it empties the queues).
//
// Waits pump the Qt event loop, because the program under test runs on this thread.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    QString slavePath() const { return m_slavePath; }
    QString devicePath() const { return m_devicePath; }
    int masterFd() const { return m_master; }

    // Into the master: the program receives these bytes.
    void write(const QByteArray &bytes);
    // From the master: count bytes, or fewer if the deadline passes first.
    QByteArray read(int count, int timeoutMs = 2000);
    // Whatever the program has written by now, after one pass of the event loop.
    QByteArray readAvailable();
    // The line settings the program set on the slave, as the master sees them.
    termios lineSettings() const;
    // The device goes away (an adapter unplugged): the program's end fails.
    void closeMaster();

private:
    int readSome(char *buffer, int size);

    std::optional<posix::Pty> m_pty;
    int m_master = -1;
    QTemporaryDir m_dir;
    posix::Link m_link;
    QString m_devicePath;
    QString m_slavePath;
};
