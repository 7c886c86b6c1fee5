/*
 * Tests how server fingerprints are parsed, how the known-servers file is read and extended, how a
 * verdict is reached from a pin, a CA and that file, and how a key file's permissions are judged.
 * The file tests work in temporary folders and compare exact bytes, line numbers, modes and errno
 * values. The decision test touches no file: it fills an Evidence by hand and checks the three
 * results of trust::decide().
 */
#include "trust/TrustStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

using trust::Decision;
using trust::Evidence;
using trust::Fingerprint;
using trust::KnownServer;
using trust::KnownServers;

namespace {

// 32 pairs in upper case with colons, the form Fingerprint::text() is expected to give back
// whatever form was parsed.
const QString kColons = QStringLiteral(
    "3F:0A:9C:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:01:02:03:04:05:06:07:08:09:10:20:"
    "30:40");

// A fingerprint of one repeated byte, so that different fills never compare equal: fp('\x01')
// reads "01:01:...". The optional is dereferenced unchecked, which relies on fromDigest() taking
// kSize bytes.
Fingerprint fp(char fill)
{
    return *Fingerprint::fromDigest(QByteArray(Fingerprint::kSize, fill));
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one in a comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

mode_t modeOf(const QString &path)
{
    struct stat status
    {
    };
    ::stat(QFile::encodeName(path).constData(), &status);
    // The mask drops the file type bits, so that a folder compares equal to plain 0700.
    return status.st_mode & 07777;
}

} // namespace

TEST(Fingerprint, ReadsEveryFormOpensslAndPeopleWrite)
{
    const QString bare = QString(kColons).remove(QLatin1Char(':'));
    for (const QString &text : {kColons, kColons.toLower(), bare, bare.toLower(),
                                QStringLiteral("sha256 Fingerprint=") + kColons,
                                QStringLiteral("SHA256 Fingerprint=") + kColons,
                                QStringLiteral("  ") + kColons + QStringLiteral("\n")}) {
        const std::optional<Fingerprint> parsed = Fingerprint::parse(text);
        // ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(parsed) << text.toStdString();
        EXPECT_EQ(parsed->text(), kColons) << text.toStdString();
    }
}

TEST(Fingerprint, RefusesWhatIsNotOne)
{
    const QString bare = QString(kColons).remove(QLatin1Char(':'));
    // Most entries spoil one thing and leave the rest valid. Replacing index 5 of the bare text
    // turns "3F0A9C" into "3F0A9G", still 64 characters long, so that the digit check alone can
    // refuse it; "3F0A:" followed by the text from index 6 on lacks just the first colon.
    const QStringList bad = {
        QString(),
        bare.chopped(1),               // 63 digits
        bare + QStringLiteral("0"),    // 65
        bare.chopped(2),               // a SHA-1's worth... and less
        kColons.chopped(3),            // 31 pairs
        kColons + QStringLiteral(":"), // a colon at the end
        QStringLiteral(":") + kColons, // and at the start
        QString(kColons).replace(2, 1, QStringLiteral("-")),
        QStringLiteral("3F0A:") + kColons.mid(6), // colons not between every pair
        QString(bare).replace(5, 1, QStringLiteral("G")),
        QStringLiteral("md5 Fingerprint=") + kColons, // another digest's heading
    };
    for (const QString &text : bad)
        EXPECT_FALSE(Fingerprint::parse(text)) << text.toStdString();
    // A raw digest of 20 bytes, the length of a SHA-1, must be refused as well.
    EXPECT_FALSE(Fingerprint::fromDigest(QByteArray(20, 'x')));
}

TEST(KnownServers, AddressHasAnIpv6HostInBrackets)
{
    // Without brackets the second address would read "fe80::1:3333", where the port cannot be told
    // from the last group of the host.
    EXPECT_EQ(trust::serverAddress(QStringLiteral("rig-pi"), 2217), QStringLiteral("rig-pi:2217"));
    EXPECT_EQ(trust::serverAddress(QStringLiteral("fe80::1"), 3333),
              QStringLiteral("[fe80::1]:3333"));
}

TEST(KnownServers, DefaultPathFollowsXdgConfigHome)
{
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    // EXPECT, not ASSERT: a failure must not return before the qputenv() below.
    EXPECT_EQ(KnownServers::defaultPath(), dir.path() + QStringLiteral("/kestrano/known-servers"));
    qputenv("XDG_CONFIG_HOME", saved);
}

TEST(KnownServers, RecordMakesPrivateFoldersAndAppendsWithoutTouchingTheRest)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config/kestrano/known-servers"));
    const KnownServers store(path);

    // A file that does not exist gives an optional holding an empty list; an empty optional stands
    // for a read that failed, as with the folder in the next test but one step further on.
    ASSERT_TRUE(store.entriesFor(QStringLiteral("rig:1"))); // no file: nothing recorded
    EXPECT_TRUE(store.entriesFor(QStringLiteral("rig:1"))->empty());

    // Neither folder exists yet, so record() has to make both levels, each closed to group and
    // others.
    ASSERT_TRUE(store.record(QStringLiteral("rig:1"), fp('\x01')));
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("config"))), 0700u);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("config/kestrano"))), 0700u);
    EXPECT_EQ(contents(path),
              (KnownServers::lineFor(QStringLiteral("rig:1"), fp('\x01')) + QStringLiteral("\n"))
                  .toUtf8());

    // A person's edit without a last line end: the next line starts on a line of its own.
    {
        // The file closes at the end of this scope, which flushes the edit before contents() and
        // record() look at it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("# the lab's spare\nspare:2 " + fp('\x02').text().toUtf8());
    }
    const QByteArray before = contents(path);
    ASSERT_TRUE(store.record(QStringLiteral("rig:2"), fp('\x03')));
    const QByteArray after = contents(path);
    EXPECT_TRUE(after.startsWith(before));
    // The leading line end finishes the person's last line. Without it "rig:2" would be glued to
    // the fingerprint of "spare:2" and both entries would be lost. The first record, into a new
    // file, had none.
    EXPECT_EQ(after.mid(before.size()), "\nrig:2 " + fp('\x03').text().toUtf8() + "\n");
}

TEST(KnownServers, FindsTheAddresssLinesByNumberAndSkipsTheRest)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("known-servers"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# rig-pi:2217 " + fp('\x09').text().toUtf8() +
               "\n" // 1: a comment
               "\n" // 2
               "RIG-PI:2217  " +
               fp('\x01').text().toUtf8() +
               "\n" // 3: the host in any case
               "rig-pi:22170 " +
               fp('\x02').text().toUtf8() +
               "\n"                              // 4: another port
               "rig-pi:2217 not-a-fingerprint\n" // 5
               "rig-pi:2217 " +
               fp('\x03').text().toUtf8() +
               " x\n" // 6: a field too many
               "\trig-pi:2217\t" +
               QByteArray(64, 'a') + "\r\n"); // 7: bare, tabs, CR LF
    file.close();

    const auto entries = KnownServers(path).entriesFor(QStringLiteral("rig-pi:2217"));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    // Numbers count from 1 and include comments, blank lines and skipped entries, so that they
    // match what an editor shows.
    EXPECT_EQ((*entries)[0].line, 3);
    EXPECT_EQ((*entries)[0].fingerprint, fp('\x01'));
    EXPECT_EQ((*entries)[1].line, 7);
    EXPECT_EQ((*entries)[1].fingerprint, fp('\xaa'));

    int error = 0;
    // The path names a folder: the failure must come back as an empty optional with its errno, not
    // as "nothing recorded".
    EXPECT_FALSE(KnownServers(dir.path()).entriesFor(QStringLiteral("rig-pi:2217"), &error));
    EXPECT_EQ(error, EISDIR);
}

TEST(TrustDecision, PinThenCaThenFile)
{
    const Fingerprint shown = fp('\x01');
    const Fingerprint other = fp('\x02');
    // The two line numbers differ and are not 0, so that the check on decision.line tells which
    // record was used, if any.
    const KnownServer recordedShown{QStringLiteral("rig:1"), shown, 4};
    const KnownServer recordedOther{QStringLiteral("rig:1"), other, 2};
    struct Case
    {
        const char *name;
        bool ca;
        std::optional<Fingerprint> pinned;
        std::vector<KnownServer> known;
        Decision::Verdict verdict;
        std::optional<Fingerprint> expected;
        int line;
    };
    const Case cases[] = {
        {"nothing known", false, {}, {}, Decision::Verdict::Unknown, {}, 0},
        {"the CA vouches", true, {}, {recordedOther}, Decision::Verdict::Trusted, {}, 0},
        {"the CA vouches for another than pinned",
         true,
         other,
         {},
         Decision::Verdict::Changed,
         other,
         0},
        {"pinned", false, shown, {recordedOther}, Decision::Verdict::Trusted, {}, 0},
        {"pinned another", false, other, {recordedShown}, Decision::Verdict::Changed, other, 0},
        {"recorded", false, {}, {recordedShown}, Decision::Verdict::Trusted, {}, 0},
        {"recorded among others",
         false,
         {},
         {recordedOther, recordedShown},
         Decision::Verdict::Trusted,
         {},
         0},
        {"another recorded", false, {}, {recordedOther}, Decision::Verdict::Changed, other, 2},
    };
    for (const Case &c : cases) {
        Evidence evidence;
        evidence.address = QStringLiteral("rig:1");
        evidence.presented = shown;
        evidence.vouchedByCa = c.ca;
        evidence.pinned = c.pinned;
        evidence.known = c.known;
        const Decision decision = trust::decide(evidence);
        EXPECT_EQ(decision.verdict, c.verdict) << c.name;
        EXPECT_EQ(decision.expected, c.expected) << c.name;
        EXPECT_EQ(decision.line, c.line) << c.name;
    }
}

TEST(KeyFile, OnlyItsOwnerMayHaveAnyAccess)
{
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("client.key"));
    // The temporary closes at once and leaves an empty file; its mode is set by chmod() in the
    // loop.
    QFile(key).open(QIODevice::WriteOnly);
    const QString link = dir.filePath(QStringLiteral("link.key"));
    QFile::link(key, link);
    // One bit for group or others is enough to fail: 0640 & 077 is 040 and 0601 & 077 is 01, while
    // 0600 and 0400 give 0.
    const struct
    {
        mode_t mode;
        trust::KeyFileCheck check;
    } cases[] = {
        {0600, trust::KeyFileCheck::Private},      {0400, trust::KeyFileCheck::Private},
        {0640, trust::KeyFileCheck::OpenToOthers}, {0604, trust::KeyFileCheck::OpenToOthers},
        {0620, trust::KeyFileCheck::OpenToOthers}, {0601, trust::KeyFileCheck::OpenToOthers},
    };
    for (const auto &c : cases) {
        ::chmod(QFile::encodeName(key).constData(), c.mode);
        EXPECT_EQ(trust::checkKeyFile(key), c.check) << std::oct << c.mode;
        // The target's mode must count: a symlink's own mode on Linux is 0777, which would make
        // any linked key look open.
        EXPECT_EQ(trust::checkKeyFile(link), c.check) << "through a link, " << std::oct << c.mode;
    }
    int error = 0;
    EXPECT_EQ(trust::checkKeyFile(dir.filePath(QStringLiteral("none")), &error),
              trust::KeyFileCheck::Unreadable);
    EXPECT_EQ(error, ENOENT);
    // A folder exists and can be examined, yet is no key file, so it must be told apart from the
    // missing path by errno.
    EXPECT_EQ(trust::checkKeyFile(dir.path(), &error), trust::KeyFileCheck::Unreadable);
    EXPECT_EQ(error, EISDIR);
}
