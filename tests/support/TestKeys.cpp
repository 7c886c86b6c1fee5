/*
 * Runs the openssl command line tool to make keys and certificates, to read a fingerprint and to
 * fill a folder of allowed certificates. The functions build their file names in the caller's
 * folder, hand the arguments to run() and turn its failure into an empty result or false. A pair
 * from selfSigned() can serve as the ca of signedBy(), and the certificate of either can go to
 * fingerprint() or allow().
 */
#include "TestKeys.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace testkeys {

namespace {

// True only if openssl ended by itself within 30 seconds with exit code 0. Where it is not
// installed, the start fails and so does the wait. output is left as it was on failure.
bool run(const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess openssl;
    // Keeps what openssl writes to stderr out of the output that fingerprint() takes apart.
    openssl.setProcessChannelMode(QProcess::SeparateChannels);
    openssl.start(program(), arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0)
        return false;
    if (output)
        *output = openssl.readAllStandardOutput();
    return true;
}

} // namespace

QString program()
{
    return QStandardPaths::findExecutable(QStringLiteral("openssl"));
}

Pair selfSigned(const QString &dir, const QString &name, const QString &cn, bool expired)
{
    const QString key = QDir(dir).filePath(name + QStringLiteral(".key"));
    const QString cert = QDir(dir).filePath(name + QStringLiteral(".crt"));
    const QString subject = QStringLiteral("/CN=") + cn;
    bool made = false;
    if (!expired) {
        // -nodes leaves the key without a passphrase, so that neither openssl nor a server has to
        // ask for one.
        made = run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                    key, QStringLiteral("-out"), cert, QStringLiteral("-subj"), subject,
                    QStringLiteral("-days"), QStringLiteral("1")});
    } else {
        // x509 -req takes a negative count of days: the certificate ends before it starts.
        const QString request = QDir(dir).filePath(name + QStringLiteral(".csr"));
        made = run({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                    key, QStringLiteral("-out"), request, QStringLiteral("-subj"), subject}) &&
               run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                    QStringLiteral("-signkey"), key, QStringLiteral("-days"), QStringLiteral("-1"),
                    QStringLiteral("-out"), cert});
    }
    return made ? Pair{key, cert} : Pair{};
}

Pair signedBy(const Pair &ca,
              const QString &dir,
              const QString &name,
              const QStringList &subjectAltNames)
{
    const QString key = QDir(dir).filePath(name + QStringLiteral(".key"));
    const QString cert = QDir(dir).filePath(name + QStringLiteral(".crt"));
    const QString request = QDir(dir).filePath(name + QStringLiteral(".csr"));
    const QString extensions = QDir(dir).filePath(name + QStringLiteral(".ext"));
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly))
        return {};
    ext.write("subjectAltName=" + subjectAltNames.join(QLatin1Char(',')).toUtf8() + "\n");
    // Closing flushes the line to disk before openssl, another process, reads it.
    ext.close();
    const bool made =
        run({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
             QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
             QStringLiteral("-out"), request, QStringLiteral("-subj"),
             QStringLiteral("/CN=") + name}) &&
        run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
             QStringLiteral("-CA"), ca.cert, QStringLiteral("-CAkey"), ca.key,
             QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("1"),
             QStringLiteral("-extfile"), extensions, QStringLiteral("-out"), cert});
    return made ? Pair{key, cert} : Pair{};
}

QString fingerprint(const QString &cert)
{
    QByteArray output;
    if (!run({QStringLiteral("x509"), QStringLiteral("-in"), cert, QStringLiteral("-noout"),
              QStringLiteral("-fingerprint"), QStringLiteral("-sha256")},
             &output))
        return {};
    const QString line = QString::fromLatin1(output).trimmed();
    // Cuts the heading off: "sha256 Fingerprint=AB:CD" becomes "AB:CD". Without an equals sign
    // indexOf() gives -1 and the whole line is returned.
    return line.mid(line.indexOf(QLatin1Char('=')) + 1);
}

bool allow(const QString &authDir, const QString &user, const QString &cert)
{
    const QString folder = QDir(authDir).filePath(user + QStringLiteral("/allowed_certs"));
    if (!QDir().mkpath(folder))
        return false;
    const QString copy = QDir(folder).filePath(user + QStringLiteral(".crt"));
    // QFile::copy() does not overwrite, so an earlier certificate of this user has to go first.
    QFile::remove(copy);
    // The rehash comes after the copy, as it makes links for the certificates it finds in the
    // folder.
    return QFile::copy(cert, copy) && run({QStringLiteral("rehash"), folder});
}

} // namespace testkeys
