#include "ComPortServer.h"
#include "HostileServer.h"
#include "LineBytes.h"
#include "Main/PortMessages.h"
#include "PtyPair.h"
#include "Ser2net.h"
#include "network/TcpTransport.h"
#include "network/TelnetCodec.h"
#include "serial/ComError.h"
#include "serial/PortSettings.h"
#include "serial/Transport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <optional>

using namespace serial;
using namespace linebytes;
using network::TcpTransport;
using network::TelnetCodec;
namespace rfc2217 = network::rfc2217;
namespace telnet = network::telnet;

namespace {

// The window's text of the first failure a spy on failed or lost caught.
QString message(const QSignalSpy &spy)
{
    return portMessage(spy.at(0).at(0).value<LinkFailure>());
}

struct Opened
{
    // Declared before the spy and therefore destroyed after it.
    std::unique_ptr<Transport> line;
    std::unique_ptr<QSignalSpy> failed;
};

// Opens the named port and waits for the outcome.
Opened openRemote(const QString &name, const PortSettings &settings = {}, int timeoutMs = 8000)
{
    Opened o;
    o.line = makeTransport(name);
    // Both spies are attached before open is called, so an outcome signalled during the call would
    // be caught as well.
    o.failed = std::make_unique<QSignalSpy>(o.line.get(), &Transport::failed);
    QSignalSpy opened(o.line.get(), &Transport::opened);
    // True means the line is open already and there is nothing to wait for; false means that
    // opened or failed will tell. The 8 s default has to stay above the transport's own connect
    // timeout of 5 s, or the silent-server test would get its line back before failed arrives.
    if (!o.line->open(settings)) {
        QElapsedTimer timer;
        timer.start();
        while (opened.isEmpty() && o.failed->isEmpty() && timer.elapsed() < timeoutMs)
            QTest::qWait(5);
    }
    return o;
}

} // namespace

class TransportTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void remoteNamesParseAndAMalformedOneIsItsOwnFailure_data();
    void remoteNamesParseAndAMalformedOneIsItsOwnFailure();
    void everyByteValueCrossesUnchangedBothWays_data();
    void everyByteValueCrossesUnchangedBothWays();
    void speedReachesTheDevice();
    void aServerKilledMidReplyIsOneLostLineWithItsBytesStillReadable();
    void aPortNobodyListensOnIsRefused();
    void anUnknownHostIsNamedInTheFailure();
    void silentServerTimesOutAndCloseCancels();
    void theModemLinesFollowTheServersNotifications();
    void refusedSettingFailsTheOpen();
    void eachSettingGoesOutAsTheComPortOptionsValue_data();
    void eachSettingGoesOutAsTheComPortOptionsValue();
    void aRefusedOptionFailsTheOpenAtOnce_data();
    void aRefusedOptionFailsTheOpenAtOnce();
    void outputWaitsWhileTheServerSuspendsIt();
    void malformedTelnetNeverReachesTheData();
    void bytesSentWhileTheSettingsAreAnsweredAreKept();
    void pendingOutputIsWhatTheServerHasNotTaken();
};

void TransportTest::remoteNamesParseAndAMalformedOneIsItsOwnFailure_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    const int rfc = int(RemoteName::Kind::Rfc2217);
    const int raw = int(RemoteName::Kind::RawTcp);
    QTest::newRow("rfc2217") << "rfc2217://rig-pi:2217" << true << true << rfc << "rig-pi" << 2217;
    QTest::newRow("socket") << "socket://10.0.0.5:3333" << true << true << raw << "10.0.0.5"
                            << 3333;
    QTest::newRow("any case") << "RFC2217://Rig:1" << true << true << rfc << "Rig" << 1;
    QTest::newRow("ipv6") << "socket://[::1]:4000" << true << true << raw << "::1" << 4000;
    QTest::newRow("no port") << "rfc2217://rig-pi" << true << false << 0 << "" << 0;
    QTest::newRow("port 0") << "rfc2217://rig-pi:0" << true << false << 0 << "" << 0;
    QTest::newRow("port too big") << "socket://rig:65536" << true << false << 0 << "" << 0;
    QTest::newRow("a path after") << "socket://rig:1/x" << true << false << 0 << "" << 0;
    QTest::newRow("options after")
        << "rfc2217://rig:1?logging=debug" << true << false << 0 << "" << 0;
    QTest::newRow("no host") << "socket://:3333" << true << false << 0 << "" << 0;
    QTest::newRow("a device") << "/dev/ttyUSB0" << false << false << 0 << "" << 0;
    QTest::newRow("a bare name") << "ttyS0" << false << false << 0 << "" << 0;
}

void TransportTest::remoteNamesParseAndAMalformedOneIsItsOwnFailure()
{
    QFETCH(QString, name);
    QFETCH(bool, remote);
    QFETCH(bool, valid);
    QCOMPARE(isRemoteName(name), remote);
    const std::optional<RemoteName> parsed = parseRemoteName(name);
    QCOMPARE(parsed.has_value(), valid);
    if (valid) {
        QFETCH(int, kind);
        QFETCH(QString, host);
        QFETCH(int, port);
        QCOMPARE(int(parsed->kind), kind);
        QCOMPARE(parsed->host, host);
        QCOMPARE(int(parsed->port), port);
    } else if (remote) {
        try {
            makeTransport(name);
            QFAIL("a malformed remote name made a transport");
        } catch (const EComError &e) {
            QCOMPARE(e.kind(), LinkFailure::Kind::MalformedName);
            QCOMPARE(e.failure().port, name);
        }
    }
}

void TransportTest::everyByteValueCrossesUnchangedBothWays_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("rfc2217") << "rfc2217";
    QTest::newRow("raw tcp") << "socket";
}

void TransportTest::everyByteValueCrossesUnchangedBothWays()
{
    QFETCH(QString, kind);
    if (Ser2net::program().isEmpty())
        QSKIP("ser2net is not installed");
    PtyPair pty;
    Ser2net server;
    QVERIFY2(server.start(kind, pty.devicePath()), qPrintable(server.errorText()));
    Opened o = openRemote(server.portName());
    QVERIFY2(o.failed->isEmpty(), o.failed->isEmpty() ? "" : qPrintable(message(*o.failed)));
    QVERIFY(o.line->isOpen());
    QCOMPARE(o.line->hasSettings(), kind == QLatin1String("rfc2217"));
    QCOMPARE(o.line->readModemLines().has_value(), kind == QLatin1String("rfc2217"));

    const QByteArray out = allBytes() + kTricky;
    o.line->write(out);
    o.line->flush();
    QCOMPARE(pty.read(out.size()).toHex(' '), out.toHex(' '));
    QTRY_COMPARE(o.line->pendingOutput(), 0);

    const QByteArray in = kTricky + allBytes();
    pty.write(in);
    QCOMPARE(readAll(*o.line, in.size()).toHex(' '), in.toHex(' '));
    QTest::qWait(50);
    QCOMPARE(o.line->bytesAvailable(), 0); // nothing added after the last byte either
}

void TransportTest::speedReachesTheDevice()
{
    if (Ser2net::program().isEmpty())
        QSKIP("ser2net is not installed");
    PtyPair pty;
    Ser2net server;
    QVERIFY2(server.start(QStringLiteral("rfc2217"), pty.devicePath()),
             qPrintable(server.errorText()));
    PortSettings settings;
    settings.baudRate = 115200;
    settings.stopBits = QSerialPort::TwoStop;
    settings.flowControl = QSerialPort::SoftwareControl;
    Opened o = openRemote(server.portName(), settings);
    QVERIFY(o.failed->isEmpty());
    QVERIFY(o.line->isOpen());
    // The open finished only once the server had answered every setting: the pty has them now.
    const termios t = pty.lineSettings();
    QCOMPARE(cfgetospeed(&t), speed_t(B115200));
    QVERIFY(t.c_cflag & CSTOPB);
    QVERIFY(t.c_iflag & IXON);
}

void TransportTest::aServerKilledMidReplyIsOneLostLineWithItsBytesStillReadable()
{
    if (Ser2net::program().isEmpty())
        QSKIP("ser2net is not installed");
    PtyPair pty;
    Ser2net server;
    QVERIFY2(server.start(QStringLiteral("rfc2217"), pty.devicePath()),
             qPrintable(server.errorText()));
    Opened o = openRemote(server.portName());
    QVERIFY(o.line->isOpen());
    QSignalSpy lost(o.line.get(), &Transport::lost);
    bool readableWhenLost = false;
    connect(o.line.get(), &Transport::lost, this, [&] { readableWhenLost = o.line->isOpen(); });

    pty.write("OK 1"); // the first half of a reply
    QTRY_COMPARE(o.line->bytesAvailable(), 4);
    server.kill();
    QTRY_COMPARE(lost.count(), 1);
    QVERIFY(readableWhenLost);
    QCOMPARE(message(lost),
             QStringLiteral("Связь с портом %1 потеряна (сервер закрыл соединение), порт закрыт")
                 .arg(server.portName()));
    QVERIFY(!o.line->isOpen());
    QCOMPARE(o.line->pendingOutput(), 0);
    QVERIFY_THROWS_EXCEPTION(EComError, o.line->write("x"));
    QTest::qWait(50);
    QCOMPARE(lost.count(), 1);
    QVERIFY(o.failed->isEmpty());
}

void TransportTest::aPortNobodyListensOnIsRefused()
{
    for (const QString &scheme : {QStringLiteral("rfc2217"), QStringLiteral("socket")}) {
        const QString name =
            QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(Ser2net::freePort());
        Opened o = openRemote(name);
        QCOMPARE(o.failed->count(), 1);
        QVERIFY(!o.line->isOpen());
        QCOMPARE(message(*o.failed),
                 QStringLiteral("Порт %1: подключение отвергнуто (%2 не принимает подключений)")
                     .arg(name, name.section(QStringLiteral("//"), 1)));
    }
}

void TransportTest::anUnknownHostIsNamedInTheFailure()
{
    // .invalid never resolves (RFC 2606).
    const QString name = QStringLiteral("socket://no-such-rig.invalid:3333");
    Opened o = openRemote(name);
    QCOMPARE(o.failed->count(), 1);
    QCOMPARE(message(*o.failed),
             QStringLiteral("Порт %1: узел «no-such-rig.invalid» не найден").arg(name));
}

void TransportTest::silentServerTimesOutAndCloseCancels()
{
    ComPortServer server;
    server.silent();

    // A close while the connect and negotiation are under way ends them at once, without a
    // signal.
    {
        std::unique_ptr<Transport> line = makeTransport(server.portName());
        QSignalSpy opened(line.get(), &Transport::opened);
        QSignalSpy failed(line.get(), &Transport::failed);
        QVERIFY(!line->open({}));
        QTRY_VERIFY(server.connected());
        QElapsedTimer timer;
        timer.start();
        line->close();
        QVERIFY(timer.elapsed() < 50);
        QTRY_VERIFY(!server.connected());
        QTest::qWait(200);
        QVERIFY(opened.isEmpty());
        QVERIFY(failed.isEmpty());
    }

    // A server that negotiates Telnet and then never answers the settings.
    HostileServer mute(HostileServer::Mode::TelnetFirst);
    const QString name = mute.portName(QStringLiteral("rfc2217"));
    QElapsedTimer timer;
    timer.start();
    Opened o = openRemote(name);
    const qint64 took = timer.elapsed();
    QCOMPARE(o.failed->count(), 1);
    QVERIFY(!o.line->isOpen());
    QVERIFY2(took >= TcpTransport::kConnectTimeoutMs - 50 &&
                 took < TcpTransport::kConnectTimeoutMs + 1000,
             qPrintable(QString::number(took)));
    QCOMPARE(message(*o.failed), QStringLiteral("Порт %1: %2 не ответил за 5 с")
                                     .arg(name, name.section(QStringLiteral("//"), 1)));
}

void TransportTest::theModemLinesFollowTheServersNotifications()
{
    ComPortServer server;
    Opened o = openRemote(server.portName());
    QVERIFY(o.line->isOpen());
    QVERIFY(o.line->readModemLines().has_value());
    QCOMPARE(o.line->readModemLines()->cts, false);
    QSignalSpy lines(o.line.get(), &Transport::modemLinesChanged);
    // CTS on (with its delta bit), then DSR on as well, then both off; a NOTIFY-LINESTATE between
    // changes nothing.
    server.send(TelnetCodec::comPortCommand(107, QByteArray("\x11", 1)));
    QTRY_COMPARE(lines.count(), 1);
    QCOMPARE(lines.at(0), (QVariantList{true, false}));
    server.send(TelnetCodec::comPortCommand(106, QByteArray("\x60", 1)) +
                TelnetCodec::comPortCommand(107, QByteArray("\x32", 1)));
    QTRY_COMPARE(lines.count(), 2);
    QCOMPARE(lines.at(1), (QVariantList{true, true}));
    server.send(TelnetCodec::comPortCommand(107, QByteArray("\x03", 1)));
    QTRY_COMPARE(lines.count(), 3);
    QCOMPARE(lines.at(2), (QVariantList{false, false}));
    o.line->close();
    QVERIFY(!o.line->readModemLines());
}

void TransportTest::refusedSettingFailsTheOpen()
{
    ComPortServer server;
    // The answer holds the speed the server keeps, four bytes with the highest first: 0x2580 is
    // 9600. It differs from the 57600 asked for, and that fails the open.
    server.answer(rfc2217::kSetBaudRate, QByteArray::fromHex("00002580")); // stays at 9600
    PortSettings settings;
    settings.baudRate = 57600;
    Opened o = openRemote(server.portName(), settings);
    QCOMPARE(o.failed->count(), 1);
    QVERIFY(!o.line->isOpen());
    QCOMPARE(message(*o.failed),
             QStringLiteral("Порт %1: сервер не принял настройку (скорость 57600 бит/с)")
                 .arg(server.portName()));

    ComPortServer parity;
    parity.answer(rfc2217::kSetParity, QByteArray(1, char(rfc2217::kParityNone)));
    // Back to the defaults, so that the 57600 of the first half does not fail this open as well.
    settings = {};
    settings.parity = QSerialPort::EvenParity;
    o = openRemote(parity.portName(), settings);
    QCOMPARE(o.failed->count(), 1);
    QVERIFY(message(*o.failed).endsWith(QStringLiteral("(чётность: Чёт)")));
}

void TransportTest::eachSettingGoesOutAsTheComPortOptionsValue_data()
{
    QTest::addColumn<PortSettings>("settings");
    // SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE and SET-CONTROL, as the com port
    // option codes them: parity 1 none, 2 odd, 3 even, 4 mark, 5 space; stop size 1 one, 2 two,
    // 3 one and a half; control 1 none, 2 XON/XOFF, 3 hardware.
    QTest::addColumn<QByteArray>("values");
    auto settings = [](qint32 baud, QSerialPort::DataBits data, QSerialPort::Parity parity,
                       QSerialPort::StopBits stop, QSerialPort::FlowControl flow) {
        PortSettings s;
        s.baudRate = baud;
        s.dataBits = data;
        s.parity = parity;
        s.stopBits = stop;
        s.flowControl = flow;
        return s;
    };
    QTest::newRow("9600 8N1") << settings(9600, QSerialPort::Data8, QSerialPort::NoParity,
                                          QSerialPort::OneStop, QSerialPort::NoFlowControl)
                              << QByteArray::fromHex("00002580 08 01 01 01");
    QTest::newRow("even parity, 7 data bits")
        << settings(9600, QSerialPort::Data7, QSerialPort::EvenParity, QSerialPort::OneStop,
                    QSerialPort::NoFlowControl)
        << QByteArray::fromHex("00002580 07 03 01 01");
    QTest::newRow("odd parity, two stop bits, XON/XOFF")
        << settings(19200, QSerialPort::Data8, QSerialPort::OddParity, QSerialPort::TwoStop,
                    QSerialPort::SoftwareControl)
        << QByteArray::fromHex("00004B00 08 02 02 02");
    QTest::newRow("mark parity, 1.5 stop bits, RTS/CTS")
        << settings(57600, QSerialPort::Data6, QSerialPort::MarkParity, QSerialPort::OneAndHalfStop,
                    QSerialPort::HardwareControl)
        << QByteArray::fromHex("0000E100 06 04 03 03");
    QTest::newRow("space parity, 5 data bits, 115200")
        << settings(115200, QSerialPort::Data5, QSerialPort::SpaceParity, QSerialPort::OneStop,
                    QSerialPort::NoFlowControl)
        << QByteArray::fromHex("0001C200 05 05 01 01");
}

// What the client sends at the open, as the server recorded it: its options asked for once, each
// setting in the com port option's order and coding, then the modem lines the lamps show (CTS and
// DSR with their change bits).
void TransportTest::eachSettingGoesOutAsTheComPortOptionsValue()
{
    QFETCH(PortSettings, settings);
    QFETCH(QByteArray, values);
    ComPortServer server;
    Opened o = openRemote(server.portName(), settings);
    QVERIFY2(o.failed->isEmpty(), o.failed->isEmpty() ? "" : qPrintable(message(*o.failed)));
    QVERIFY(o.line->isOpen());
    using Command = ComPortServer::Command;
    const std::vector<Command> expected = {
        {1, values.mid(0, 4)}, {2, values.mid(4, 1)}, {3, values.mid(5, 1)},
        {4, values.mid(6, 1)}, {5, values.mid(7, 1)}, {11, QByteArray("\x33")},
    };
    QTRY_COMPARE(server.commands().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QCOMPARE(server.commands()[i].command, expected[i].command);
        QCOMPARE(server.commands()[i].value.toHex(' '), expected[i].value.toHex(' '));
    }
    // WILL BINARY, DO BINARY, WILL SUPPRESS-GO-AHEAD, DO SUPPRESS-GO-AHEAD, WILL COM-PORT-OPTION;
    // the server's own offers of the same were agreement, owed no answer.
    QCOMPARE(server.negotiation().toHex(' '),
             QByteArray("ff fb 00 ff fd 00 ff fb 03 ff fd 03 ff fb 2c"));
}

void TransportTest::aRefusedOptionFailsTheOpenAtOnce_data()
{
    QTest::addColumn<int>("option");
    QTest::addColumn<LinkFailure::Kind>("kind");
    QTest::newRow("com port option")
        << int(telnet::kComPort) << LinkFailure::Kind::NotComPortServer;
    QTest::newRow("binary") << int(telnet::kBinary) << LinkFailure::Kind::NoBinary;
}

// A refusal is an answer: the open fails on it, not on the connect time-out.
void TransportTest::aRefusedOptionFailsTheOpenAtOnce()
{
    QFETCH(int, option);
    QFETCH(LinkFailure::Kind, kind);
    ComPortServer server;
    server.refuse(quint8(option));
    QElapsedTimer timer;
    timer.start();
    Opened o = openRemote(server.portName());
    const qint64 took = timer.elapsed();
    QCOMPARE(o.failed->count(), 1);
    QVERIFY(!o.line->isOpen());
    QVERIFY2(took < TcpTransport::kConnectTimeoutMs / 2, qPrintable(QString::number(took)));
    const LinkFailure failure = o.failed->at(0).at(0).value<LinkFailure>();
    QCOMPARE(failure.kind, kind);
    QCOMPARE(failure.port, server.portName());
    QVERIFY(server.commands().empty()); // no setting was asked of a server that refused
}

// FLOWCONTROL-SUSPEND holds the output on this side: nothing reaches the server, and what waits
// counts as pending (the held-line rule sees it), until FLOWCONTROL-RESUME.
void TransportTest::outputWaitsWhileTheServerSuspendsIt()
{
    ComPortServer server;
    Opened o = openRemote(server.portName());
    QVERIFY(o.line->isOpen());
    // The data after the command shows the command has been taken.
    server.send(TelnetCodec::comPortCommand(108, {}) + "s");
    QCOMPARE(readAll(*o.line, 1), QByteArray("s"));
    o.line->write("held");
    o.line->flush();
    QTest::qWait(200);
    QCOMPARE(server.data(), QByteArray());
    QCOMPARE(o.line->pendingOutput(), 4);

    server.send(TelnetCodec::comPortCommand(109, {}));
    QTRY_COMPARE(server.data(), QByteArray("held"));
    QTRY_COMPARE(o.line->pendingOutput(), 0);
}

void TransportTest::malformedTelnetNeverReachesTheData()
{
    ComPortServer server;
    Opened o = openRemote(server.portName());
    QVERIFY(o.line->isOpen());
    QSignalSpy lines(o.line.get(), &Transport::modemLinesChanged);
    const QByteArray asked = server.negotiation();
    QByteArray wire = "A";
    wire += QByteArray::fromHex("FFFA2C6B");     // a modem state cut off by a command
    wire += QByteArray::fromHex("FFFB01");       // an option nobody asked for
    wire += QByteArray::fromHex("FFFB00FFFD03"); // offers of what is on already
    wire += "B";
    wire += QByteArray::fromHex("FFFA2C65"); // a megabyte without IAC SE
    wire += QByteArray(1 << 20, 'x');
    wire += QByteArray::fromHex("FFF0");
    wire += "C";
    server.send(wire);
    QCOMPARE(readAll(*o.line, 3), QByteArray("ABC"));
    QTest::qWait(50);
    QCOMPARE(o.line->bytesAvailable(), 0);
    QVERIFY(lines.isEmpty());
    QVERIFY(o.line->isOpen());
    // The unknown option was refused (DONT ECHO); what is on already was not answered again.
    o.line->write("\xFF");
    QTRY_COMPARE(server.data(), QByteArray("\xFF"));
    QCOMPARE(server.negotiation().mid(asked.size()).toHex(' '), QByteArray("ff fe 01"));
}

void TransportTest::bytesSentWhileTheSettingsAreAnsweredAreKept()
{
    ComPortServer server;
    // FFFF on the wire is one FF of data while 0D00 stays as it is: six bytes sent, five expected.
    server.hello(QByteArray::fromHex("FFFF0D00") + "OK");
    std::unique_ptr<Transport> line = makeTransport(server.portName());
    QByteArray readAtOpen;
    // Connected before the open, and appending, since the bytes may come in several pieces and as
    // early as the opening itself.
    connect(line.get(), &Transport::readyRead, this, [&] {
        QByteArray part(line->bytesAvailable(), Qt::Uninitialized);
        part.truncate(line->read(part.data(), part.size()));
        readAtOpen += part;
    });
    QSignalSpy opened(line.get(), &Transport::opened);
    QVERIFY(!line->open({}));
    QTRY_COMPARE(opened.count(), 1);
    QTRY_COMPARE(readAtOpen, QByteArray::fromHex("FF0D00") + "OK");
}

// The held-line rule counts time without progress: on a socket, progress is the server taking
// the bytes. A server that reads nothing holds them; what the kernel holds cannot be taken back.
void TransportTest::pendingOutputIsWhatTheServerHasNotTaken()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString name = QStringLiteral("socket://127.0.0.1:%1").arg(server.serverPort());
    Opened o = openRemote(name);
    QVERIFY(o.line->isOpen());
    QTRY_VERIFY(server.hasPendingConnections());
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    peer->setReadBufferSize(4096); // it reads no more until the test takes what it holds

    const qint64 size = 32 << 20; // more than the kernel buffers of both ends hold
    o.line->write(QByteArray(size, 'x'));
    o.line->flush();
    // The kernel buffers fill for a while; then next to nothing moves while the server takes
    // nothing.
    qint64 held = -1;
    // Two equal readings 100 ms apart mean that the buffers are full. Starting from -1 forces at
    // least one reading, and 40 passes limit the wait to about 4 s.
    for (int i = 0; i < 40 && held != o.line->pendingOutput(); ++i) {
        held = o.line->pendingOutput();
        QTest::qWait(100);
    }
    QVERIFY2(held > 0 && held <= size, qPrintable(QString::number(held)));
    QTest::qWait(200);
    QVERIFY(o.line->pendingOutput() > held - 64 * 1024); // a window probe at most

    held = o.line->pendingOutput();
    // discardOutput drops what has not reached the kernel and returns what still has to go out, so
    // the result must lie between zero and the amount held.
    const qint64 kept = o.line->discardOutput();
    QVERIFY2(kept > 0 && kept < held, qPrintable(QStringLiteral("%1 of %2").arg(kept).arg(held)));
    qint64 received = 0;
    QElapsedTimer timer;
    timer.start();
    // Both ends have to run dry: output the line no longer holds may still wait in the peer. Each
    // readAll empties the peer's 4096-byte buffer and so lets it take more.
    while ((o.line->pendingOutput() > 0 || peer->bytesAvailable() > 0) && timer.elapsed() < 5000) {
        QTest::qWait(1);
        received += peer->readAll().size();
    }
    QCOMPARE(o.line->pendingOutput(), 0);
    // What went out is what was not held, and of what was held, what the kernel kept.
    QCOMPARE(received, size - held + kept);
}

// Sockets need an event loop but no window, so a QCoreApplication will do.
QTEST_GUILESS_MAIN(TransportTest)
#include "transport_test.moc"
