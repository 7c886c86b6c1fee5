/*
 * Plays the device's end of a serial line: the object holds the master of a pseudo-terminal and
 * publishes its slave under a link in a temporary folder. Bytes written to the master arrive as
 * the program's input, and what the program sends is read back from it. The master is
 * non-blocking, so waiting is done by running the event loop between attempts. After the master is
 * closed, writes do nothing and reads come back empty.
 */
#include "PtyPair.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Runs the event loop for a little while without spinning the CPU.
void pumpEvents(int ms)
{
    // Handlers of this thread run inside this nested loop and may even close the master, so
    // callers must check m_master again afterwards.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

PtyPair::PtyPair()
{
    std::optional<posix::Pty> pty = posix::Pty::open();
    if (!pty)
        qFatal("openpty failed: %s", std::strerror(errno));
    pty->closeSlave();
    m_pty = std::move(*pty);
    m_master = m_pty->master();
    posix::setNonBlocking(m_master);
    m_devicePath = QString::fromStdString(m_pty->slavePath());
    m_slavePath = m_dir.filePath(QStringLiteral("line"));
    const std::string error =
        m_dir.isValid()
            ? m_link.make(QFile::encodeName(m_slavePath).toStdString(), m_pty->slavePath())
            : std::string("no temporary folder");
    if (!error.empty())
        qFatal("PtyPair: no link to %s: %s", m_pty->slavePath().c_str(), error.c_str());
}

PtyPair::~PtyPair()
{
    closeMaster();
}

void PtyPair::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    // One limit for the whole call, looked at only when the master takes nothing.
    const QDeadlineTimer deadline(2000);
    while (done < bytes.size() && m_master >= 0) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, bytes.size() - done);
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            qWarning("PtyPair: write into the master failed: %s", std::strerror(errno));
            return;
        } else if (deadline.hasExpired()) {
            qWarning("PtyPair: the slave took only %lld of %lld bytes",
                     static_cast<long long>(done), static_cast<long long>(bytes.size()));
            return;
        } else {
            pumpEvents(1); // the buffer is full until the program reads
        }
    }
}

int PtyPair::readSome(char *buffer, int size)
{
    if (m_master < 0 || size <= 0)
        return 0;
    const ssize_t n = ::read(m_master, buffer, size);
    // EAGAIN: nothing there yet; EIO: nobody holds the slave at the moment.
    return n > 0 ? static_cast<int>(n) : 0;
}

QByteArray PtyPair::read(int count, int timeoutMs)
{
    QByteArray bytes;
    const QDeadlineTimer deadline(timeoutMs);
    char buffer[4096];
    while (bytes.size() < count) {
        // Never asks for more than is still missing, so later bytes stay for the next call: a
        // count of 5000 asks for 4096, then 904 if the first read was full.
        const int n = readSome(buffer, qMin<int>(sizeof buffer, count - bytes.size()));
        if (n > 0) {
            bytes.append(buffer, n);
            continue;
        }
        // Checked only after an empty read, so a timeout of 0 still collects what is already
        // there.
        if (deadline.hasExpired())
            break;
        pumpEvents(2);
    }
    return bytes;
}

QByteArray PtyPair::readAvailable()
{
    QCoreApplication::processEvents();
    QByteArray bytes;
    char buffer[4096];
    while (const int n = readSome(buffer, sizeof buffer))
        bytes.append(buffer, n);
    return bytes;
}

termios PtyPair::lineSettings() const
{
    // Stays all zero if the master is closed or the query fails.
    termios settings{};
    if (m_master >= 0)
        ::tcgetattr(m_master, &settings);
    return settings;
}

void PtyPair::closeMaster()
{
    if (m_pty)
        m_pty->closeMaster();
    // The descriptor's number can be reused once closed, so the copy must not outlive it.
    m_master = -1;
}
