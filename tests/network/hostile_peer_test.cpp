#include "HostileServer.h"
#include "Main/PortMessages.h"
#include "PtyPair.h"
#include "Ser2net.h"
#include "network/Rfc2217Transport.h"
#include "serial/Transport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace serial;
using network::Rfc2217Transport;
using network::TcpTransport;
using Mode = HostileServer::Mode;
using Kind = LinkFailure::Kind;

namespace {

// A port across the network against a server that is the wrong kind for its name, or that
// misbehaves: what the port says, how soon, and what the far end got meanwhile.
struct Watched
{
    std::unique_ptr<Transport> line;
    std::unique_ptr<QSignalSpy> opened;
    std::unique_ptr<QSignalSpy> failed;
    std::unique_ptr<QSignalSpy> lost;
    QElapsedTimer clock;
    qint64 delivered = 0; // data bytes read from the port

    explicit Watched(const QString &name)
    {
        line = makeTransport(name);
        opened = std::make_unique<QSignalSpy>(line.get(), &Transport::opened);
        failed = std::make_unique<QSignalSpy>(line.get(), &Transport::failed);
        lost = std::make_unique<QSignalSpy>(line.get(), &Transport::lost);
        QObject::connect(line.get(), &Transport::readyRead, line.get(), [this] {
            char buffer[65536];
            while (line->bytesAvailable() > 0)
                delivered += line->read(buffer, sizeof buffer);
        });
        clock.start();
        line->open({});
    }
    // The first failure, whether the open failed or the open line did.
    std::optional<LinkFailure> failure() const
    {
        if (!failed->isEmpty())
            return failed->at(0).at(0).value<LinkFailure>();
        if (!lost->isEmpty())
            return lost->at(0).at(0).value<LinkFailure>();
        return std::nullopt;
    }
    // Waits for the first failure; the time it came after the open began, or -1.
    qint64 waitForFailure(int timeoutMs = 8000)
    {
        while (!failure() && clock.elapsed() < timeoutMs)
            QTest::qWait(2);
        return failure() ? clock.elapsed() : -1;
    }
};

QString rfc2217Name(const QString &name)
{
    return QString(name).replace(QStringLiteral("socket://"), QStringLiteral("rfc2217://"));
}

QString socketName(const QString &name)
{
    return QString(name).replace(QStringLiteral("rfc2217://"), QStringLiteral("socket://"));
}

} // namespace

class HostilePeerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aRawPortNamedRfc2217GetsNoByte_data();
    void aRawPortNamedRfc2217GetsNoByte();
    void aRawPortWhoseDeviceSpeaksFirstOpensWithItsBytes();
    void anRfc2217PortNamedSocketFails_data();
    void anRfc2217PortNamedSocketFails();
    void aServerThatNegotiatesWithoutEndFailsSoon_data();
    void aServerThatNegotiatesWithoutEndFailsSoon();
    void aChangeOnceOpenFailsTheLine_data();
    void aChangeOnceOpenFailsTheLine();
    void aModemStateFloodIsToldAtMostOncePerInterval();
    void aCloseAgainstAFloodTakesWhatHasArrivedAndStops_data();
    void aCloseAgainstAFloodTakesWhatHasArrivedAndStops();
    void anRfc2217OpenCostsAboutWhatARawOneDoes();
};

// A raw TCP port typed with rfc2217://: the device behind it gets nothing, whether it stays
// silent (ser2net's raw accepter on a pty) or speaks first.
void HostilePeerTest::aRawPortNamedRfc2217GetsNoByte_data()
{
    QTest::addColumn<bool>("speaksFirst");
    QTest::newRow("ser2net raw port, silent device") << false;
    QTest::newRow("a device that speaks first") << true;
}

void HostilePeerTest::aRawPortNamedRfc2217GetsNoByte()
{
    QFETCH(bool, speaksFirst);
    PtyPair pty;
    Ser2net ser2net;
    std::unique_ptr<HostileServer> device;
    QString name;
    if (speaksFirst) {
        device = std::make_unique<HostileServer>(Mode::DataFirst);
        name = device->portName(QStringLiteral("rfc2217"));
    } else {
        if (Ser2net::program().isEmpty())
            QSKIP("ser2net is not installed");
        QVERIFY2(ser2net.start(QStringLiteral("socket"), pty.devicePath()),
                 qPrintable(ser2net.errorText()));
        name = rfc2217Name(ser2net.portName());
    }
    Watched w(name);
    const qint64 took = w.waitForFailure();
    QVERIFY(w.opened->isEmpty());
    QCOMPARE(w.failed->count(), 1);
    QCOMPARE(int(w.failure()->kind), int(Kind::NotComPortServer));
    QCOMPARE(portMessage(*w.failure()),
             QStringLiteral("Порт %1: сервер не управляет портом (нет RFC 2217); для простого "
                            "TCP-порта введите socket://")
                 .arg(name));
    // Data at once; silence only after the short wait, well before the open's time-out.
    if (speaksFirst)
        QVERIFY2(took < 500, qPrintable(QString::number(took)));
    else
        QVERIFY2(took >= TcpTransport::kGreetingWaitMs - 50 &&
                     took < TcpTransport::kGreetingWaitMs + 500,
                 qPrintable(QString::number(took)));
    if (speaksFirst) {
        QTest::qWait(100);
        QCOMPARE(device->received().toHex(' '), QByteArray());
    } else {
        QCOMPARE(pty.read(1, 300).toHex(' '), QByteArray());
    }
    QCOMPARE(w.delivered, 0);
}

// A raw port whose device speaks first opens on its bytes, without waiting out the quiet, and
// they are the first bytes read.
void HostilePeerTest::aRawPortWhoseDeviceSpeaksFirstOpensWithItsBytes()
{
    HostileServer device{Mode::DataFirst};
    Watched w(device.portName(QStringLiteral("socket")));
    QTRY_COMPARE(w.opened->count(), 1);
    QTRY_COMPARE(w.delivered, 4);
    QVERIFY(w.line->isOpen());
    QVERIFY(!w.failure());
    QCOMPARE(device.received(), QByteArray());
}

// An RFC 2217 port typed with socket://: its negotiation is not the device's reply, and the port
// says which name to type.
void HostilePeerTest::anRfc2217PortNamedSocketFails_data()
{
    QTest::addColumn<bool>("ser2net");
    QTest::newRow("ser2net's RFC 2217 accepter") << true;
    QTest::newRow("a server of the test's own") << false;
}

void HostilePeerTest::anRfc2217PortNamedSocketFails()
{
    QFETCH(bool, ser2net);
    PtyPair pty;
    Ser2net server;
    std::unique_ptr<HostileServer> own;
    QString name;
    if (ser2net) {
        if (Ser2net::program().isEmpty())
            QSKIP("ser2net is not installed");
        QVERIFY2(server.start(QStringLiteral("rfc2217"), pty.devicePath()),
                 qPrintable(server.errorText()));
        name = socketName(server.portName());
    } else {
        own = std::make_unique<HostileServer>(Mode::TelnetFirst);
        name = own->portName(QStringLiteral("socket"));
    }
    Watched w(name);
    QVERIFY(w.waitForFailure(3000) >= 0);
    QCOMPARE(int(w.failure()->kind), int(Kind::SpeaksRfc2217));
    QCOMPARE(portMessage(*w.failure()),
             QStringLiteral("Порт %1: сервер управляет портом по Telnet (RFC 2217); для такого "
                            "порта введите rfc2217://")
                 .arg(name));
    QTest::qWait(100);
    QCOMPARE(w.failed->count() + w.lost->count(), 1);
    QVERIFY(!w.line->isOpen());
    QCOMPARE(w.delivered, 0);
    if (ser2net)
        QCOMPARE(pty.read(1, 200).toHex(' '), QByteArray());
    else
        QCOMPARE(own->received().toHex(' '), QByteArray());
}

// Offers of an option the port refuses, again and again: the port answers at most once and fails
// the open at once, whether the server reads or not; what it wrote stays a handful of bytes. (The
// close that follows at once, with the flood unread, resets the connection, and the kernel may
// send the reset ahead of the last answer, which is then lost: the server may see none.)
void HostilePeerTest::aServerThatNegotiatesWithoutEndFailsSoon_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("never reading") << int(Mode::OfferForEver);
    QTest::newRow("reading") << int(Mode::OfferForEverReading);
}

void HostilePeerTest::aServerThatNegotiatesWithoutEndFailsSoon()
{
    QFETCH(int, mode);
    HostileServer server{Mode(mode)};
    const QString name = server.portName(QStringLiteral("rfc2217"));
    Watched w(name);
    const qint64 took = w.waitForFailure();
    QVERIFY2(took >= 0 && took < 1000, qPrintable(QString::number(took)));
    QCOMPARE(w.failed->count(), 1);
    QCOMPARE(portMessage(*w.failure()),
             QStringLiteral("Порт %1: сервер без конца повторяет согласование Telnet, порт закрыт")
                 .arg(name));
    if (Mode(mode) == Mode::OfferForEverReading) {
        QTRY_VERIFY(!server.connected());
        const QByteArray got = server.received();
        QVERIFY2(got.count(QByteArray::fromHex("FFFE01")) <= 1, got.toHex(' ').constData());
        QVERIFY2(got.size() < 200, qPrintable(QString::number(got.size())));
    }
}

// Once the port is open, a server that takes BINARY back or answers a setting anew with another
// value fails the line: its bytes can no longer be trusted to be the device's.
void HostilePeerTest::aChangeOnceOpenFailsTheLine_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("message");
    QTest::newRow("BINARY withdrawn") << int(Mode::BinaryWithdrawn)
                                      << "Порт %1: сервер перестал передавать байты без "
                                         "изменений (Telnet BINARY), порт закрыт";
    QTest::newRow("speed answered anew") << int(Mode::SettingChanged)
                                         << "Порт %1: сервер сменил настройку после открытия "
                                            "(скорость 300 бит/с), порт закрыт";
    QTest::newRow("offers without end, reading nothing")
        << int(Mode::OffersOnceOpen)
        << "Порт %1: сервер без конца повторяет согласование Telnet, порт закрыт";
}

void HostilePeerTest::aChangeOnceOpenFailsTheLine()
{
    QFETCH(int, mode);
    QFETCH(QString, message);
    HostileServer server{Mode(mode)};
    const QString name = server.portName(QStringLiteral("rfc2217"));
    Watched w(name);
    QTRY_COMPARE(w.opened->count(), 1);
    QVERIFY(w.waitForFailure(3000) >= 0);
    QCOMPARE(w.lost->count(), 1);
    QCOMPARE(portMessage(*w.failure()), message.arg(name));
    QVERIFY(!w.line->isOpen());
    QVERIFY(w.failed->isEmpty());
}

// A server that sends modem state notifications as fast as it can: the open finishes at once,
// and the lines are told at most once per interval, the last state in the end.
void HostilePeerTest::aModemStateFloodIsToldAtMostOncePerInterval()
{
    HostileServer server{Mode::ModemFlood};
    Watched w(server.portName(QStringLiteral("rfc2217")));
    QTRY_COMPARE(w.opened->count(), 1);
    QVERIFY2(w.clock.elapsed() < 500, qPrintable(QString::number(w.clock.elapsed())));
    QSignalSpy lines(w.line.get(), &Transport::modemLinesChanged);
    QTRY_VERIFY(server.misbehaving());
    QElapsedTimer flood;
    flood.start();
    QTest::qWait(500);
    const qint64 span = flood.elapsed();
    // A coarse timer may end up to 5 % early.
    QVERIFY2(lines.count() > 0 &&
                 lines.count() <= span * 21 / (20 * Rfc2217Transport::kModemLinesMs) + 2,
             qPrintable(QStringLiteral("%1 in %2 ms").arg(lines.count()).arg(span)));
    QVERIFY(w.line->isOpen());
}

// While the server floods, a close reads what has arrived and ends at once. The bound leaves room
// for a loaded machine; a close that read until the flood paused takes seconds.
void HostilePeerTest::aCloseAgainstAFloodTakesWhatHasArrivedAndStops_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("scheme");
    QTest::newRow("raw tcp") << int(Mode::Flood) << "socket";
    QTest::newRow("rfc2217") << int(Mode::ComPortFlood) << "rfc2217";
}

void HostilePeerTest::aCloseAgainstAFloodTakesWhatHasArrivedAndStops()
{
    QFETCH(int, mode);
    QFETCH(QString, scheme);
    HostileServer server{Mode(mode)};
    Watched w(server.portName(scheme));
    QTRY_COMPARE(w.opened->count(), 1);
    QTRY_VERIFY(w.delivered > (1 << 20));
    QTest::qWait(100);
    QElapsedTimer clock;
    clock.start();
    w.line->takeInput();
    w.line->close();
    const qint64 took = clock.elapsed();
    QVERIFY2(took < 500, qPrintable(QString::number(took)));
    QVERIFY(!w.line->isOpen());
}

// ser2net answers the settings in two writes: the second must not wait for a delayed
// acknowledgement of the first. Medians of a few opens of each kind, on two ptys.
void HostilePeerTest::anRfc2217OpenCostsAboutWhatARawOneDoes()
{
    if (Ser2net::program().isEmpty())
        QSKIP("ser2net is not installed");
    const auto medianOpen = [](const QString &kind) -> qint64 {
        PtyPair pty;
        Ser2net server;
        if (!server.start(kind, pty.devicePath()))
            return -1;
        std::vector<qint64> times;
        for (int i = 0; i < 5; ++i) {
            Watched w(server.portName());
            while (w.opened->isEmpty() && !w.failure() && w.clock.elapsed() < 5000)
                QTest::qWait(0);
            if (w.opened->isEmpty())
                return -1;
            times.push_back(w.clock.elapsed());
            w.line->close();
            QTest::qWait(150); // ser2net lets the device go
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    const qint64 raw = medianOpen(QStringLiteral("socket"));
    const qint64 rfc2217 = medianOpen(QStringLiteral("rfc2217"));
    QVERIFY(raw >= 0 && rfc2217 >= 0);
    // The delayed acknowledgement alone is 40 ms.
    QVERIFY2(rfc2217 <= raw + 20, qPrintable(QStringLiteral("%1 vs %2 ms").arg(rfc2217).arg(raw)));
}

QTEST_GUILESS_MAIN(HostilePeerTest)
#include "hostile_peer_test.moc"
