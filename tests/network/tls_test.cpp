/*
 * Opens ports over TLS, raw and RFC 2217, and checks the outcome from both ends: what the client
 * reports and what bytes reach the device. Against ser2net, a test starts the server on one end of
 * a pty pair, opens the port through openRemote and then reads or writes the pty as the device
 * would. Where the server must talk nonsense, stay silent or merely show whether anyone connected,
 * a QTcpServer in the test's own event loop stands in. initTestCase has to come first, since it
 * makes the server key and fingerprint that the later tests share.
 */
#include "LineBytes.h"
#include "Main/PortMessages.h"
#include "PtyPair.h"
#include "Ser2net.h"
#include "TestKeys.h"
#include "serial/ComError.h"
#include "serial/PortSettings.h"
#include "serial/Transport.h"
#include "trust/TrustStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <thread>

#include <sys/stat.h>

using namespace serial;
using namespace linebytes;

namespace {

// What one open led to. The transport stays in here, so the connection lives as long as the
// Outcome does, and a test that opens the same port again first ends it with line.reset().
struct Outcome
{
    std::unique_ptr<Transport> line;
    std::optional<LinkFailure> failure;
    qint64 elapsedMs = 0;
};

// Opens the named port with those options and waits for the outcome.
Outcome openRemote(const QString &name, const TlsOptions &tls, int timeoutMs = 8000)
{
    // An exception thrown by makeTransport or open() passes straight through to the test: only
    // failures told by the failed signal end up in the Outcome.
    Outcome o;
    o.line = makeTransport(name, tls);
    // Both spies are connected before open(), so a signal sent from inside that call is counted
    // too.
    QSignalSpy failed(o.line.get(), &Transport::failed);
    QSignalSpy opened(o.line.get(), &Transport::opened);
    QElapsedTimer timer;
    timer.start();
    // True from open() means there is nothing to wait for. Otherwise qWait runs the event loop,
    // which the handshake needs to make progress, in steps of about 2 ms, so elapsedMs is late by
    // little more than one step.
    if (!o.line->open(PortSettings{})) {
        while (opened.isEmpty() && failed.isEmpty() && timer.elapsed() < timeoutMs)
            QTest::qWait(2);
    }
    o.elapsedMs = timer.elapsed();
    if (!failed.isEmpty())
        o.failure = failed.at(0).at(0).value<LinkFailure>();
    return o;
}

QString describe(const Outcome &o)
{
    return o.failure ? portMessage(*o.failure) : QStringLiteral("opened");
}

// A file that is missing or cannot be read gives the same empty array as an empty one, so the
// tests that need a file to be absent ask QFile::exists instead.
QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TlsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before the other slots, and a skip or failure here keeps them from
    // running, including names(), which needs no server itself.
    void initTestCase();
    void names_data();
    void names();
    void exactBytesBothWaysPinned_data();
    void exactBytesBothWaysPinned();
    void recordsReadTogetherArriveTogether_data();
    void recordsReadTogetherArriveTogether();
    void firstUseThenAnotherKeyAtTheSameAddress();
    void caVouchesByName();
    void clientCertificates();
    void keyOthersCanReadIsRefusedAtOnce();
    void expiredCertificate();
    void plainAndTlsMismatched_data();
    void plainAndTlsMismatched();
    void garbageHandshake_data();
    void garbageHandshake();
    void closeDuringTheHandshake();

private:
    // Holds the key files of several tests until the test object goes. They share one directory,
    // so each pair made here needs a file name of its own: "server", "other", "ca", "alice" and so
    // on.
    QTemporaryDir m_keys;
    testkeys::Pair m_server;
    QString m_serverFingerprint;
};

void TlsTest::initTestCase()
{
    if (Ser2net::program().isEmpty() || testkeys::program().isEmpty())
        QSKIP("ser2net or openssl is not installed");
    m_server = testkeys::selfSigned(m_keys.path(), QStringLiteral("server"),
                                    QStringLiteral("rig-ser2net"));
    QVERIFY(!m_server.key.isEmpty());
    // The pinned tests compare against this value. Checking that the program's own parser accepts
    // it keeps a malformed fingerprint from showing up later as a refused connection.
    m_serverFingerprint = testkeys::fingerprint(m_server.cert);
    QVERIFY(trust::Fingerprint::parse(m_serverFingerprint));
}

void TlsTest::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("rfc2217");
    QTest::addColumn<bool>("tls");
    QTest::newRow("rfc2217 over tls") << "rfc2217+tls://rig:2217" << true << true << true;
    QTest::newRow("socket over tls, any case") << "SOCKET+TLS://[::1]:4" << true << false << true;
    QTest::newRow("plain") << "socket://rig:4" << true << false << false;
    // For the two invalid rows the last two columns are mere fillers: names() returns before it
    // fetches them.
    QTest::newRow("tls without a port") << "rfc2217+tls://rig" << false << false << false;
    QTest::newRow("tls, a path after") << "socket+tls://rig:4/x" << false << false << false;
}

void TlsTest::names()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    // Holds for the invalid rows as well: a name with a network scheme counts as remote even when
    // its port is missing or a path follows, so it fails in parseRemoteName and is not taken for a
    // local device.
    QVERIFY(isRemoteName(name));
    const std::optional<RemoteName> parsed = parseRemoteName(name);
    QCOMPARE(parsed.has_value(), valid);
    if (!valid)
        return;
    QFETCH(bool, rfc2217);
    QFETCH(bool, tls);
    QCOMPARE(parsed->kind == RemoteName::Kind::Rfc2217, rfc2217);
    QCOMPARE(parsed->tls, tls);
}

void TlsTest::exactBytesBothWaysPinned_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("colons");
    QTest::newRow("rfc2217, pinned with colons") << "rfc2217" << true;
    QTest::newRow("raw tcp, pinned bare in lower case") << "socket" << false;
}

void TlsTest::exactBytesBothWaysPinned()
{
    QFETCH(QString, kind);
    QFETCH(bool, colons);
    PtyPair pty;
    Ser2net server;
    QVERIFY2(server.start(kind, pty.devicePath(), Ser2net::servingWith(m_server)),
             qPrintable(server.errorText()));
    TlsOptions tls;
    // One certificate, two spellings of its fingerprint: as openssl's helper gives it, and with
    // the colons removed and the letters in lower case. Both must pin the same server.
    tls.fingerprint = colons ? m_serverFingerprint
                             : QString(m_serverFingerprint).remove(QLatin1Char(':')).toLower();
    Outcome o = openRemote(server.portName(), tls);
    QVERIFY2(!o.failure, qPrintable(describe(o)));
    // Only RFC 2217 has commands for speed, parity and the like; a raw TCP port has no settings to
    // offer, with TLS or without.
    QCOMPARE(o.line->hasSettings(), kind == QLatin1String("rfc2217"));

    // Over RFC 2217 the byte FF is Telnet's IAC and travels doubled, so a run of all byte values
    // shows whether the doubling is undone before the device sees it. The raw port must pass the
    // same bytes with no such step. The way back uses the two parts in the other order.
    const QByteArray out = allBytes() + kTricky;
    o.line->write(out);
    o.line->flush();
    QCOMPARE(pty.read(out.size()).toHex(' '), out.toHex(' '));
    QTRY_COMPARE(o.line->pendingOutput(), 0);
    const QByteArray in = kTricky + allBytes();
    pty.write(in);
    QCOMPARE(readAll(*o.line, in.size()).toHex(' '), in.toHex(' '));
    // Time for surplus bytes to come in: readAll was asked for exactly in.size() bytes, so a byte
    // too many would show up only afterwards.
    QTest::qWait(50);
    QCOMPARE(o.line->bytesAvailable(), 0);
}

void TlsTest::recordsReadTogetherArriveTogether_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("rfc2217") << "rfc2217";
    QTest::newRow("raw tcp") << "socket";
}

// ser2net passes what the device sends in pieces of 64 bytes, each a TLS record of its own. What
// one read from the kernel brings is delivered once, not once a record.
void TlsTest::recordsReadTogetherArriveTogether()
{
    QFETCH(QString, kind);
    PtyPair pty;
    Ser2net server;
    QVERIFY2(server.start(kind, pty.devicePath(), Ser2net::servingWith(m_server)),
             qPrintable(server.errorText()));
    TlsOptions tls;
    tls.fingerprint = m_serverFingerprint;
    Outcome o = openRemote(server.portName(), tls);
    QVERIFY2(!o.failure, qPrintable(describe(o)));

    QByteArray in;
    // Whole blocks are added until there are at least 8 KiB, so that the data fills a long row of
    // records.
    while (in.size() < 8 * 1024)
        in += allBytes();
    // Connected after the open, so that it counts the signals for this data and none from the
    // handshake.
    QSignalSpy arrived(o.line.get(), &Transport::readyRead);
    pty.write(in);
    // The event loop stands still while ser2net sends it all: the kernel holds every record.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    QCOMPARE(readAll(*o.line, in.size()).toHex(' '), in.toHex(' '));
    // 8192 bytes in pieces of 64 make at least 128 records, so one signal a record would be far
    // over the bound. The bound is 8 and not 1 because the client may need several reads to empty
    // the kernel's buffer.
    QVERIFY2(arrived.size() <= 8, qPrintable(QString::number(arrived.size())));
}

// ssh's way: an unknown server is refused until its line is recorded, then trusted; the same
// address with another key (a man in the middle) is refused naming both fingerprints and the
// line. Nothing reaches the device from a refused connection.
void TlsTest::firstUseThenAnotherKeyAtTheSameAddress()
{
    QTemporaryDir config;
    // The directory in this path does not exist yet, so recording the server below also has to
    // create it.
    const QString known = config.filePath(QStringLiteral("kestrano/known-servers"));
    PtyPair pty;
    Ser2net server;
    QVERIFY2(
        server.start(QStringLiteral("rfc2217"), pty.devicePath(), Ser2net::servingWith(m_server)),
        qPrintable(server.errorText()));
    // No fingerprint and no CA file are set, which leaves the known-servers file to decide.
    TlsOptions tls;
    tls.knownServers = known;

    Outcome unknown = openRemote(server.portName(), tls);
    QVERIFY(unknown.failure);
    QCOMPARE(unknown.failure->kind, LinkFailure::Kind::UnknownCertificate);
    QCOMPARE(unknown.failure->fingerprint, m_serverFingerprint);
    QCOMPARE(unknown.failure->file, known);
    QVERIFY(!QFile::exists(known)); // asked nothing, recorded nothing
    unknown.line.reset();

    tls.trustNew = true;
    Outcome recorded = openRemote(server.portName(), tls);
    QVERIFY2(!recorded.failure, qPrintable(describe(recorded)));
    const QByteArray line =
        QStringLiteral("127.0.0.1:%1 %2\n").arg(server.port()).arg(m_serverFingerprint).toUtf8();
    QCOMPARE(fileContents(known), line);
    // The connection that recorded the key must itself be usable, without a second open.
    recorded.line->write("R");
    QCOMPARE(pty.read(1), QByteArray("R"));
    recorded.line.reset();

    // From here the recorded line alone has to be enough.
    tls.trustNew = false;
    Outcome again = openRemote(server.portName(), tls);
    QVERIFY2(!again.failure, qPrintable(describe(again)));
    again.line.reset();

    // Another key at the same address.
    const testkeys::Pair other =
        testkeys::selfSigned(m_keys.path(), QStringLiteral("other"), QStringLiteral("rig-ser2net"));
    // Kept for the rewriting of the record below, which swaps this port for the one of the second
    // server.
    const quint16 port = server.port();
    // The second server opens the same pty, so the first has to be gone before it starts.
    server.kill();
    Ser2net impostor;
    // ser2net takes a free port of its own choosing: record the line for that one.
    QVERIFY2(
        impostor.start(QStringLiteral("rfc2217"), pty.devicePath(), Ser2net::servingWith(other)),
        qPrintable(impostor.errorText()));
    QFile file(known);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("# the rig\n" + QString::fromUtf8(line)
                                   .replace(QString::number(port), QString::number(impostor.port()))
                                   .toUtf8());
    // Closing writes out what QFile still buffers; the client opens the file by its path and would
    // otherwise find it short.
    file.close();
    // Empties the device's end, so that the last check of this test sees only what the refused
    // connection let through.
    pty.readAvailable();
    tls.trustNew = true; // a changed certificate is never recorded, even so
    const QByteArray before = fileContents(known);
    Outcome changed = openRemote(impostor.portName(), tls);
    QVERIFY(changed.failure);
    QCOMPARE(changed.failure->kind, LinkFailure::Kind::CertificateChanged);
    QCOMPARE(changed.failure->fingerprint, testkeys::fingerprint(other.cert));
    QCOMPARE(changed.failure->expectedFingerprint, m_serverFingerprint);
    QCOMPARE(changed.failure->line, 2);
    QCOMPARE(changed.failure->file, known);
    QCOMPARE(fileContents(known), before);
    const QString message = portMessage(*changed.failure);
    // The user has to compare the two keys and find the line to edit, so the text must carry both
    // fingerprints and the file's path.
    QVERIFY(message.contains(m_serverFingerprint) &&
            message.contains(testkeys::fingerprint(other.cert)) && message.contains(known));
    QCOMPARE(pty.readAvailable(), QByteArray());
}

void TlsTest::caVouchesByName()
{
    const testkeys::Pair ca =
        testkeys::selfSigned(m_keys.path(), QStringLiteral("ca"), QStringLiteral("Lab CA"));
    const testkeys::Pair named = testkeys::signedBy(ca, m_keys.path(), QStringLiteral("named"),
                                                    {QStringLiteral("IP:127.0.0.1")});
    const testkeys::Pair misnamed = testkeys::signedBy(
        ca, m_keys.path(), QStringLiteral("misnamed"), {QStringLiteral("DNS:rig.example")});
    QVERIFY(!named.cert.isEmpty() && !misnamed.cert.isEmpty());
    QTemporaryDir config;
    TlsOptions tls;
    tls.caFile = ca.cert;
    tls.knownServers = config.filePath(QStringLiteral("known-servers"));
    for (const auto &[pair, vouched] : {std::pair{named, true}, std::pair{misnamed, false}}) {
        PtyPair pty;
        Ser2net server;
        QVERIFY2(
            server.start(QStringLiteral("socket"), pty.devicePath(), Ser2net::servingWith(pair)),
            qPrintable(server.errorText()));
        Outcome o = openRemote(server.portName(), tls);
        if (vouched) {
            QVERIFY2(!o.failure, qPrintable(describe(o)));
        } else {
            QVERIFY(o.failure);
            // Without the CA's word the server is treated like any unknown one and looked up in
            // the known-servers file, which does not exist here.
            QCOMPARE(o.failure->kind, LinkFailure::Kind::UnknownCertificate);
        }
    }
    // A server the CA vouches for is not written down, and the refused one is not either.
    QVERIFY(!QFile::exists(tls.knownServers));
}

void TlsTest::clientCertificates()
{
    const testkeys::Pair alice =
        testkeys::selfSigned(m_keys.path(), QStringLiteral("alice"), QStringLiteral("alice"));
    const testkeys::Pair mallory =
        testkeys::selfSigned(m_keys.path(), QStringLiteral("mallory"), QStringLiteral("mallory"));
    const QString authDir = m_keys.filePath(QStringLiteral("auth"));
    // Only alice's certificate goes into the directory the server checks clients against;
    // mallory's is just as well formed but absent from it.
    QVERIFY(testkeys::allow(authDir, QStringLiteral("alice"), alice.cert));
    for (const QString &kind : {QStringLiteral("rfc2217"), QStringLiteral("socket")}) {
        PtyPair pty;
        Ser2net server;
        QVERIFY2(server.start(kind, pty.devicePath(), {m_server.key, m_server.cert, true, authDir}),
                 qPrintable(server.errorText()));
        TlsOptions tls;
        tls.fingerprint = m_serverFingerprint;
        tls.certFile = alice.cert;
        tls.keyFile = alice.key;
        Outcome allowed = openRemote(server.portName(), tls);
        QVERIFY2(!allowed.failure, qPrintable(kind + QLatin1Char(' ') + describe(allowed)));
        // FF is Telnet's IAC and 0D its carriage return, two bytes that Telnet may alter. Exactly
        // these two must come out at the device for both kinds of port.
        allowed.line->write("\xFF\x0D");
        QCOMPARE(pty.read(2), QByteArray("\xFF\x0D"));
        allowed.line.reset();

        // The empty pair is a client that presents no certificate at all. It must be told the same
        // as one whose certificate is not on the list.
        for (const testkeys::Pair &refused : {mallory, testkeys::Pair{}}) {
            QTest::qWait(100); // ser2net lets the device go after the last client
            tls.certFile = refused.cert;
            tls.keyFile = refused.key;
            Outcome o = openRemote(server.portName(), tls);
            QVERIFY2(o.failure, qPrintable(kind));
            // In TLS 1.3 a client can finish its side of the handshake before the server has
            // judged its certificate, so the refusal may come late. It must still fail the open
            // with this kind and not pass for a lost connection.
            QCOMPARE(o.failure->kind, LinkFailure::Kind::CertificateRefused);
            // Names the certificate file that was presented, and is empty when there was none.
            QCOMPARE(o.failure->file, refused.cert);
            QVERIFY2(o.elapsedMs < 5000, qPrintable(QString::number(o.elapsedMs)));
            QCOMPARE(pty.readAvailable(), QByteArray());
        }
    }
}

void TlsTest::keyOthersCanReadIsRefusedAtOnce()
{
    // A directory of its own, because the key's permissions are changed here and
    // clientCertificates keeps a key named "alice" in m_keys.
    QTemporaryDir dir;
    const testkeys::Pair alice =
        testkeys::selfSigned(dir.path(), QStringLiteral("alice"), QStringLiteral("alice"));
    ::chmod(QFile::encodeName(alice.key).constData(), 0644);
    // Listens without accepting: it is there to show whether the client connected.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    TlsOptions tls;
    tls.certFile = alice.cert;
    tls.keyFile = alice.key;
    // This failure is thrown from the call itself, not sent as a signal, because the key file can
    // be judged before any network traffic. openRemote would let the exception through, so the
    // port is opened by hand.
    try {
        std::unique_ptr<Transport> line = makeTransport(
            QStringLiteral("socket+tls://127.0.0.1:%1").arg(listener.serverPort()), tls);
        line->open(PortSettings{});
        QFAIL("a key others can read was used");
    } catch (const EComError &e) {
        QCOMPARE(e.kind(), LinkFailure::Kind::KeyOpenToOthers);
        QCOMPARE(e.failure().file, alice.key);
    }
    // QTcpServer learns of connections through the event loop. Without this wait the next check
    // would pass even if the client had connected.
    QTest::qWait(50);
    QVERIFY(!listener.hasPendingConnections()); // not even a connection
}

void TlsTest::expiredCertificate()
{
    const testkeys::Pair expired = testkeys::selfSigned(m_keys.path(), QStringLiteral("expired"),
                                                        QStringLiteral("rig-ser2net"), true);
    QVERIFY(!expired.cert.isEmpty());
    PtyPair pty;
    Ser2net server;
    QVERIFY2(
        server.start(QStringLiteral("rfc2217"), pty.devicePath(), Ser2net::servingWith(expired)),
        qPrintable(server.errorText()));
    TlsOptions tls;
    tls.fingerprint = testkeys::fingerprint(expired.cert); // pinned, and still refused
    Outcome o = openRemote(server.portName(), tls);
    QVERIFY(o.failure);
    QCOMPARE(o.failure->kind, LinkFailure::Kind::CertificateExpired);
    // The failure carries the end date for the message, and it is compared in UTC so that the
    // machine's time zone plays no part.
    QVERIFY(o.failure->validUntil < QDateTime::currentDateTimeUtc());
    QCOMPARE(pty.readAvailable(), QByteArray());
}

// A clear message within the connect time-out, and nothing of data to the device.
void TlsTest::plainAndTlsMismatched_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("serverTls");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("deviceUntouched");
    // In TLS the client speaks first, so a plain client hears nothing from this server. It reports
    // what it would for any silent port that shows no RFC 2217.
    QTest::newRow("rfc2217:// to a TLS port")
        << "rfc2217"
        << "rfc2217" << true << int(LinkFailure::Kind::NotComPortServer) << true;
    QTest::newRow("rfc2217+tls:// to a plain port")
        << "rfc2217+tls"
        << "rfc2217" << false << int(LinkFailure::Kind::NotTlsServer) << true;
    // A plain raw server passes the client's handshake on to its device: that much it gets.
    QTest::newRow("socket+tls:// to a plain port")
        << "socket+tls"
        << "socket" << false << int(LinkFailure::Kind::NotTlsServer) << false;
}

void TlsTest::plainAndTlsMismatched()
{
    QFETCH(QString, scheme);
    QFETCH(QString, kind);
    QFETCH(bool, serverTls);
    QFETCH(int, expected);
    QFETCH(bool, deviceUntouched);
    PtyPair pty;
    Ser2net server;
    QVERIFY2(server.start(kind, pty.devicePath(),
                          serverTls ? Ser2net::servingWith(m_server) : Ser2net::Tls()),
             qPrintable(server.errorText()));
    TlsOptions tls;
    // A valid pin is set although no row gets as far as checking a certificate: the mismatch has
    // to be found before that, and the pin must not change what is reported.
    tls.fingerprint = m_serverFingerprint;
    Outcome o = openRemote(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(server.port()), tls);
    QVERIFY(o.failure);
    QCOMPARE(int(o.failure->kind), expected);
    // openRemote waits up to 8 s, longer than this bound, so an open that ends too late is
    // measured and reported with its real time.
    QVERIFY2(o.elapsedMs <= 5500, qPrintable(QString::number(o.elapsedMs)));
    const QByteArray device = pty.readAvailable();
    if (deviceUntouched)
        QCOMPARE(device, QByteArray());
    else
        QVERIFY(device.startsWith("\x16\x03")); // a TLS handshake record, and only that
}

void TlsTest::garbageHandshake_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("text") << QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n");
    // The header announces 0x000a = 10 bytes and 10 follow, so the record itself is complete and
    // only its contents are wrong.
    QTest::newRow("a handshake record of nonsense")
        << QByteArray::fromHex("160303000a02000006ffffffffffff");
    // The header announces 0x4000 = 16384 bytes but 1024 follow. The client is left waiting for
    // the rest, and the open must still end within the bound.
    QTest::newRow("a record as long as can be")
        << QByteArray::fromHex("1603034000") + QByteArray(1024, '\xAA');
}

// A server of the tests' own that answers the client's handshake with garbage.
void TlsTest::garbageHandshake()
{
    QFETCH(QByteArray, answer);
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    QByteArray received;
    QTcpSocket *peer = nullptr;
    connect(&listener, &QTcpServer::newConnection, this, [&] {
        peer = listener.nextPendingConnection();
        // The inner handler copies the pointer, so it goes on reading its own socket even if a
        // later connection changes the outer variable.
        connect(peer, &QTcpSocket::readyRead, peer, [&, peer] {
            // Taken before the bytes are added, so that the answer goes out once. What the client
            // sends after it, such as an alert, is only collected.
            const bool first = received.isEmpty();
            received += peer->readAll();
            if (first)
                peer->write(answer);
        });
    });
    TlsOptions tls;
    tls.fingerprint = m_serverFingerprint;
    Outcome o =
        openRemote(QStringLiteral("rfc2217+tls://127.0.0.1:%1").arg(listener.serverPort()), tls);
    QVERIFY(o.failure);
    // Which of the two is reported may depend on how far the handshake got before the garbage
    // showed, so either is accepted for each row.
    QVERIFY2(o.failure->kind == LinkFailure::Kind::TlsFailed ||
                 o.failure->kind == LinkFailure::Kind::NotTlsServer,
             qPrintable(describe(o)));
    QVERIFY2(o.elapsedMs <= 5500, qPrintable(QString::number(o.elapsedMs)));
    // The client's hello and what else the handshake sends, as whole TLS records: no application
    // data (Telnet or the device's bytes) and no byte outside a record. The records' random fields
    // may hold any byte pair, so the bytes themselves are not searched.
    QVERIFY(received.startsWith("\x16\x03"));
    // Walks from record to record. A header is 5 bytes: the type, two of version and two of
    // length, high byte first; a length of 01 02 is 1 * 256 + 2 = 258, so the next record starts
    // 263 bytes on. The loop ends only when a record finishes exactly at the end of what was
    // received.
    for (qsizetype at = 0; at < received.size();) {
        QVERIFY2(received.size() - at >= 5, "a cut TLS record header");
        const auto type = quint8(received[at]);
        // 14 is a change of cipher, 15 an alert, 16 a handshake message. Application data would be
        // 17 and fails here.
        QVERIFY2(type == 0x14 || type == 0x15 || type == 0x16, qPrintable(QString::number(type)));
        const int length = quint8(received[at + 3]) << 8 | quint8(received[at + 4]);
        at += 5 + length;
        QVERIFY2(at <= received.size(), "a cut TLS record");
    }
}

// Закрыть while the server has not answered the handshake: no signal afterwards, and the server
// sees the connection end.
void TlsTest::closeDuringTheHandshake()
{
    // Accepts the connection and reads, but answers nothing, so the handshake stays unfinished
    // until the client closes.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    QTcpSocket *peer = nullptr;
    QByteArray received;
    connect(&listener, &QTcpServer::newConnection, this, [&] {
        peer = listener.nextPendingConnection();
        connect(peer, &QTcpSocket::readyRead, peer, [&, peer] { received += peer->readAll(); });
    });
    TlsOptions tls;
    tls.fingerprint = m_serverFingerprint;
    std::unique_ptr<Transport> line =
        makeTransport(QStringLiteral("socket+tls://127.0.0.1:%1").arg(listener.serverPort()), tls);
    QSignalSpy failed(line.get(), &Transport::failed);
    QSignalSpy opened(line.get(), &Transport::opened);
    // False means the open is still under way. openRemote would wait for an outcome, and here
    // there must be none, so the port is opened by hand.
    QVERIFY(!line->open(PortSettings{}));
    // Once the client's first record is here, the close surely falls into the handshake and not
    // into the TCP connect. It also means that peer is set, which the check of its state below
    // relies on.
    QTRY_VERIFY(received.startsWith("\x16\x03"));
    line->close();
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    // Signals that were queued or set off by a timer need the event loop to arrive; this gives
    // them the chance before the spies are read.
    QTest::qWait(100);
    QVERIFY(failed.isEmpty() && opened.isEmpty());
}

// Runs the tests under a QCoreApplication: sockets and timers need an event loop but no display.
// The moc file has to be included after it because a class with Q_OBJECT is defined in a source
// file, not in a header.
QTEST_GUILESS_MAIN(TlsTest)
#include "tls_test.moc"
