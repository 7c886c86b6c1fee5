/*
 * Runs kestrano-send as a child process against a ser2net TLS port on a pty, and judges each run
 * by its exit status, its messages, the bytes that reach the pty and the known-servers file. One
 * server key pair and its fingerprint, made in initTestCase, serve all the tests. Each test opens
 * a pty, starts ser2net on it, calls send() and then reads the pty: 11 bytes after a run that
 * succeeds, nothing after one that is turned down. cleanup() takes the known-servers file away
 * again, so every test begins with no server known.
 */
#include "PtyPair.h"
#include "Ser2net.h"
#include "TestKeys.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

struct Run
{
    // -1 stands for a run that did not exit normally; no real exit status is negative, so it
    // cannot pass for one.
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

// kestrano-send on a port over TLS: ser2net's TLS accepter on a pty, the user's known-servers
// file in a configuration folder of the test's own.
class SendTlsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;
    QTemporaryDir m_keys;
    testkeys::Pair m_server;
    QString m_fingerprint;

    // Follows from send() pointing XDG_CONFIG_HOME at m_config; the two must change together.
    QString known() const { return m_config.filePath(QStringLiteral("kestrano/known-servers")); }
    // The auth folder is the same on every call, so a test can allow a certificate in it first and
    // start the server with serving(true) afterwards.
    Ser2net::Tls serving(bool clientAuth = false) const
    {
        return Ser2net::servingWith(m_server, clientAuth, m_keys.filePath(QStringLiteral("auth")));
    }
    // The program, run while the test's own event loop goes on (ser2net needs none, the pty's
    // reader does).
    Run send(const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Keeps the runs away from the known-servers file of whoever starts the tests.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        process.setProcessEnvironment(environment);
        // No test here writes a reply into the pty, so every run gets --timeout 0 ahead of its own
        // arguments.
        process.start(QStringLiteral(SEND_PATH),
                      QStringList{QStringLiteral("--timeout"), QStringLiteral("0")} + arguments);
        if (!process.waitForStarted())
            qFatal("kestrano-send did not start");
        QDeadlineTimer deadline(15000);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(5);
        // After a crash or a signal QProcess's exit code means nothing, so it is not passed on.
        Run run{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
        // Nothing of a key or a certificate is ever printed.
        if (run.err.contains(QStringLiteral("BEGIN")) || run.out.contains(QStringLiteral("BEGIN")))
            qFatal("kestrano-send printed a key or a certificate");
        return run;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips every test of the class, not just this function.
        if (Ser2net::program().isEmpty() || testkeys::program().isEmpty())
            QSKIP("ser2net or openssl is not installed");
        m_server = testkeys::selfSigned(m_keys.path(), QStringLiteral("server"),
                                        QStringLiteral("rig-ser2net"));
        m_fingerprint = testkeys::fingerprint(m_server.cert);
        // An empty fingerprint would let the later contains() checks pass on any message.
        QVERIFY(!m_fingerprint.isEmpty());
    }
    // Qt Test calls this after each test function and each data row, also after a failed one. Only
    // the subfolder goes; m_config itself has to last for the next run.
    void cleanup() { QDir(m_config.filePath(QStringLiteral("kestrano"))).removeRecursively(); }

    // Never asks: an unknown server is exit 2 with the line to add, --trust-new adds it and
    // goes on, and the server is known from then on.
    void unknownServerThenTrustNew()
    {
        PtyPair pty;
        Ser2net server;
        QVERIFY2(server.start(QStringLiteral("rfc2217"), pty.devicePath(), serving()),
                 qPrintable(server.errorText()));
        // The one expected text for both the advice in the error message and the line --trust-new
        // writes.
        const QString line =
            QStringLiteral("127.0.0.1:%1 %2").arg(server.port()).arg(m_fingerprint);

        const Run unknown = send({server.portName()});
        QCOMPARE(unknown.exitCode, 2);
        QCOMPARE(unknown.err.count(QLatin1Char('\n')), 1);
        // The two-argument arg() fills both places in one pass, so a percent sign in the path
        // cannot be taken for a placeholder.
        QVERIFY2(
            unknown.err.contains(QStringLiteral("add this line to %1: %2 ").arg(known(), line)),
            qPrintable(unknown.err));
        QVERIFY(!QFile::exists(known()));
        QCOMPARE(pty.readAvailable(), QByteArray());

        QTest::qWait(100);
        const Run trusted = send({QStringLiteral("--trust-new"), server.portName()});
        QVERIFY2(trusted.exitCode == 0, qPrintable(trusted.err));
        QCOMPARE(pty.read(11).size(), 11);
        QFile file(known());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The whole file is compared: exactly one line, ended by a newline, and nothing beside it.
        QCOMPARE(QString::fromUtf8(file.readAll()), line + QLatin1Char('\n'));

        QTest::qWait(100);
        // Without --trust-new this new process can know the server only from the file the run
        // before it wrote.
        const Run again = send({server.portName()});
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QCOMPARE(pty.read(11).size(), 11);
    }

    void pinnedFingerprint()
    {
        PtyPair pty;
        Ser2net server;
        QVERIFY2(server.start(QStringLiteral("socket"), pty.devicePath(), serving()),
                 qPrintable(server.errorText()));
        // A fingerprint that begins AB:CD is passed as abcd, so the option has to accept it
        // without colons and in lower case.
        const QString bare = QString(m_fingerprint).remove(QLatin1Char(':')).toLower();
        const Run pinned = send({QStringLiteral("--fingerprint"), bare, server.portName()});
        QVERIFY2(pinned.exitCode == 0, qPrintable(pinned.err));
        QCOMPARE(pty.read(11).size(), 11);

        QTest::qWait(100);
        // Swaps the first byte only: AB:CD:EF becomes 00:CD:EF. The result is still well formed,
        // so the run gets as far as comparing it with the server's and ends with 2, not with the 1
        // of bad input.
        const QString other = QStringLiteral("00:") + m_fingerprint.mid(3);
        const Run wrong = send({QStringLiteral("--fingerprint"), other, server.portName()});
        QCOMPARE(wrong.exitCode, 2);
        QVERIFY2(wrong.err.contains(m_fingerprint) && wrong.err.contains(other),
                 qPrintable(wrong.err));
        QCOMPARE(pty.readAvailable(), QByteArray());
        // Pinning leaves no trace: neither the accepted nor the refused run creates the file.
        QVERIFY(!QFile::exists(known()));
    }

    // Bad input, exit 1, nothing sent: options that cannot be right, and a key others can read.
    void badInput_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("error");
        QTest::newRow("a malformed fingerprint")
            << QStringList{"--fingerprint", "AB:CD"} << "--fingerprint AB:CD: expected";
        // No test creates x.crt, so the message expected here depends on the missing --key being
        // noticed before the file is looked for.
        QTest::newRow("a certificate without its key")
            << QStringList{"--cert", "x.crt"} << "--cert and --key go together";
        // 64 hex digits make a well-formed fingerprint, which leaves the combination as the only
        // mistake.
        QTest::newRow("pinned and trusting new ones")
            << QStringList{"--fingerprint", QString(64, QLatin1Char('a')), "--trust-new"}
            << "give one";
        // This and --missing-key below are markers, not options of the program; badInput()
        // replaces them with real paths once it has made the key pair.
        QTest::newRow("a key others can read") << QStringList{"--open-key"} << "chmod 600";
        QTest::newRow("a missing key") << QStringList{"--missing-key"} << "No such file";
    }
    void badInput()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, error);
        const testkeys::Pair alice =
            testkeys::selfSigned(m_keys.path(), QStringLiteral("loose"), QStringLiteral("alice"));
        if (options == QStringList{QStringLiteral("--open-key")}) {
            ::chmod(QFile::encodeName(alice.key).constData(), 0644);
            options = {QStringLiteral("--cert"), alice.cert, QStringLiteral("--key"), alice.key};
        } else if (options == QStringList{QStringLiteral("--missing-key")}) {
            options = {QStringLiteral("--cert"), alice.cert, QStringLiteral("--key"),
                       m_keys.filePath(QStringLiteral("none.key"))};
        }
        PtyPair pty;
        Ser2net server;
        // A working server is there in every row, so an empty pty shows that the program stopped
        // by itself and not for want of a connection.
        QVERIFY2(server.start(QStringLiteral("socket"), pty.devicePath(), serving()),
                 qPrintable(server.errorText()));
        const Run run = send(options + QStringList{server.portName()});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(error), qPrintable(run.err));
        QCOMPARE(pty.readAvailable(), QByteArray());

        // Options of a port over TLS on a plain one.
        const Run plain = send({QStringLiteral("--ca"), alice.cert, pty.slavePath()});
        QCOMPARE(plain.exitCode, 1);
        QVERIFY2(plain.err.contains(QStringLiteral("are for a port over TLS")),
                 qPrintable(plain.err));
    }

    void clientCertificateAllowedAndRefused()
    {
        const testkeys::Pair alice =
            testkeys::selfSigned(m_keys.path(), QStringLiteral("alice"), QStringLiteral("alice"));
        const testkeys::Pair mallory = testkeys::selfSigned(
            m_keys.path(), QStringLiteral("mallory"), QStringLiteral("mallory"));
        QVERIFY(testkeys::allow(serving().authDir, QStringLiteral("alice"), alice.cert));
        PtyPair pty;
        Ser2net server;
        QVERIFY2(server.start(QStringLiteral("rfc2217"), pty.devicePath(), serving(true)),
                 qPrintable(server.errorText()));
        // With the server's identity settled by the pin, the client certificate is all that
        // differs between the two runs.
        const QStringList pin{QStringLiteral("--fingerprint"), m_fingerprint};
        const Run allowed =
            send(pin + QStringList{"--cert", alice.cert, "--key", alice.key, server.portName()});
        QVERIFY2(allowed.exitCode == 0, qPrintable(allowed.err));
        QCOMPARE(pty.read(11).size(), 11);

        QTest::qWait(100);
        // The same kind of self-signed pair as alice's, but never put into the auth folder.
        const Run refused = send(
            pin + QStringList{"--cert", mallory.cert, "--key", mallory.key, server.portName()});
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.err.contains(QStringLiteral("the server refused the certificate")),
                 qPrintable(refused.err));
        QCOMPARE(pty.readAvailable(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(SendTlsTest)
#include "send_tls_test.moc"
