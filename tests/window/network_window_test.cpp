#include "ComPortServer.h"
#include "FormTest.h"
#include "HostileServer.h"
#include "Main/BevelPanel.h"
#include "PtyPair.h"
#include "Ser2net.h"
#include "receivelog/LogView.h"

#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

const QColor kLit(0xFF, 0x00, 0x00);
const QColor kDark(0x00, 0x80, 0x00);

QByteArray modemState(int lines)
{
    return network::TelnetCodec::comPortCommand(network::rfc2217::kServerOffset +
                                                    network::rfc2217::kNotifyModemState,
                                                QByteArray(1, char(lines)));
}

} // namespace

// The window on a port across the network: Debian's ser2net serving a pty on 127.0.0.1, the test
// holding the device's end.
class NetworkWindowTest : public formtest::FormTest
{
    Q_OBJECT

    serial::ComPort *port() const { return child<serial::ComPort>(QStringLiteral("ComPort1")); }
    QString panel1() const { return child<QLabel>(QStringLiteral("Panel1"))->text(); }
    QString button2() const { return child<QPushButton>(QStringLiteral("Button2"))->text(); }
    QString received() const { return child<QLabel>(QStringLiteral("StatusPanel0"))->text(); }
    QString sent() const { return child<QLabel>(QStringLiteral("StatusPanel1"))->text(); }
    // The number picks the widget, so lamp(4) reads Panel4. In the tests below 4 follows CTS and 5
    // follows DSR.
    QColor lamp(int panel) const
    {
        return child<BevelPanel>(QStringLiteral("Panel%1").arg(panel))->color();
    }
    // Goes through key events as a user would. The old text is selected and erased first, or the
    // new name would be mixed into it.
    void typePort(const QString &name)
    {
        QLineEdit *edit = child<QComboBox>(QStringLiteral("ComboBox1"))->lineEdit();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, name);
    }
    void expectClosedLook()
    {
        QCOMPARE(panel1(), QStringLiteral("ЗАКРЫТ"));
        QCOMPARE(button2(), QStringLiteral("Открыть"));
        QVERIFY(child(QStringLiteral("ComboBox1"))->isEnabled());
        QVERIFY(child(QStringLiteral("Button1"))->isEnabled());
        QVERIFY(!child(QStringLiteral("Button3"))->isEnabled());
    }
    // Typed and opened; while the connection is made the window shows the closed look with
    // "Закрыть", then the open look.
    void openRemote(const QString &name)
    {
        typePort(name);
        click(QStringLiteral("Button2"));
        // These checks must stay ahead of the first QTRY wait: they look at the window while the
        // connection is still pending.
        QCOMPARE(panel1(), QStringLiteral("ЗАКРЫТ"));
        QCOMPARE(button2(), QStringLiteral("Закрыть"));
        QVERIFY(!child(QStringLiteral("ComboBox1"))->isEnabled());
        QVERIFY(!child(QStringLiteral("Button1"))->isEnabled());
        QVERIFY(!child(QStringLiteral("Button3"))->isEnabled());
        QTRY_COMPARE(panel1(), QStringLiteral("ОТКРЫТ"));
        QCOMPARE(errors(), QStringList());
        QVERIFY(child(QStringLiteral("Button3"))->isEnabled());
    }

private Q_SLOTS:
    void aFrameAndItsReplyPassExactAndALostServerClosesOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("rfc2217") << "rfc2217";
        QTest::newRow("raw tcp") << "socket";
    }
    void aFrameAndItsReplyPassExactAndALostServerClosesOnce()
    {
        QFETCH(QString, kind);
        if (Ser2net::program().isEmpty())
            QSKIP("ser2net is not installed");
        PtyPair pty;
        // Held by pointer so that the test can end the server halfway and start another. The pty
        // is declared earlier and outlives both, so the second server gets the same device path.
        auto server = std::make_unique<Ser2net>();
        QVERIFY2(server->start(kind, pty.devicePath()), qPrintable(server->errorText()));
        openRemote(server->portName());
        QCOMPARE(lamp(4), kDark);
        QCOMPARE(lamp(5), kDark);

        // FF is Telnet's IAC and 0D its CR: both reach the device as they are.
        QTest::mouseClick(child(QStringLiteral("RadioButton2")), Qt::LeftButton); // hex log
        child<QLineEdit>(QStringLiteral("Edit2"))->setText(QStringLiteral("FF"));
        child<QLineEdit>(QStringLiteral("Edit3"))->setText(QStringLiteral("0D"));
        click(QStringLiteral("Button3"));
        // The second and third bytes are the values put into Edit2 and Edit3. Over rfc2217 FF has
        // to travel doubled, so a missed escape on the way would change this frame; the raw row
        // sends it plain.
        QCOMPARE(pty.read(11).toHex(' '), QByteArray("0a ff 0d 08 c8 40 6f 40 4b a2 80"));
        QCOMPARE(sent(), QStringLiteral("Передано байт : 10"));
        // Holds the sequences a Telnet decoder could alter: 0D 00 could shrink to 0D, and a
        // decoder holding back the last 0D until another byte came would leave the count at 5
        // instead of 6.
        pty.write(QByteArray::fromHex("FF0D000D0A0D"));
        QTRY_COMPARE(received(), QStringLiteral("Принято байт: 6"));
        QCOMPARE(child<receivelog::LogView>(QStringLiteral("Memo1"))->toPlainText(),
                 QStringLiteral("FF 0D 00 0D 0A 0D "));

        // Taken while the server object still exists; the expected message below needs it.
        const QString name = server->portName();
        server.reset(); // killed
        QTRY_COMPARE(panel1(), QStringLiteral("ЗАКРЫТ"));
        QTest::qWait(100);
        QCOMPARE(errors(), QStringList{QStringLiteral("Связь с портом %1 потеряна (сервер закрыл "
                                                      "соединение), порт закрыт")
                                           .arg(name)});
        expectClosedLook();
        QCOMPARE(sent(), QStringLiteral("Передано байт : 10"));
        // openRemote() requires an empty error list, so the loss message has to go before the port
        // is opened again.
        clearErrors();

        // The server is back: the port opens again.
        server = std::make_unique<Ser2net>();
        QVERIFY(server->start(kind, pty.devicePath()));
        openRemote(server->portName());
        click(QStringLiteral("Button3"));
        QCOMPARE(pty.read(11).size(), 11);
    }

    // One ser2net serves the device through both kinds of port and lets it go only a moment
    // after a client has gone: Закрыть and Открыть at once, through either kind, open all the
    // same, and every frame reaches the device.
    void aReopenRightAfterACloseOpensThroughOneSer2net_data()
    {
        QTest::addColumn<QStringList>("kinds"); // taken in turn
        QTest::newRow("alternating") << QStringList{"rfc2217", "socket"};
        QTest::newRow("socket:// twice in a row") << QStringList{"socket"};
        QTest::newRow("rfc2217:// twice in a row") << QStringList{"rfc2217"};
    }
    void aReopenRightAfterACloseOpensThroughOneSer2net()
    {
        QFETCH(QStringList, kinds);
        if (Ser2net::program().isEmpty())
            QSKIP("ser2net is not installed");
        PtyPair pty;
        Ser2net server;
        QVERIFY2(server.startBoth(pty.devicePath()), qPrintable(server.errorText()));
        for (int i = 0; i < 20; ++i) {
            openRemote(kinds.at(i % kinds.size()) == QLatin1String("socket") ? server.rawPortName()
                                                                             : server.portName());
            click(QStringLiteral("Button3"));
            QCOMPARE(pty.read(11).toHex(), QByteArray("0ac28008c8406f404ba280"));
            click(QStringLiteral("Button2"));
            expectClosedLook();
        }
        QCOMPARE(errors(), QStringList());
    }

    // While another client holds the device, the open keeps trying for a second and then says
    // so once; Закрыть meanwhile ends it at once and quietly; once the device is free, it opens.
    void aDeviceAnotherClientHoldsIsSaidOnceAfterASecond()
    {
        if (Ser2net::program().isEmpty())
            QSKIP("ser2net is not installed");
        PtyPair pty;
        Ser2net server;
        QVERIFY2(server.startBoth(pty.devicePath()), qPrintable(server.errorText()));
        auto other = std::make_unique<QTcpSocket>();
        other->connectToHost(QHostAddress::LocalHost,
                             quint16(server.portName().section(QLatin1Char(':'), -1).toUInt()));
        QVERIFY(other->waitForConnected(3000));
        QTest::qWait(100); // ser2net has opened the device for it
        const QString name = server.rawPortName();
        typePort(name);

        click(QStringLiteral("Button2"));
        QTest::qWait(300);
        QVERIFY(port()->opening());
        click(QStringLiteral("Button2"));
        expectClosedLook();
        QVERIFY(!port()->opening());
        QTest::qWait(1200);
        QCOMPARE(errors(), QStringList());

        QElapsedTimer clock;
        clock.start();
        click(QStringLiteral("Button2"));
        QTRY_VERIFY(!errors().isEmpty());
        QVERIFY2(clock.elapsed() >= 1000, qPrintable(QString::number(clock.elapsed())));
        QTest::qWait(100);
        QCOMPARE(
            errors(),
            QStringList{QStringLiteral("Порт %1: порт сервера занят другим клиентом").arg(name)});
        expectClosedLook();
        clearErrors();

        other.reset();
        openRemote(name);
        click(QStringLiteral("Button3"));
        QCOMPARE(pty.read(11).size(), 11);
    }

    void aPortThatCannotBeReachedSaysWhyOnce_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        const quint16 free = Ser2net::freePort();
        QTest::newRow("nobody listens")
            << QStringLiteral("rfc2217://127.0.0.1:%1").arg(free)
            << QStringLiteral("Порт rfc2217://127.0.0.1:%1: подключение отвергнуто (127.0.0.1:%1 "
                              "не принимает подключений)")
                   .arg(free);
        QTest::newRow("unknown host")
            << "socket://no-such-rig.invalid:3333"
            << "Порт socket://no-such-rig.invalid:3333: узел «no-such-rig.invalid» не найден";
        QTest::newRow("malformed") << "rfc2217://rig-pi"
                                   << "Порт rfc2217://rig-pi: имя сетевого порта пишется как "
                                      "rfc2217://узел:порт или socket://узел:порт (через TLS: "
                                      "rfc2217+tls://, socket+tls://)";
    }
    void aPortThatCannotBeReachedSaysWhyOnce()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        typePort(name);
        click(QStringLiteral("Button2"));
        QTRY_COMPARE(errors(), QStringList{message});
        QTest::qWait(50);
        QCOMPARE(errors().size(), 1);
        expectClosedLook();
        QVERIFY(!port()->opening());
    }

    void closeDuringTheConnectCancelsIt()
    {
        QTcpServer silent; // takes the connection and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const QString name = QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.serverPort());
        typePort(name);
        click(QStringLiteral("Button2"));
        QVERIFY(port()->opening());
        // Waits until TCP itself is connected, so the second click cancels an opening that lacks
        // only the server's Telnet answers.
        QTRY_VERIFY(silent.hasPendingConnections());
        click(QStringLiteral("Button2"));
        QVERIFY(!port()->opening());
        expectClosedLook();
        QTest::qWait(100);
        QCOMPARE(errors(), QStringList());
        QVERIFY(!port()->active());
    }

    void theModemLampsFollowTheServersNotifications()
    {
        ComPortServer server;
        // Set before the window connects, since the lamps are checked without waiting as soon as
        // the port shows as open.
        server.hello(modemState(0x20)); // DSR on at the open
        openRemote(server.portName());
        QCOMPARE(lamp(4), kDark);
        QCOMPARE(lamp(5), kLit);
        // The byte is 0x13: CTS set, DSR clear, both flagged as changed. One report carries both
        // lines, so once lamp 4 is lit lamp 5 can be compared directly.
        server.send(modemState(0x10 | 0x01 | 0x02)); // CTS on, DSR off
        QTRY_COMPARE(lamp(4), kLit);
        QCOMPARE(lamp(5), kDark);
        // Both lines on with no change bits: the lamps must follow the states, not the change
        // flags.
        server.send(modemState(0x30));
        QTRY_COMPARE(lamp(5), kLit);
        click(QStringLiteral("Button2"));
        expectClosedLook();
        QCOMPARE(lamp(4), kDark);
        QCOMPARE(lamp(5), kDark);
        QCOMPARE(errors(), QStringList());
    }

    void aSettingTheServerRefusesIsAnError()
    {
        ComPortServer server;
        server.answer(network::rfc2217::kSetStopSize,
                      QByteArray(1, char(network::rfc2217::kStopOne)));
        port()->setSettings([] {
            serial::PortSettings two;
            two.stopBits = QSerialPort::TwoStop;
            return two;
        }());
        typePort(server.portName());
        click(QStringLiteral("Button2"));
        QTRY_COMPARE(errors(),
                     QStringList{QStringLiteral("Порт %1: сервер не принял настройку (стоповые "
                                                "биты: 2)")
                                     .arg(server.portName())});
        expectClosedLook();
    }

    // A server that sends faster than the window reads: Закрыть takes what has arrived and
    // stops, the closed look at once, and nothing is counted after it.
    void aCloseAgainstAFastServerIsImmediate_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("raw tcp") << int(HostileServer::Mode::Flood) << "socket";
        QTest::newRow("rfc2217") << int(HostileServer::Mode::ComPortFlood) << "rfc2217";
    }
    void aCloseAgainstAFastServerIsImmediate()
    {
        QFETCH(int, mode);
        QFETCH(QString, scheme);
        HostileServer server{HostileServer::Mode(mode)};
        openRemote(server.portName(scheme));
        QTRY_VERIFY(received() != QStringLiteral("Принято байт: 0"));
        QTest::qWait(300);
        QElapsedTimer clock;
        clock.start();
        click(QStringLiteral("Button2"));
        expectClosedLook();
        // A close that reads until the peer pauses takes seconds against this server; the bound
        // leaves room for a loaded machine and a sanitizer build.
        const qint64 took = clock.elapsed();
        QVERIFY2(took < 1000, qPrintable(QString::number(took)));
        const QString counted = received();
        QTest::qWait(200);
        QCOMPARE(received(), counted);
        QCOMPARE(errors(), QStringList());
    }

    // A server whose modem state notifications come faster than any line changes: the open look
    // comes at once, the lamps follow, and Закрыть still closes at once.
    void aModemStateFloodLeavesTheWindowItsOwnEvents()
    {
        HostileServer server{HostileServer::Mode::ModemFlood};
        QElapsedTimer clock;
        clock.start();
        openRemote(server.portName(QStringLiteral("rfc2217")));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE(lamp(5), kLit); // DSR stays on through the flood
        clock.restart();
        click(QStringLiteral("Button2"));
        expectClosedLook();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(lamp(4), kDark);
        QCOMPARE(errors(), QStringList());
    }

    // The log holds at most its bound of received bytes: a port that would pass it is closed
    // with one message, and the log keeps the bound's worth.
    void aFloodFillsTheLogToItsBoundAndClosesThePort()
    {
        constexpr qint64 bound = 4 << 20;
        m_form->setLogBound(bound);
        HostileServer server{HostileServer::Mode::Flood};
        const QString name = server.portName(QStringLiteral("socket"));
        openRemote(name);
        QTRY_COMPARE_WITH_TIMEOUT(panel1(), QStringLiteral("ЗАКРЫТ"), 10000);
        QTest::qWait(200);
        QCOMPARE(errors(), QStringList{QStringLiteral("Порт %1 закрыт: журнал вмещает не больше 4 "
                                                      "МиБ принятых байт; принятое до сих пор "
                                                      "осталось в журнале")
                                           .arg(name)});
        QCOMPARE(received(), QStringLiteral("Принято байт: %1").arg(bound));
        expectClosedLook();
        // Cleared, the log takes bytes again.
        click(QStringLiteral("Button4"));
        clearErrors();
        openRemote(name);
        click(QStringLiteral("Button2"));
        QCOMPARE(errors(), QStringList());
    }

    void aRawTcpPortSaysItHasNoSettings()
    {
        typePort(QStringLiteral("socket://rig-pi:3333"));
        click(QStringLiteral("Button1"));
        // Looked up right after the click, so the box must be shown without blocking the caller.
        // Nothing is opened here, so the host need not exist.
        auto *box = m_form->findChild<QMessageBox *>(QStringLiteral("NoSettingsBox"));
        QVERIFY(box);
        QVERIFY(
            box->text().startsWith(QStringLiteral("Порт socket://rig-pi:3333 — простой TCP-порт")));
        QVERIFY(!m_form->findChild<QDialog *>(QStringLiteral("PortSettingsDialog")));
        box->accept();

        // An RFC 2217 port has them, though the name is not a device of this machine.
        typePort(QStringLiteral("rfc2217://rig-pi:2217"));
        click(QStringLiteral("Button1"));
        auto *dialog = m_form->findChild<QDialog *>(QStringLiteral("PortSettingsDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Параметры порта rfc2217://rig-pi:2217"));
        QCOMPARE(errors(), QStringList());
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included after it.
QTEST_MAIN(NetworkWindowTest)
#include "network_window_test.moc"
