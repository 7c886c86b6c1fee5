#include "HeldLine.h"
#include "PtyPair.h"
#include "serial/ActivityLamp.h"
#include "serial/ComPort.h"
#include "serial/LocalTransport.h"
#include "serial/PortList.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMetaEnum>
#include <QSerialPortInfo>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace serial;

Q_DECLARE_METATYPE(serial::PortSettings)

namespace {

const QString kClosed = QStringLiteral("ClosedPort");
const QString kOpen = QStringLiteral("OpenPort");
const QString kTimeout = QStringLiteral("Timeout");

QByteArray byteOf(int value)
{
    return QByteArray(1, static_cast<char>(value));
}

template<typename F> std::optional<EComError> comErrorOf(F &&f)
{
    try {
        f();
    } catch (const EComError &e) {
        return e;
    }
    return std::nullopt;
}

// The kind of a failure by its name, which a failed comparison shows.
QString kindOf(const LinkFailure &failure)
{
    return QString::fromLatin1(
        QMetaEnum::fromType<LinkFailure::Kind>().valueToKey(int(failure.kind)));
}

QString kindOf(const QSignalSpy &spy)
{
    return kindOf(spy.first().first().value<LinkFailure>());
}

template<typename F> QString messageOf(F &&f)
{
    const std::optional<EComError> error = comErrorOf(f);
    return error ? kindOf(error->failure()) : QStringLiteral("<no error>");
}

// Runs the event loop for a span of time that the test itself chooses (a time-out to expire, a
// lamp to stay lit), not to wait for the program.
void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

void openOn(ComPort &port, const PtyPair &pty)
{
    port.setDeviceName(pty.slavePath());
    port.setActive(true);
}

// XOFF: the device holds the line off. Qt sets IXANY, so any byte after it would let the line go
// again; a marker byte goes before it, in the same write, which the line discipline takes in one
// pass: once the marker is in, so is the XOFF.
void holdLine(PtyPair &pty, ComPort &port)
{
    pty.write("m\x13");
    QTRY_COMPARE(port.inputCount(), 1);
    QCOMPARE(port.readBytes(1), QByteArray("m"));
}

PortSettings softwareFlowControl()
{
    PortSettings settings;
    settings.flowControl = QSerialPort::SoftwareControl;
    return settings;
}

// A port whose modem lines the test sets: a pty has none.
class PortWithModemLines : public ComPort
{
public:
    std::optional<ModemLines> lines = ModemLines{};

protected:
    std::optional<ModemLines> readModemLines() override { return lines; }
};

} // namespace

class SerialTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aPortNameBecomesTheDevicePathToOpen_data();
    void aPortNameBecomesTheDevicePathToOpen();
    void prefixedNameOpensTheSamePort();
    void settingsTakeEffectAtNextOpen_data();
    void settingsTakeEffectAtNextOpen();
    void aSpeedOutsideTheTableOpens();
    void openAndCloseAreAnnouncedOnceAndRepeatsDoNothing();
    void nothingTicksWhileOpenOnALineWithoutModemLines();
    void modemLinesAreReadAtTheOpenAndFollowed();
    void writesArriveInOrderUntranslated();
    void closedPortRefusesIo();
    void deviceNameIsFixedWhileOpen();
    void aFailedOpenThrowsItsErrnoAndLeavesNothingOpen_data();
    void aFailedOpenThrowsItsErrnoAndLeavesNothingOpen();
    void aPortBehindAPathTooLongForALockNameOpensLocked();
    void receivedBytesAreCountedAndRead();
    void noReceivedByteIsLost();
    void openDiscardsStaleInput();
    void outputTheLineHoldsIsTakenBackAtTheTimeOut();
    void outputThatCannotBeTakenBackIsKeptAndSaidToWait_data();
    void outputThatCannotBeTakenBackIsKeptAndSaidToWait();
    void aWriteWaitsForEarlierOutput_data();
    void aWriteWaitsForEarlierOutput();
    void closingAHeldLineDropsItsOutputAtOnce();
    void vanishedPeerClosesThePortOnce();
    void aHangUpIsALostLineWhateverErrnoSays_data();
    void aHangUpIsALostLineWhateverErrnoSays();
    void aThousandOpensLeaveNoDescriptorBehind();
    void lampAfterglowFollowsTheLastPulse();
    void lampStaysLitWhileBusy();
    void resetDarkensAtOnce();
    void portsAreListedAgainOnlyWhenTheDevicesChange();
    void aPrefetchedListingIsTakenOnce();
    void theSystemsPortListIsItsSerialDevicesByBareName();
};

void SerialTest::aPortNameBecomesTheDevicePathToOpen_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("location");
    QTest::newRow("prefixed, at start-up") << "\\\\.\\ttyUSB0"
                                           << "/dev/ttyUSB0";
    QTest::newRow("bare, on entering the box") << "ttyUSB0"
                                               << "/dev/ttyUSB0";
    QTest::newRow("a Windows name") << "COM3"
                                    << "/dev/COM3";
    QTest::newRow("a Windows name, prefixed") << "\\\\.\\COM3"
                                              << "/dev/COM3";
    QTest::newRow("a typed path") << "/dev/pts/3"
                                  << "/dev/pts/3";
    QTest::newRow("a typed path, prefixed") << "\\\\.\\/tmp/kestrano-device"
                                            << "/tmp/kestrano-device";
    QTest::newRow("a relative path stays one") << "links/dev"
                                               << "links/dev";
    QTest::newRow("the prefix only inside") << "tty\\\\.\\S0"
                                            << "/dev/tty\\\\.\\S0";
    QTest::newRow("no port listed, prefixed") << "\\\\.\\"
                                              << "";
    QTest::newRow("no port listed") << ""
                                    << "";
}

void SerialTest::aPortNameBecomesTheDevicePathToOpen()
{
    QFETCH(QString, name);
    QFETCH(QString, location);
    QCOMPARE(serial::systemLocation(name), location);
}

void SerialTest::prefixedNameOpensTheSamePort()
{
    PtyPair pty;
    ComPort port;
    port.setDeviceName("\\\\.\\" + pty.slavePath());
    port.setActive(true);
    QVERIFY(port.active());
    port.write(byteOf(0x5A));
    QCOMPARE(pty.read(1), QByteArray("\x5A"));
}

void SerialTest::settingsTakeEffectAtNextOpen_data()
{
    QTest::addColumn<PortSettings>("settings");
    QTest::addColumn<speed_t>("speed");
    QTest::addColumn<bool>("twoStopBits");
    QTest::addColumn<bool>("rtsCts");
    QTest::addColumn<bool>("xonXoff");

    PortSettings s;
    QTest::newRow("9600 8N1 by default") << s << speed_t(B9600) << false << false << false;
    s.baudRate = 19200;
    s.stopBits = QSerialPort::TwoStop;
    QTest::newRow("19200, 2 stop bits") << s << speed_t(B19200) << true << false << false;
    s = {};
    s.baudRate = 115200;
    s.flowControl = QSerialPort::HardwareControl;
    QTest::newRow("115200, RTS/CTS") << s << speed_t(B115200) << false << true << false;
    s = {};
    s.flowControl = QSerialPort::SoftwareControl;
    QTest::newRow("XON/XOFF") << s << speed_t(B9600) << false << false << true;
}

void SerialTest::settingsTakeEffectAtNextOpen()
{
    QFETCH(PortSettings, settings);
    QFETCH(speed_t, speed);
    QFETCH(bool, twoStopBits);
    QFETCH(bool, rtsCts);
    QFETCH(bool, xonXoff);

    PtyPair pty;
    ComPort port;
    QCOMPARE(port.settings(), PortSettings());
    openOn(port, pty);
    port.setSettings(settings);
    const termios before = pty.lineSettings();
    QCOMPARE(cfgetospeed(&before), speed_t(B9600)); // the open line keeps its settings

    port.setActive(false);
    port.setActive(true);
    const termios line = pty.lineSettings();
    QCOMPARE(cfgetospeed(&line), speed);
    QCOMPARE(cfgetispeed(&line), speed);
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QVERIFY(!(line.c_cflag & PARENB));
    QCOMPARE(bool(line.c_cflag & CSTOPB), twoStopBits);
    QCOMPARE(bool(line.c_cflag & CRTSCTS), rtsCts);
    QCOMPARE(bool(line.c_iflag & IXON), xonXoff);
    QCOMPARE(bool(line.c_iflag & IXOFF), xonXoff);
}

// A speed outside the termios table is held by the tty as a number of its own: the read back
// finds it taken.
void SerialTest::aSpeedOutsideTheTableOpens()
{
    PtyPair pty;
    ComPort port;
    PortSettings settings;
    settings.baudRate = 12345;
    port.setSettings(settings);
    openOn(port, pty);
    QVERIFY(port.active());
    port.write(byteOf(0x5A));
    QCOMPARE(pty.read(1), QByteArray("\x5A"));
}

void SerialTest::openAndCloseAreAnnouncedOnceAndRepeatsDoNothing()
{
    PtyPair pty;
    ComPort port;
    QSignalSpy opened(&port, &ComPort::afterOpen);
    QSignalSpy closed(&port, &ComPort::afterClose);
    QSignalSpy lines(&port, &ComPort::modemLinesChanged);

    openOn(port, pty);
    QVERIFY(port.active());
    QCOMPARE(opened.count(), 1);
    port.setActive(true);
    QCOMPARE(opened.count(), 1);

    // A pty has no modem lines: not an error, both read false and nothing is announced.
    QVERIFY(!port.hasModemLines());
    QVERIFY(!port.cts() && !port.dsr());
    port.write(byteOf(0x01));
    QCOMPARE(pty.read(1), QByteArray("\x01"));
    QCOMPARE(lines.count(), 0);

    port.setActive(false);
    QVERIFY(!port.active());
    QCOMPARE(closed.count(), 1);
    port.setActive(false);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(opened.count(), 1);
}

void SerialTest::modemLinesAreReadAtTheOpenAndFollowed()
{
    PtyPair pty;
    PortWithModemLines port;
    port.lines = ComPort::ModemLines{true, false};
    QStringList events;
    connect(&port, &ComPort::modemLinesChanged, this, [&](bool cts, bool dsr) {
        events << QStringLiteral("CTS %1 DSR %2").arg(int(cts)).arg(int(dsr));
    });
    connect(&port, &ComPort::afterOpen, this, [&] {
        events << QStringLiteral("open, CTS %1 DSR %2").arg(int(port.cts())).arg(int(port.dsr()));
    });
    connect(&port, &ComPort::afterClose, this, [&] { events << QStringLiteral("closed"); });

    openOn(port, pty);
    QCOMPARE(events, QStringList({"CTS 1 DSR 0", "open, CTS 1 DSR 0"}));
    QVERIFY(port.hasModemLines());

    port.lines = ComPort::ModemLines{true, true}; // the device switched DSR on
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 3, 4 * ComPort::kModemPollMs);
    QCOMPARE(events.last(), QStringLiteral("CTS 1 DSR 1"));

    port.setActive(false);
    QCOMPARE(events.mid(3), QStringList({"CTS 0 DSR 0", "closed"}));
}

void SerialTest::nothingTicksWhileOpenOnALineWithoutModemLines()
{
    PtyPair pty;
    ComPort port;
    openOn(port, pty);
    port.write(byteOf(0x01));
    QCOMPARE(pty.read(1), QByteArray("\x01"));

    // Every timer of the port is its child; counted from the application, a tick is seen
    // whichever of them fires.
    struct TimerEvents : QObject
    {
        const QObject *owner = nullptr;
        int count = 0;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Timer)
                for (const QObject *o = watched; o; o = o->parent())
                    count += o == owner;
            return false;
        }
    } ticks;
    ticks.owner = &port;
    QCoreApplication::instance()->installEventFilter(&ticks);
    runEventLoopFor(2 * ComPort::kModemPollMs + 50);
    QCoreApplication::instance()->removeEventFilter(&ticks);
    QCOMPARE(ticks.count, 0);
    QVERIFY(!port.cts() && !port.dsr());
}

void SerialTest::writesArriveInOrderUntranslated()
{
    PtyPair pty;
    ComPort port;
    openOn(port, pty);
    QSignalSpy written(&port, &ComPort::afterWrite);

    // A register frame, then bytes a cooked line would swallow or translate.
    const QByteArray bytes =
        QByteArray::fromHex("0AC28008C8406F404BA280") + QByteArray::fromHex("000D0A11137FFF");
    port.write(bytes.left(11));
    QCOMPARE(written.count(), 1); // inside the call, before the bytes have gone out
    QCOMPARE(written.last().at(0).toInt(), 11);
    port.write(bytes.mid(11));
    QCOMPARE(written.count(), 2);
    QCOMPARE(written.last().at(0).toInt(), bytes.size() - 11);
    port.write(QByteArray()); // nothing to hand over: no event
    QCOMPARE(written.count(), 2);
    QCOMPARE(pty.read(bytes.size()).toHex(' '), bytes.toHex(' '));
    QTRY_VERIFY(!port.outputPending());

    // More than the driver takes at once: the rest follows from the event loop, in order.
    QByteArray large(256 * 1024, Qt::Uninitialized);
    for (int i = 0; i < large.size(); ++i)
        large[i] = char(i * 13 + i / 241);
    port.write(large);
    QVERIFY(port.outputPending());
    QVERIFY(pty.read(int(large.size()), 10000) == large);
    QTRY_VERIFY(!port.outputPending());
}

void SerialTest::closedPortRefusesIo()
{
    ComPort port;
    QSignalSpy written(&port, &ComPort::afterWrite);
    QSignalSpy closed(&port, &ComPort::afterClose);

    QCOMPARE(messageOf([&] { port.write(byteOf(0x0A)); }), kClosed);
    QCOMPARE(messageOf([&] { port.inputCount(); }), kClosed);
    QCOMPARE(messageOf([&] { port.readBytes(1); }), kClosed);
    QCOMPARE(messageOf([&] { port.readBytes(0); }), kClosed);
    QCOMPARE(comErrorOf([&] { port.write(byteOf(0x0A)); })->failure().errorCode, 0);
    QCOMPARE(written.count(), 0);

    QCOMPARE(messageOf([&] { port.setActive(false); }), QStringLiteral("<no error>"));
    QCOMPARE(closed.count(), 0);
    QVERIFY(!port.outputPending());
}

void SerialTest::deviceNameIsFixedWhileOpen()
{
    PtyPair pty;
    ComPort port;
    openOn(port, pty);

    const QString noError = QStringLiteral("<no error>");
    QCOMPARE(messageOf([&] { port.setDeviceName(pty.slavePath()); }), noError);
    QCOMPARE(messageOf([&] { port.setDeviceName("/dev/ttyUSB7"); }), kOpen);
    QCOMPARE(port.deviceName(), pty.slavePath());

    port.setActive(false);
    port.setDeviceName("\\\\.\\COM3");
    QCOMPARE(port.deviceName(), QStringLiteral("\\\\.\\COM3")); // kept as passed
}

enum class OpenFault {
    InUse,
    Missing,
    NoName,
    NameTooLong,
    Directory,
    NotATerminal,
    RefusedSettings,
    OneAndAHalfStopBits
};
Q_DECLARE_METATYPE(OpenFault)

void SerialTest::aFailedOpenThrowsItsErrnoAndLeavesNothingOpen_data()
{
    QTest::addColumn<OpenFault>("fault");
    QTest::addColumn<int>("code");
    // Another program holds the port's lock: the system's code for a busy device.
    QTest::newRow("in use") << OpenFault::InUse << EBUSY;
    QTest::newRow("missing") << OpenFault::Missing << ENOENT;
    QTest::newRow("no port listed") << OpenFault::NoName << ENOENT;
    QTest::newRow("a name too long for any file") << OpenFault::NameTooLong << ENAMETOOLONG;
    QTest::newRow("a folder") << OpenFault::Directory << EISDIR;
    QTest::newRow("a plain file") << OpenFault::NotATerminal << ENOTTY;
    // Linux forces 8 bits on a pty: the settings step fails after the device itself opened.
    QTest::newRow("settings refused") << OpenFault::RefusedSettings << EINVAL;
    // POSIX has no 1.5 stop bits: refused, not quietly opened with 1.
    QTest::newRow("1.5 stop bits") << OpenFault::OneAndAHalfStopBits << EINVAL;
}

void SerialTest::aFailedOpenThrowsItsErrnoAndLeavesNothingOpen()
{
    QFETCH(OpenFault, fault);
    QFETCH(int, code);

    PtyPair pty;
    ComPort first;
    ComPort port;
    port.setDeviceName(pty.slavePath());
    switch (fault) {
    case OpenFault::InUse:
        openOn(first, pty);
        break;
    case OpenFault::Missing:
        port.setDeviceName(QFileInfo(pty.slavePath()).dir().filePath("no-such-port"));
        break;
    case OpenFault::NoName:
        port.setDeviceName("\\\\.\\");
        break;
    case OpenFault::NameTooLong:
        port.setDeviceName(QString(3000, QLatin1Char('a')));
        break;
    case OpenFault::Directory:
        port.setDeviceName(QFileInfo(pty.slavePath()).path());
        break;
    case OpenFault::NotATerminal: {
        QFile file(QFileInfo(pty.slavePath()).dir().filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        port.setDeviceName(file.fileName());
        break;
    }
    case OpenFault::RefusedSettings: {
        PortSettings settings;
        settings.dataBits = QSerialPort::Data7;
        port.setSettings(settings);
        break;
    }
    case OpenFault::OneAndAHalfStopBits: {
        PortSettings settings;
        settings.stopBits = QSerialPort::OneAndHalfStop;
        port.setSettings(settings);
        break;
    }
    }
    QSignalSpy opened(&port, &ComPort::afterOpen);
    QSignalSpy closed(&port, &ComPort::afterClose);

    const std::optional<EComError> error = comErrorOf([&] { port.setActive(true); });
    QVERIFY(error);
    QCOMPARE(kindOf(error->failure()), QStringLiteral("System"));
    QCOMPARE(error->failure().errorCode, code);
    QVERIFY(!port.active());
    QCOMPARE(opened.count(), 0);
    QCOMPARE(closed.count(), 0);
    QCOMPARE(messageOf([&] { port.inputCount(); }), kClosed);

    // Nothing was left open or locked: the line still opens from scratch.
    first.setActive(false);
    ComPort again;
    openOn(again, pty);
    QVERIFY(again.active());
}

void SerialTest::aPortBehindAPathTooLongForALockNameOpensLocked()
{
    PtyPair pty;
    QTemporaryDir dir;
    // Three folders of 100 characters: the lock file's name, the path with its slashes as
    // underscores, is longer than any file name can be.
    QString path = dir.path();
    for (int level = 0; level < 3; ++level)
        path += QLatin1Char('/') + QString(100, QLatin1Char('a' + level));
    QVERIFY(QDir().mkpath(path));
    path += QStringLiteral("/line");
    QVERIFY(QFile::link(pty.devicePath(), path));

    ComPort port;
    port.setDeviceName(path);
    QCOMPARE(messageOf([&] { port.setActive(true); }), QStringLiteral("<no error>"));
    port.write(byteOf(0x5A));
    QCOMPARE(pty.read(1), QByteArray("\x5A"));

    // Locked all the same: under the device's own name, as anyone else opening it asks.
    ComPort other;
    other.setDeviceName(pty.devicePath());
    QCOMPARE(comErrorOf([&] { other.setActive(true); })->failure().errorCode, EBUSY);
    port.setActive(false);
    other.setActive(true);
    QVERIFY(other.active());
}

void SerialTest::receivedBytesAreCountedAndRead()
{
    PtyPair pty;
    ComPort port;
    openOn(port, pty);
    QSignalSpy received(&port, &ComPort::rxChar);

    const QByteArray reply("AB\r\n\0\x80\xFF", 7);
    pty.write(reply);
    QTRY_COMPARE(port.inputCount(), 7);
    QVERIFY(received.count() >= 1);

    const std::optional<EComError> tooMany = comErrorOf([&] { port.readBytes(8); });
    QVERIFY(tooMany);
    QCOMPARE(kindOf(tooMany->failure()), kTimeout);
    QCOMPARE(port.inputCount(), 7); // a short read consumes nothing
    QCOMPARE(port.readBytes(0), QByteArray());
    QCOMPARE(port.readBytes(3), reply.left(3));
    QCOMPARE(port.readBytes(4), reply.mid(3));
    QCOMPARE(port.inputCount(), 0);
}

void SerialTest::noReceivedByteIsLost()
{
    PtyPair pty;
    ComPort port;
    openOn(port, pty);

    // Far beyond any driver queue: it all has to be kept until the window reads it.
    QByteArray flood(256 * 1024, Qt::Uninitialized);
    for (int i = 0; i < flood.size(); ++i)
        flood[i] = char(i * 7 + i / 251);
    pty.write(flood);
    QTRY_COMPARE_WITH_TIMEOUT(port.inputCount(), int(flood.size()), 10000);
    QVERIFY(port.readBytes(int(flood.size())) == flood);
}

void SerialTest::openDiscardsStaleInput()
{
    PtyPair pty;
    ComPort port;
    pty.write("stale"); // waits in the slave's queue until the port opens
    openOn(port, pty);
    pty.write("new");
    QTRY_COMPARE(port.inputCount(), 3);
    QCOMPARE(port.readBytes(3), QByteArray("new"));

    pty.write("w");
    QTRY_COMPARE(port.inputCount(), 1);
    QCOMPARE(port.readBytes(1), QByteArray("w"));
}

void SerialTest::outputTheLineHoldsIsTakenBackAtTheTimeOut()
{
    PtyPair pty;
    ComPort port;
    port.setSettings(softwareFlowControl());
    openOn(port, pty);
    holdLine(pty, port);
    ActivityLamp tx([&] { return port.outputPending(); });
    QSignalSpy written(&port, &ComPort::afterWrite);
    QSignalSpy failed(&port, &ComPort::writeFailed);
    QSignalSpy held(&port, &ComPort::writeHeld);

    const QByteArray frame = QByteArray::fromHex("0AC28008C8406F404BA280");
    int handedOver = 0;
    QList<qsizetype> takenBack;
    QElapsedTimer sinceWrite;
    sinceWrite.start();
    port.write(
        frame, [&] { ++handedOver; }, [&](qsizetype n) { takenBack << n; });
    tx.pulse();
    QCOMPARE(written.count(), 1); // handed over inside the call, though the line takes nothing
    QCOMPARE(handedOver, 1);
    QVERIFY(port.outputPending());

    // Reported by itself, once the write time-out (100 ms + 10 ms per pending byte) has passed;
    // none of it has gone out, so all of it is taken back.
    QVERIFY(failed.wait(1000));
    const qint64 timeoutMs =
        ComPort::kWriteTimeoutConstantMs + ComPort::kWriteTimeoutPerByteMs * frame.size();
    QVERIFY2(sinceWrite.elapsed() >= timeoutMs - 5 && sinceWrite.elapsed() < timeoutMs + 100,
             qPrintable(QString::number(sinceWrite.elapsed())));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(kindOf(failed), kTimeout);
    QCOMPARE(takenBack, QList<qsizetype>{frame.size()});
    QVERIFY(!port.outputPending());
    QTRY_VERIFY(!tx.isLit());

    // The device lets go: nothing of it follows, ever, and the line works again.
    pty.write("\x11"); // XON
    QCOMPARE(pty.read(1, 300), QByteArray());
    port.write(
        byteOf('C'), [&] { ++handedOver; }, [&](qsizetype n) { takenBack << n; });
    QCOMPARE(pty.read(2, 300), QByteArray("C"));
    runEventLoopFor(2 * timeoutMs);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(held.count(), 0);
    QCOMPARE(handedOver, 2);
    QCOMPARE(takenBack.size(), 1);

    // A new stall is a new report.
    holdLine(pty, port);
    port.write(byteOf('D'));
    QVERIFY(failed.wait(1000));
    QCOMPARE(failed.count(), 2);
}

void SerialTest::outputThatCannotBeTakenBackIsKeptAndSaidToWait_data()
{
    QTest::addColumn<int>("held");      // of the frame's 11 bytes
    QTest::addColumn<bool>("kept");     // the line keeps what it holds, as a socket's kernel does
    QTest::addColumn<bool>("closed");   // closed while held, rather than the line moving again
    QTest::addColumn<int>("takenBack"); // told at the close
    QTest::newRow("part sent, the line moves again") << 6 << false << false << 0;
    QTest::newRow("part sent, closed meanwhile") << 6 << false << true << 6;
    QTest::newRow("all with a socket's kernel, the line moves again") << 11 << true << false << 0;
    QTest::newRow("all with a socket's kernel, closed meanwhile") << 11 << true << true << 0;
}

void SerialTest::outputThatCannotBeTakenBackIsKeptAndSaidToWait()
{
    QFETCH(int, held);
    QFETCH(bool, kept);
    QFETCH(bool, closed);
    QFETCH(int, takenBack);
    PtyPair pty;
    PortOnAHeldLine port;
    openOn(port, pty);
    QVERIFY(port.line);
    port.line->holdOfNextWrite = held;
    port.line->keepsWhatItHolds = kept;
    QSignalSpy failed(&port, &ComPort::writeFailed);
    QSignalSpy waits(&port, &ComPort::writeHeld);

    const QByteArray frame = QByteArray::fromHex("0AC28008C8406F404BA280");
    QList<qsizetype> told;
    port.write(frame, {}, [&](qsizetype n) { told << n; });
    bool secondHandedOver = false;
    port.write(byteOf(0x01), [&] { secondHandedOver = true; }); // waits behind it
    QVERIFY(waits.wait(1000));
    const LinkFailure holding = waits.first().first().value<LinkFailure>();
    QCOMPARE(kindOf(holding), QStringLiteral("LineHeld"));
    QCOMPARE(holding.heldBytes, qint64(held));
    QCOMPARE(holding.writtenBytes, qint64(11));
    QCOMPARE(failed.count(), 1); // for the one behind it, which is not sent
    QCOMPARE(kindOf(failed), kTimeout);
    QVERIFY(port.outputPending());
    QCOMPARE(messageOf([&] { port.write(byteOf(0x02)); }), kTimeout); // refused while held
    runEventLoopFor(3 * ComPort::kWriteTimeoutConstantMs);
    QCOMPARE(waits.count(), 1); // once per stall
    QCOMPARE(told, QList<qsizetype>());

    if (closed) {
        port.setActive(false);
    } else {
        port.line->held = 0; // the line moves: the rest goes out
        QTRY_VERIFY(!port.outputPending());
        port.write(byteOf(0x03));
        QCOMPARE(pty.read(frame.size() + 1, 300).toHex(' '), (frame + byteOf(0x03)).toHex(' '));
    }
    QCOMPARE(told, takenBack ? QList<qsizetype>{takenBack} : QList<qsizetype>());
    QVERIFY(!secondHandedOver);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(waits.count(), 1);
}

void SerialTest::aWriteWaitsForEarlierOutput_data()
{
    QTest::addColumn<bool>("released");
    QTest::newRow("the line moves in time: it follows whole") << true;
    QTest::newRow("the line stays held: it is dropped") << false;
}

void SerialTest::aWriteWaitsForEarlierOutput()
{
    QFETCH(bool, released);
    PtyPair pty;
    ComPort port;
    port.setSettings(softwareFlowControl());
    openOn(port, pty);
    holdLine(pty, port);
    QSignalSpy written(&port, &ComPort::afterWrite);
    QSignalSpy failed(&port, &ComPort::writeFailed);

    const QByteArray first = QByteArray::fromHex("0AC28008C8406F404BA280");
    const QByteArray second = QByteArray::fromHex("022A62");
    qsizetype firstTakenBack = 0;
    port.write(first, {}, [&](qsizetype n) { firstTakenBack += n; });
    bool secondHandedOver = false;
    port.write(second, [&] { secondHandedOver = true; });
    QCOMPARE(written.count(), 1); // the second waits, on a timer: this thread goes on
    QVERIFY(!secondHandedOver);
    // At most one write waits: a third is refused at once, with nothing handed over.
    QCOMPARE(messageOf([&] { port.write(byteOf(0x01)); }), kTimeout);

    if (released) {
        runEventLoopFor(ComPort::kWriteTimeoutConstantMs / 2);
        pty.write("\x11");
        QCOMPARE(pty.read(first.size() + second.size()).toHex(' '), (first + second).toHex(' '));
        QTRY_VERIFY(secondHandedOver);
        QCOMPARE(written.count(), 2);
        QCOMPARE(written.last().first().toInt(), second.size());
        runEventLoopFor(3 * ComPort::kWriteTimeoutConstantMs);
        QCOMPARE(failed.count(), 0);
    } else {
        // Neither is sent: the first is taken back, the second dropped; one report for both.
        QVERIFY(failed.wait(1000));
        QCOMPARE(kindOf(failed), kTimeout);
        QCOMPARE(firstTakenBack, first.size());
        pty.write("\x11");
        QCOMPARE(pty.read(1, 300), QByteArray()); // nothing of either, ever
        QVERIFY(!secondHandedOver);
        QCOMPARE(written.count(), 1);
        QCOMPARE(failed.count(), 1);
    }
    if (released)
        QCOMPARE(firstTakenBack, 0);
    QCOMPARE(pty.readAvailable(), QByteArray());
}

void SerialTest::closingAHeldLineDropsItsOutputAtOnce()
{
    PtyPair pty;
    ComPort port;
    port.setSettings(softwareFlowControl());
    openOn(port, pty);
    holdLine(pty, port);
    QSignalSpy failed(&port, &ComPort::writeFailed);
    bool waitingHandedOver = false;
    qsizetype heldTakenBack = 0;
    qsizetype waitingTakenBack = 0;
    port.write(QByteArray("held"), {}, [&](qsizetype n) { heldTakenBack += n; });
    port.write(
        QByteArray("waiting"), [&] { waitingHandedOver = true; },
        [&](qsizetype n) { waitingTakenBack += n; });

    QElapsedTimer closing;
    closing.start();
    port.setActive(false);
    QVERIFY2(closing.elapsed() < 100, qPrintable(QString::number(closing.elapsed())));
    QVERIFY(!port.outputPending());
    runEventLoopFor(3 * ComPort::kWriteTimeoutConstantMs);
    QCOMPARE(failed.count(), 0); // closed: no stall to report
    QVERIFY(!waitingHandedOver);
    QCOMPARE(heldTakenBack, 4);    // its writer learns that none of it went out
    QCOMPARE(waitingTakenBack, 0); // never handed over: nothing to take back

    openOn(port, pty); // the next open starts on a clean line
    port.write(QByteArray("new"));
    QCOMPARE(pty.read(16, 300), QByteArray("new"));
}

void SerialTest::vanishedPeerClosesThePortOnce()
{
    ComPort port;
    QStringList events;
    connect(&port, &ComPort::afterClose, this, [&] { events << "afterClose"; });
    connect(&port, &ComPort::lineFailed, this, [&](const LinkFailure &failure) {
        events << kindOf(failure) + QLatin1Char(' ') + failure.port;
    });
    QString lostPath;
    {
        PtyPair pty;
        lostPath = pty.slavePath();
        openOn(port, pty);
        pty.closeMaster(); // unplugged
        QTRY_VERIFY(!events.isEmpty() && !port.active());
    }
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0), QStringLiteral("afterClose"));
    QCOMPARE(events.at(1), QStringLiteral("DeviceGone ") + lostPath);
    QVERIFY(!port.active());
    QCOMPARE(messageOf([&] { port.inputCount(); }), kClosed);

    // The event loop is idle again: QSerialPort repeats a read error on every pass while open.
    const double before = cpuMs();
    runEventLoopFor(300);
    const double spent = cpuMs() - before;
    QVERIFY2(spent < 100, qPrintable(QStringLiteral("%1 ms CPU in 300 ms idle").arg(spent)));
    QCOMPARE(events.size(), 2);

    // The device is back (on a new line): the same port object opens it.
    PtyPair back;
    openOn(port, back);
    QVERIFY(port.active());
    port.write(byteOf(0x42));
    QCOMPARE(back.read(1), QByteArray("\x42"));
    back.write("ok");
    QTRY_COMPARE(port.inputCount(), 2);
}

// errno is only meaningful right after a call that failed, yet a read that ends the line returns 0
// and leaves errno as an earlier call left it: EAGAIN from any non-blocking call that found
// nothing to do. This sets it so before every socket notification of the port, as that earlier
// call would. With drainOnce it also takes, once, what the port is about to read, so that read
// finds the line empty though it is still there.
struct StaleErrno : QObject
{
    const QObject *port = nullptr;
    int value = EAGAIN;
    bool drainOnce = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::SockAct)
            return false;
        bool ours = false;
        for (const QObject *o = watched; o && !ours; o = o->parent())
            ours = o == port;
        if (!ours)
            return false;
        auto *notifier = qobject_cast<QSocketNotifier *>(watched);
        if (drainOnce && notifier && notifier->type() == QSocketNotifier::Read) {
            drainOnce = false;
            char buffer[4096];
            while (::read(int(notifier->socket()), buffer, sizeof buffer) > 0) {
            }
        }
        errno = value;
        return false;
    }
};

void SerialTest::aHangUpIsALostLineWhateverErrnoSays_data()
{
    QTest::addColumn<int>("staleErrno");
    QTest::addColumn<bool>("emptyReadFirst");
    QTest::newRow("EAGAIN") << EAGAIN << false;
    QTest::newRow("EAGAIN, after a read that found nothing") << EAGAIN << true;
    QTest::newRow("EIO") << EIO << false;
    QTest::newRow("ENOTTY, left by the modem lines' query") << ENOTTY << false;
}

void SerialTest::aHangUpIsALostLineWhateverErrnoSays()
{
    QFETCH(int, staleErrno);
    QFETCH(bool, emptyReadFirst);

    PtyPair pty;
    ComPort port;
    openOn(port, pty);
    QSignalSpy lost(&port, &ComPort::lineFailed);
    StaleErrno stale;
    stale.port = &port;
    stale.value = staleErrno;
    QCoreApplication::instance()->installEventFilter(&stale);

    if (emptyReadFirst) {
        // A read finds nothing although the line is there: the port keeps reading.
        stale.drainOnce = true;
        pty.write("gone");
        QTRY_VERIFY(!stale.drainOnce);
        runEventLoopFor(20);
        QVERIFY(port.active());
        QCOMPARE(lost.count(), 0);
        pty.write("kept");
        QTRY_COMPARE(port.inputCount(), 4);
        QCOMPARE(port.readBytes(4), QByteArray("kept"));
    }

    // The device goes away with a heavy reply still queued for the port.
    pty.write(QByteArray(64 * 1024, 'x'));
    pty.closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(lost.count() > 0, 2000);
    QVERIFY(!port.active());
    runEventLoopFor(50);
    QCOMPARE(lost.count(), 1);
    QCoreApplication::instance()->removeEventFilter(&stale);
}

void SerialTest::aThousandOpensLeaveNoDescriptorBehind()
{
    auto openDescriptors = [] {
        return QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
            .size();
    };
    PtyPair pty;
    ComPort port;
    PortSettings refused;
    refused.stopBits = QSerialPort::OneAndHalfStop; // opens the device, then fails and closes it
    port.setDeviceName(pty.slavePath());
    port.setActive(true); // the first open makes what Qt keeps for good (notifiers, pipes)
    port.setActive(false);
    const qsizetype before = openDescriptors();

    for (int cycle = 0; cycle < 1000; ++cycle) {
        if (cycle % 10 == 9) {
            port.setSettings(refused);
            QCOMPARE(comErrorOf([&] { port.setActive(true); })->failure().errorCode, EINVAL);
            port.setSettings({});
            continue;
        }
        port.setActive(true);
        if (cycle % 100 == 0) {
            port.write(byteOf(cycle / 100));
            QCOMPARE(pty.read(1), byteOf(cycle / 100));
        }
        port.setActive(false);
    }
    QCOMPARE(openDescriptors(), before);
    QVERIFY(!port.active());
}

void SerialTest::lampAfterglowFollowsTheLastPulse()
{
    // The lamps' rule: dark at the first tick of a 100 ms timer that comes at least 100 ms after
    // the last pulse, so 100 to 200 ms after it.
    constexpr qint64 kGlowMs = 100;
    ActivityLamp lamp;
    QSignalSpy changes(&lamp, &ActivityLamp::litChanged);
    QVERIFY(!lamp.isLit());

    QElapsedTimer sinceLast;
    qint64 darkAfterMs = -1;
    connect(&lamp, &ActivityLamp::litChanged, this, [&](bool lit) {
        if (!lit)
            darkAfterMs = sinceLast.elapsed();
    });
    for (int i = 0; i < 6; ++i) {
        lamp.pulse();
        sinceLast.start();
        QVERIFY(lamp.isLit());
        runEventLoopFor(30); // pulses closer together than the afterglow
    }
    QVERIFY(lamp.isLit());
    QTRY_VERIFY_WITH_TIMEOUT(!lamp.isLit(), 2000);
    QVERIFY2(darkAfterMs >= kGlowMs && darkAfterMs < 2 * kGlowMs + 50,
             qPrintable(QString::number(darkAfterMs)));
    QCOMPARE(changes.count(), 2); // lit once, dark once: no flicker between the pulses
    QCOMPARE(changes.at(0).at(0).toBool(), true);
    QCOMPARE(changes.at(1).at(0).toBool(), false);
}

void SerialTest::lampStaysLitWhileBusy()
{
    bool busy = true;
    ActivityLamp lamp([&] { return busy; });
    lamp.pulse();
    runEventLoopFor(4 * ActivityLamp::kDelayMs);
    QVERIFY(lamp.isLit());
    busy = false;
    QTRY_VERIFY_WITH_TIMEOUT(!lamp.isLit(), 2000);
}

void SerialTest::resetDarkensAtOnce()
{
    ActivityLamp rx;
    QSignalSpy changes(&rx, &ActivityLamp::litChanged);
    rx.pulse();
    rx.reset();
    QVERIFY(!rx.isLit());
    QCOMPARE(changes.count(), 2);
    rx.reset();
    QCOMPARE(changes.count(), 2);
}

// The system's set of devices cannot be changed from a test: a fake one stands for it.
void SerialTest::portsAreListedAgainOnlyWhenTheDevicesChange()
{
    int listings = 0;
    std::optional<QStringList> devices = QStringList{"tty0", "ttyS0"};
    PortList ports([&] { return QStringList{"ttyS" + QString::number(listings++)}; },
                   [&] { return devices; });

    QCOMPARE(ports.names(), QStringList{"ttyS0"});
    QCOMPARE(ports.names(), QStringList{"ttyS0"});
    QCOMPARE(listings, 1);

    devices->append("ttyUSB0"); // an adapter plugged in
    QCOMPARE(ports.names(), QStringList{"ttyS1"});
    devices->removeLast(); // and pulled out again
    QCOMPARE(ports.names(), QStringList{"ttyS2"});
    QCOMPARE(ports.names(), QStringList{"ttyS2"});
    QCOMPARE(listings, 3);

    devices.reset(); // a system whose devices cannot be seen: every look is a listing
    QCOMPARE(ports.names(), QStringList{"ttyS3"});
    QCOMPARE(ports.names(), QStringList{"ttyS4"});
}

void SerialTest::aPrefetchedListingIsTakenOnce()
{
    const std::thread::id self = std::this_thread::get_id();
    std::atomic<int> listings{0};
    std::atomic<bool> listedHere{false};
    PortList ports(
        [&] {
            listedHere = listedHere || std::this_thread::get_id() == self;
            return QStringList{"ttyS" + QString::number(listings++)};
        },
        [] { return std::optional<QStringList>(QStringList{"ttyS0"}); });

    ports.prefetch();
    ports.prefetch(); // one listing in flight is enough
    QCOMPARE(ports.names(), QStringList{"ttyS0"});
    QCOMPARE(ports.names(), QStringList{"ttyS0"});
    QCOMPARE(listings.load(), 1);
    QVERIFY(!listedHere);

    std::atomic<bool> finished{false};
    {
        PortList slow(
            [&] {
                QThread::msleep(50);
                finished = true;
                return QStringList{};
            },
            [] { return std::nullopt; });
        slow.prefetch();
    }
    QVERIFY(finished); // the list outlived the listing that uses it
}

// The names are Qt's listing as it stands, bare, and each one a serial device the kernel has
// hardware behind (a device link under /sys/class/tty, which consoles, ptys and the like have
// not), with its node under /dev; a second look, with no device come or gone, gives the same.
void SerialTest::theSystemsPortListIsItsSerialDevicesByBareName()
{
    QStringList qts;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        qts << info.portName();
    const QStringList names = PortList::system().names();
    QCOMPARE(names, qts);
    for (const QString &name : names) {
        QVERIFY2(!name.contains(u'/'), qPrintable(name));
        QVERIFY2(QFileInfo::exists(QStringLiteral("/sys/class/tty/%1/device").arg(name)),
                 qPrintable(name));
        const QFileInfo node(QStringLiteral("/dev/") + name);
        QVERIFY2(node.exists() && !node.isFile() && !node.isDir(), qPrintable(name));
    }
    QCOMPARE(PortList::system().names(), names);
}

QTEST_GUILESS_MAIN(SerialTest)
#include "serial_test.moc"
