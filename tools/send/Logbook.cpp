#include "Logbook.h"

#include "PortMessages.h"

#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace send {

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
