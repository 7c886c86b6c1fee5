#include "Logbook.h"

#include "PortMessages.h"

#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace send {

namespace {

// Whether the regular file open for appending on fd (at name) ends in anything but a line break.
bool endsCutShort(int fd, const QByteArray &name)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0)
        return false;
    // The file is open for writing only (a FIFO opened for reading too would be its own reader).
    const int reader = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (reader < 0)
        return false;
    struct stat seen = {};
    char last = '\n';
    const bool same = ::fstat(reader, &seen) == 0 && seen.st_dev == status.st_dev &&
                      seen.st_ino == status.st_ino && seen.st_size > 0;
    const bool cut = same && ::pread(reader, &last, 1, seen.st_size - 1) == 1 && last != '\n';
    ::close(reader);
    return cut;
}

} // namespace

std::variant<std::unique_ptr<Logbook>, QString> Logbook::open(const QString &path,
                                                              Complaint complain)
{
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking only for the open itself: a FIFO without a reader fails (ENXIO) at once.
    int fd = -1;
    do
        fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno == ENXIO ? QStringLiteral("nothing reads that FIFO") : systemText(errno);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        const int err = errno;
        ::close(fd);
        return systemText(err);
    }
    // A run killed inside its write may have left its last line cut short: this run's lines
    // start on a line of their own, not glued to that piece.
    if (endsCutShort(fd, name)) {
        ssize_t n = -1;
        do
            n = ::write(fd, "\n", 1);
        while (n < 0 && errno == EINTR);
        if (n != 1) {
            const int err = n < 0 ? errno : ENOSPC;
            ::close(fd);
            return systemText(err);
        }
    }
    return std::unique_ptr<Logbook>(new Logbook(fd, path, std::move(complain)));
}

Logbook::Logbook(int fd, QString path, Complaint complain)
    : m_fd(fd), m_path(std::move(path)), m_complain(std::move(complain))
{}

Logbook::~Logbook()
{
    ::close(m_fd);
}

void Logbook::record(const QString &event, QJsonObject members, const QDateTime &at)
{
    if (m_failed)
        return;
    members[u"event"] = event;
    members[u"at"] = utcText(at);
    const QByteArray line = QJsonDocument(members).toJson(QJsonDocument::Compact) + '\n';
    ssize_t written = -1;
    do
        written = ::write(m_fd, line.constData(), std::size_t(line.size()));
    while (written < 0 && errno == EINTR);
    int err = written < 0 ? errno : 0;
    if (written >= 0 && written != line.size())
        err = ENOSPC; // a short write to a regular file: the disk is full
    // A pipe or a terminal has no disk to reach: EINVAL.
    if (err == 0 && ::fdatasync(m_fd) < 0 && errno != EINVAL && errno != EROFS)
        err = errno;
    if (err == 0)
        return;
    m_failed = true;
    if (m_complain)
        m_complain(QStringLiteral("--log %1: cannot write to it: %2; nothing more is recorded")
                       .arg(m_path, systemText(err)));
}

QString utcText(const QDateTime &at)
{
    return at.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

QString localText(const QDateTime &at)
{
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

} // namespace send
