/*
 * Reads a bounded input whole into memory and replaces files atomically, handing back a failure as
 * text. Saving first settles the real target and whether it may be replaced, then builds a
 * temporary file beside it, and renames it only once owner, mode and content are in place. No
 * state is kept between calls. The helpers pass their reason through errno, so it has to be read
 * before another call can change it.
 */
#include "ImageFiles.h"

#include "PortMessages.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace send {

namespace {

// Names the file type for the refusal in saveRegularFile, which has already followed a symbolic
// link by then.
QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

// Closes the temporary file and removes it, keeping the errno of the failure that brought it here.
void discard(int fd, const QByteArray &path)
{
    const int saved = errno;
    // A caller whose close has been tried passes -1, since closing that number again could hit
    // another file.
    if (fd >= 0)
        ::close(fd);
    ::unlink(path.constData());
    errno = saved;
}

// A write may take only part of the bytes: if 60 of 100 go out, the next call offers 40 from
// offset 60. On false, errno holds the reason and the file may hold a part.
bool writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

std::variant<QByteArray, QString> readImageFile(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("no file name given");
    // Standard input is already open, so only a named file is opened here and closed below.
    const int fd = path == u"-" ? STDIN_FILENO
                                : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return systemText(errno);
    // One byte more than an image may hold tells a longer file.
    QByteArray bytes(kMaxImageBytes + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    int error = 0;
    // A pipe or terminal hands over its data in pieces, so reading goes on until the end, an error
    // or a full buffer.
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, std::size_t(bytes.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        filled += n;
    }
    if (fd != STDIN_FILENO)
        ::close(fd);
    if (error != 0)
        return systemText(error);
    // Exactly 65536 bytes pass; the 65537th is what shows the input to be too long.
    if (filled > kMaxImageBytes)
        return QStringLiteral("larger than 64 KiB, far more than a register image's ten lines: "
                              "not read further");
    bytes.truncate(filled);
    return bytes;
}

std::optional<QString> saveRegularFile(const QString &path, const QByteArray &bytes)
{
    if (path.isEmpty())
        return QStringLiteral("no file name given");
    QByteArray target = QFile::encodeName(path);
    struct stat existing = {};
    bool replacing = false;
    // lstat sees the link itself, so a link to nothing is told apart from a path that does not
    // exist.
    if (::lstat(target.constData(), &existing) == 0) {
        if (S_ISLNK(existing.st_mode)) {
            // This overwrites the link's own data: type, mode and owner below are those of the
            // file it names.
            if (::stat(target.constData(), &existing) != 0)
                return errno == ENOENT ? QStringLiteral("a symbolic link to nothing: not written "
                                                        "through")
                                       : systemText(errno);
            char *resolved = ::realpath(target.constData(), nullptr);
            if (!resolved)
                return systemText(errno);
            // With the resolved path, the temporary file lands in the real file's folder and the
            // rename replaces that file, not the link.
            target = resolved;
            std::free(resolved);
        }
        if (!S_ISREG(existing.st_mode))
            return QStringLiteral("%1, not a regular file: not replaced")
                .arg(kindOf(existing.st_mode));
        // A rename needs write permission on the folder only, so without this check a read-only
        // file would be replaced. AT_EACCESS asks for the effective user, as an open would.
        if (::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
            return systemText(errno);
        replacing = true;
    } else if (errno != ENOENT) {
        return systemText(errno);
    }

    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : target.left(slash + 1);
    const QByteArray base = target.mid(slash + 1);
    QByteArray temporary;
    int fd = -1;
    // O_EXCL refuses a name already taken; only that failure draws another random name, up to a
    // hundred times.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = folder + '.' + base + '.' +
                    QByteArray::number(QRandomGenerator::global()->generate(), 36);
        // 0666 less the umask: the mode of a new file.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    0666);
        if (fd < 0 && errno != EEXIST)
            return systemText(errno);
    }
    if (fd < 0)
        return systemText(EEXIST);

    if (replacing) {
        struct stat made = {};
        if (::fstat(fd, &made) != 0 ||
            ((made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) &&
             ::fchown(fd, existing.st_uid, existing.st_gid) != 0)) {
            const QString reason = systemText(errno);
            discard(fd, temporary);
            return QStringLiteral("its owner and group cannot be kept (%1): not replaced")
                .arg(reason);
        }
        // After the owner: a change of owner may clear the set-user-ID and set-group-ID bits.
        if (::fchmod(fd, existing.st_mode & 07777) != 0) {
            discard(fd, temporary);
            return systemText(errno);
        }
    }
    // The content must be on disk before the rename, or a crash could leave the path naming an
    // incomplete file.
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
        discard(fd, temporary);
        return systemText(errno);
    }
    // Some file systems report a write error only at close, so the rename waits for its result.
    if (::close(fd) != 0) {
        discard(-1, temporary);
        return systemText(errno);
    }
    // Up to here the target is untouched; the rename swaps the content in one step.
    if (::rename(temporary.constData(), target.constData()) != 0) {
        discard(-1, temporary);
        return systemText(errno);
    }
    return std::nullopt;
}

} // namespace send
