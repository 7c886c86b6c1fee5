/*
 * Decides whether a server's certificate is to be accepted, and keeps a text file of fingerprints
 * by address. Text becomes a Fingerprint through parse, which ends in fromDigest, so both ways in
 * check the length. KnownServers holds just a path: entriesFor reads the file anew on each call
 * and record appends one line in the form entriesFor can read back. decide touches no file; its
 * caller puts the entries for the address in Evidence first. Failures travel as errno values
 * through the error pointers.
 */
#include "trust/TrustStore.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trust {

namespace {

// A file a person keeps lines in; anything longer is not one, and is read no further.
constexpr qsizetype kMaxFileBytes = 1 << 20;

// ASCII digits and letters only, so the toLatin1 call in parse loses nothing; QChar::isDigit would
// let digits of other scripts in.
bool isHex(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Creates the folder and those above it that are missing, each readable by its owner alone.
bool makeFolder(const QString &path, int *error)
{
    const QString parent = QFileInfo(path).path();
    // Works upward until a folder exists, then creates downward as the calls return. The root is
    // its own parent, which ends the recursion there.
    if (parent != path && !QFileInfo::exists(parent) && !makeFolder(parent, error))
        return false;
    // EEXIST counts as success, so a folder that was there already, or that another process made
    // meanwhile, is kept with its mode unchanged.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST)
        return true;
    if (error)
        *error = errno;
    return false;
}

// Here error must not be null, and it is written only on failure, so the caller sets it to 0
// beforehand. After a failed read the bytes may be partial; entriesFor drops them.
QByteArray readAll(const QString &path, int *error)
{
    QByteArray bytes;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return bytes;
    }
    char buffer[4096];
    while (bytes.size() < kMaxFileBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            *error = errno;
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

} // namespace

std::optional<Fingerprint> Fingerprint::parse(QStringView text)
{
    text = text.trimmed();
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    if (equals >= 0) {
        if (text.left(equals).trimmed().compare(QLatin1String("sha256 Fingerprint"),
                                                Qt::CaseInsensitive) != 0)
            return std::nullopt;
        text = text.mid(equals + 1).trimmed();
    }
    QByteArray hex;
    // A single colon anywhere commits the whole text to the paired form. Counting from 1, each
    // third character must then be a colon: in "AB:CD" the colon has i = 2, and 3 % 3 is 0. A
    // digit in that place, or a colon in another, is refused.
    const bool paired = text.contains(QLatin1Char(':'));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (paired && c == QLatin1Char(':')) {
            // one colon between two pairs, none at either end
            if (i == 0 || i + 1 == text.size() || (i + 1) % 3 != 0)
                return std::nullopt;
            continue;
        }
        if (!isHex(c) || (paired && (i + 1) % 3 == 0))
            return std::nullopt;
        hex.append(char(c.toLatin1()));
    }
    // The exact count matters before fromHex, which skips characters it can't read and accepts odd
    // lengths: 64 digits make the 32 bytes fromDigest wants.
    if (hex.size() != 2 * kSize)
        return std::nullopt;
    return fromDigest(QByteArray::fromHex(hex));
}

std::optional<Fingerprint> Fingerprint::fromDigest(const QByteArray &digest)
{
    if (digest.size() != kSize)
        return std::nullopt;
    Fingerprint fingerprint;
    fingerprint.m_digest = digest;
    return fingerprint;
}

QString Fingerprint::text() const
{
    return QString::fromLatin1(m_digest.toHex(':').toUpper());
}

QString serverAddress(const QString &host, quint16 port)
{
    // Brackets keep the port apart from the colons of an IPv6 host: "::1" with port 443 gives
    // "[::1]:443".
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shownHost + QLatin1Char(':') + QString::number(port);
}

QString KnownServers::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/kestrano/known-servers");
}

QString KnownServers::lineFor(const QString &address, const Fingerprint &fingerprint)
{
    return address + QLatin1Char(' ') + fingerprint.text();
}

std::optional<std::vector<KnownServer>> KnownServers::entriesFor(const QString &address,
                                                                 int *error) const
{
    int failure = 0;
    const QByteArray bytes = readAll(m_path, &failure);
    // A missing file is an empty list, not an error, so a first run differs from a file that can't
    // be read, which gives nullopt.
    if (failure == ENOENT)
        return std::vector<KnownServer>{};
    if (failure != 0) {
        if (error)
            *error = failure;
        return std::nullopt;
    }
    std::vector<KnownServer> entries;
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
        if (fields.size() != 2 || fields[0].compare(address, Qt::CaseInsensitive) != 0)
            continue;
        // Blank, comment and skipped lines still advance i, so i + 1 is the line number an editor
        // shows.
        if (const std::optional<Fingerprint> fingerprint = Fingerprint::parse(fields[1]))
            entries.push_back({fields[0], *fingerprint, int(i + 1)});
    }
    return entries;
}

bool KnownServers::record(const QString &address, const Fingerprint &fingerprint, int *error) const
{
    int failure = 0;
    if (!makeFolder(QFileInfo(m_path).path(), &failure)) {
        if (error)
            *error = failure;
        return false;
    }
    // O_APPEND puts each write at the current end of the file; reading is asked for as well
    // because pread below needs it.
    const int fd = ::open(QFile::encodeName(m_path).constData(),
                          O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = errno;
        return false;
    }
    QByteArray line = lineFor(address, fingerprint).toUtf8() + '\n';
    struct stat status
    {
    };
    // Starting as a line end, this leaves an empty or unreadable tail without an extra newline.
    // Where the last byte is something else, the newline put in front stops the new entry from
    // joining the unfinished line.
    char last = '\n';
    if (::fstat(fd, &status) == 0 && status.st_size > 0 &&
        ::pread(fd, &last, 1, status.st_size - 1) == 1 && last != '\n')
        line.prepend('\n');
    qsizetype done = 0;
    while (done < line.size()) {
        // A write may take only part of the line, so the loop goes on from done; a result of 0
        // becomes EIO, as errno says nothing then.
        const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            break;
        }
        done += n;
    }
    // close can report a late write error, but an earlier failure keeps its own errno.
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure != 0 && error)
        *error = failure;
    return failure == 0;
}

Decision decide(const Evidence &evidence)
{
    Decision decision;
    // The order of these checks is the policy. A pin settles the matter alone: a mismatch is
    // Changed even where a CA vouches or the file has a matching line.
    if (evidence.pinned) {
        decision.verdict = *evidence.pinned == evidence.presented ? Decision::Verdict::Trusted
                                                                  : Decision::Verdict::Changed;
        if (decision.verdict == Decision::Verdict::Changed)
            decision.expected = evidence.pinned;
        return decision;
    }
    if (evidence.vouchedByCa) {
        decision.verdict = Decision::Verdict::Trusted;
        return decision;
    }
    for (const KnownServer &entry : evidence.known) {
        if (entry.fingerprint == evidence.presented) {
            decision.verdict = Decision::Verdict::Trusted;
            return decision;
        }
    }
    if (!evidence.known.empty()) {
        decision.verdict = Decision::Verdict::Changed;
        decision.expected = evidence.known.front().fingerprint;
        decision.line = evidence.known.front().line;
        return decision;
    }
    decision.verdict = Decision::Verdict::Unknown;
    return decision;
}

KeyFileCheck checkKeyFile(const QString &path, int *error)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        if (error)
            *error = errno;
        return KeyFileCheck::Unreadable;
    }
    if (!S_ISREG(status.st_mode)) {
        if (error)
            *error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return KeyFileCheck::Unreadable;
    }
    // The mask 077 picks the group and other bits: 0640 leaves 040 and is OpenToOthers, 0600
    // leaves 0 and is Private.
    return (status.st_mode & 077) != 0 ? KeyFileCheck::OpenToOthers : KeyFileCheck::Private;
}

} // namespace trust
