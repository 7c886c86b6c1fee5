// The built kestrano-send over real ptys: the simulator or the test holds the device's end.

#include "ComPortServer.h"
#include "HostileServer.h"
#include "PtyPair.h"
#include "SendProcesses.h"
#include "Ser2net.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <functional>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace sendtest;

// What the simulator prints for a frame sent with no register options: ten registers, the PLL word
// split over two of them. 2248 is 0x08C8, so R3=08 holds the high byte and R4=C8 the low one.
const char *const kStartFrame = "frame 10: R1=C2 R2=80 R3=08 R4=C8 R5=40 R6=6F R7=40 R8=4B "
                                "R9=A2 R10=80 PLL=2248";

} // namespace

// Runs the built program as a child process and judges it from outside: its standard error,
// standard output and exit code, and the bytes or decoded frames at the device's end. Where a test
// must act in the middle of a run, it starts a Send, plays the device on the pty master, then
// collects the result with finish(); elsewhere send() returns the finished Run. Each test makes
// its own pty, simulator or server, so none depends on what another left behind.
class SendLineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One row for each way a run over a local port can end. In these rows the exit codes are 0 for
    // success, 1 for bad input, 4 for no reply and 5 for a reply that is not the expected one;
    // codes 2 and 3 have tests of their own further down.
    void eachOutcomeHasItsExitCodeOutputAndMessage_data()
    {
        QTest::addColumn<QStringList>("devsim");  // the simulator's options
        QTest::addColumn<QStringList>("options"); // kestrano-send's, before the port
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<int>("frames"); // frames the simulator decoded; -1: not looked at
        // The line printed for a sent frame: 0A is the count of registers that follow, then R1 to
        // R10 in order, 11 bytes in all. Rows with -q expect the reply alone, without this line.
        const QString frame = QStringLiteral("0A C2 80 08 C8 40 6F 40 4B A2 80\n");
        QTest::newRow("sent") << QStringList() << QStringList() << 0 << frame + "OK 10\n"
                              << QString() << 1;
        // The hex shows that the reply on the line is "OK 10" followed by CR LF, seven bytes,
        // while --expect names five characters and still matches: the line ending is not part of
        // the text compared.
        QTest::newRow("matched") << QStringList() << QStringList{"--expect", "OK 10", "--hex"} << 0
                                 << frame + "4F 4B 20 31 30 0D 0A\n"
                                 << QString() << 1;
        QTest::newRow("pattern matched")
            << QStringList() << QStringList{"--expect-regex", "OK [0-9]+", "-q"} << 0
            << QStringLiteral("OK 10\n") << QString() << 1;
        // The pattern has to cover the whole reply, not just be found in it: OK occurs in "OK 10"
        // and still fails, where OK [0-9]+ in the row above succeeds. The reply is printed all the
        // same.
        QTest::newRow("pattern not matched")
            << QStringList() << QStringList{"--expect-regex", "OK", "-q"} << 5
            << QStringLiteral("OK 10\n")
            << QStringLiteral("kestrano-send: the reply to PLL 2248 does not match --expect-regex "
                              "OK\n")
            << 1;
        QTest::newRow("reply in two pieces within the read delay")
            << QStringList{"--split", "40"} << QStringList{"-q"} << 0 << QStringLiteral("OK 10\n")
            << QString() << 1;
        // Over before the simulator wakes to the open: the frame waits in the pty for its next
        // look (waitsForThePort reads it from a pty of its own).
        QTest::newRow("not waiting")
            << QStringList{"--reply", "none"} << QStringList{"--timeout", "0"} << 0 << frame
            << QString() << -1;
        // R1=11 is valid and comes first, yet the simulator must see no frame: one bad setting
        // stops the run before anything is sent.
        QTest::newRow("bad input: nothing sent")
            << QStringList() << QStringList{"--set", "R1=11", "--set", "R7=4X"} << 1 << QString()
            << QStringLiteral("kestrano-send: --set R7=4X: '$4X' is not a valid integer value\n")
            << 0;
        // The frame line is expected on standard output although the run fails, because the frame
        // did leave; only the reply is missing.
        QTest::newRow("no reply") << QStringList{"--reply", "none"}
                                  << QStringList{"--timeout", "150"} << 4 << frame
                                  << QStringLiteral("kestrano-send: no reply to PLL 2248 within "
                                                    "150 ms\n")
                                  << 1;
        // The bytes are compared as a whole: the reply does begin with 4F 4B, but more follows, so
        // it differs.
        QTest::newRow("reply differs")
            << QStringList() << QStringList{"--expect-hex", "4F4B", "-q"} << 5
            << QStringLiteral("OK 10\n")
            << QStringLiteral("kestrano-send: the reply to PLL 2248 differs from the one expected "
                              "(4F 4B)\n")
            << 1;
    }
    void eachOutcomeHasItsExitCodeOutputAndMessage()
    {
        QFETCH(QStringList, devsim);
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(int, frames);
        Devsim device(devsim);
        // The port goes last, after the row's options, as the program's positional argument.
        const Run run = send(options + QStringList{device.link()});
        // QCOMPARE leaves the test at the first mismatch, so with the error text compared first,
        // an unexpected failure is reported with the program's own message and not just with a
        // different exit code.
        QCOMPARE(QString::fromUtf8(run.err), err);
        QCOMPARE(QString::fromUtf8(run.out), out);
        QCOMPARE(run.exitCode, exitCode);
        // With -1 the count could be 0 or 1 at this moment, depending on whether the simulator has
        // looked at the pty yet, so the row ends before its frames are read.
        if (frames < 0)
            return;
        const QStringList seen = device.frames();
        QCOMPARE(seen.size(), frames);
        // A row that sends has to leave the registers at their starting values. One that changes
        // them, with --set for example, would fail here although the program did as told.
        if (frames > 0 && !options.contains(QStringLiteral("--sweep")))
            QCOMPARE(seen.front(), QLatin1String(kStartFrame));
    }

    // The same exit code covers two moments: the open itself failing, and the line going away
    // after the frame has been sent. The message tells them apart.
    void aMissingOrLostPortEndsWithExitCodeTwoNamingIt()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("nothing"));
        Run run = send({missing});
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(QString::fromUtf8(run.err),
                 QStringLiteral("kestrano-send: cannot open %1: No such file or directory\n")
                     .arg(missing));

        // Unplugged while the reply is awaited.
        PtyPair pty;
        // Ten seconds is far longer than the test needs, so the run cannot end by its time-out,
        // with code 4, before the line is cut.
        Send waiting({QStringLiteral("--timeout"), QStringLiteral("10000"), pty.slavePath()});
        // Reading the whole frame first proves that the program has opened the port and written to
        // it. Closing the master any earlier could make the open fail instead, with the other
        // message.
        QCOMPARE(pty.read(11).toHex(), QByteArray("0ac28008c8406f404ba280"));
        pty.closeMaster();
        run = waiting.finish();
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(QString::fromUtf8(run.err),
                 QStringLiteral("kestrano-send: lost the connection to %1 (device unplugged or "
                                "switched off)\n")
                     .arg(pty.slavePath()));
    }

    // A port across the network is named as in the window: ser2net serving a pty on 127.0.0.1.
    void aFrameAndItsReplyCrossSer2netAsOverALocalPort()
    {
        // Without ser2net the test is reported as skipped, not failed, so the suite can still run
        // on a machine that lacks it.
        if (Ser2net::program().isEmpty())
            QSKIP("ser2net is not installed");
        PtyPair pty;
        Ser2net server;
        QVERIFY2(server.start(QStringLiteral("rfc2217"), pty.devicePath()),
                 qPrintable(server.errorText()));
        Send sending({QStringLiteral("--timeout"), QStringLiteral("5000"), server.portName()});
        // The same 11 bytes as over a local pty: neither the Telnet negotiation nor the server may
        // add, drop or change a byte on the way to the device.
        QCOMPARE(pty.read(11).toHex(), QByteArray("0ac28008c8406f404ba280"));
        pty.write("OK 10\r\n");
        Run run = sending.finish();
        QCOMPARE(QString::fromUtf8(run.err), QString());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("0A C2 80 08 C8 40 6F 40 4B A2 80\nOK 10\n"));
    }

    // One ser2net serves the simulator through both kinds of port. It lets the device go a
    // moment after a client has gone, and refuses a connection until then: a send right after
    // another one, of either kind, opens all the same, and every frame reaches the device.
    void aSendRightAfterAnotherOpensThroughOneSer2net_data()
    {
        QTest::addColumn<QStringList>("kinds"); // taken in turn
        QTest::newRow("alternating") << QStringList{"rfc2217", "socket"};
        QTest::newRow("socket:// twice in a row") << QStringList{"socket"};
        QTest::newRow("rfc2217:// twice in a row") << QStringList{"rfc2217"};
    }
    void aSendRightAfterAnotherOpensThroughOneSer2net()
    {
        QFETCH(QStringList, kinds);
        if (Ser2net::program().isEmpty())
            QSKIP("ser2net is not installed");
        Devsim device;
        Ser2net server;
        // The simulator's link is a symbolic link; ser2net is given the pty it leads to.
        QVERIFY2(server.startBoth(QFileInfo(device.link()).symLinkTarget()),
                 qPrintable(server.errorText()));
        constexpr int kSends = 20;
        QStringList failures;
        for (int i = 0; i < kSends; ++i) {
            // The kinds are taken round and round: with two of them, sends 0, 2, 4 and so on go
            // through rfc2217 and the odd ones through the raw port, ten each; with a single kind,
            // i % 1 is 0 each time.
            const QString port = kinds.at(i % kinds.size()) == QLatin1String("socket")
                                     ? server.rawPortName()
                                     : server.portName();
            // Waited for without the event loop, so that the next starts at once.
            QProcess sending;
            // Merged, so that the text kept for a failed send holds its error message together
            // with whatever it had printed before.
            sending.setProcessChannelMode(QProcess::MergedChannels);
            sending.start(QStringLiteral(SEND_PATH),
                          {QStringLiteral("--delay"), QStringLiteral("5ms"),
                           QStringLiteral("--expect"), QStringLiteral("OK 10"), port});
            QVERIFY(sending.waitForFinished(10000));
            // Failures are gathered and not asserted one by one: the report after the loop then
            // shows which of the twenty sends failed, which tells a single bad moment from a kind
            // of port that fails throughout.
            if (sending.exitCode() != 0)
                failures << QStringLiteral("send %1, exit code %2: %3")
                                .arg(i + 1)
                                .arg(sending.exitCode())
                                .arg(QString::fromUtf8(sending.readAll()).simplified());
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
        // The last program may have ended before the simulator's log line for its frame has
        // reached the test, so the count is retried, by default for up to five seconds, instead of
        // being compared once.
        QTRY_COMPARE(device.frames().size(), kSends);
    }

    // A device another client holds is refused for as long as it holds it: after a second of
    // trying, the open fails on that, and nothing reaches the device.
    void aDeviceAnotherClientHoldsFailsTheOpenAfterASecond_data()
    {
        QTest::addColumn<QString>("held"); // the kind the other client holds it through
        QTest::addColumn<QString>("sent");
        QTest::newRow("held raw, sent through RFC 2217") << "socket"
                                                         << "rfc2217";
        QTest::newRow("held through RFC 2217, sent raw") << "rfc2217"
                                                         << "socket";
        QTest::newRow("held raw, sent raw") << "socket"
                                            << "socket";
    }
    void aDeviceAnotherClientHoldsFailsTheOpenAfterASecond()
    {
        QFETCH(QString, held);
        QFETCH(QString, sent);
        if (Ser2net::program().isEmpty())
            QSKIP("ser2net is not installed");
        PtyPair pty;
        Ser2net server;
        QVERIFY2(server.startBoth(pty.devicePath()), qPrintable(server.errorText()));
        auto tcpPort = [&](const QString &kind) {
            return quint16(
                (kind == QLatin1String("socket") ? server.rawPortName() : server.portName())
                    .section(QLatin1Char(':'), -1)
                    .toUInt());
        };
        // A plain TCP client is enough to hold the device, through either kind of port, and it
        // speaks no Telnet. It stays connected until the function returns, so the device is held
        // for the whole of the run below.
        QTcpSocket other;
        other.connectToHost(QHostAddress::LocalHost, tcpPort(held));
        // The system can complete a TCP connection before the server has accepted it, so being
        // connected does not yet mean that the device is taken; hence the short wait that follows.
        QVERIFY(other.waitForConnected(3000));
        QTest::qWait(100); // ser2net has opened the device for it
        const QString port =
            sent == QLatin1String("socket") ? server.rawPortName() : server.portName();
        QElapsedTimer clock;
        clock.start();
        const Run run = send({port});
        const qint64 took = clock.elapsed();
        QCOMPARE(QString::fromUtf8(run.err),
                 QStringLiteral("kestrano-send: cannot open %1: the server's port is in use by "
                                "another client\n")
                     .arg(port));
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QByteArray());
        // The lower bound shows that the program kept trying instead of giving up at the first
        // refusal, the upper one that it stopped soon after its second was over.
        QVERIFY2(took >= 1000 && took < 3000, qPrintable(QString::number(took)));
        QCOMPARE(pty.read(1, 100), QByteArray());
    }

    // A port across the network that cannot be opened: one line in English that names the port
    // once, whatever the window would say.
    void aNetworkPortThatCannotOpenSaysWhyInOneLine_data()
    {
        QTest::addColumn<QString>("port"); // {server}: the com port server below
        QTest::addColumn<QStringList>("line");
        QTest::addColumn<quint8>("command"); // answered with answer instead of the value asked
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("reason"); // {address}: the port's host:port
        // The row relies on nothing listening at this port on the local machine, so that the
        // connection is refused at once and does not time out.
        const quint16 nobody = Ser2net::freePort();
        QTest::newRow("refused") << QStringLiteral("socket://127.0.0.1:%1").arg(nobody)
                                 << QStringList() << quint8(0) << QByteArray()
                                 << "connection refused (nothing accepts connections at {address})";
        // The top-level domain .invalid is reserved and never resolves, so the lookup fails on any
        // properly set up network.
        QTest::newRow("unknown host")
            << "socket://no-such-rig.invalid:3333" << QStringList() << quint8(0) << QByteArray()
            << "host 'no-such-rig.invalid' not found";
        // RFC 2217 has the server answer a setting with the value now in force. These four bytes,
        // high byte first, are 0x2580 = 9600, which is not the 57600 asked for, so the program
        // must take the answer as a refusal.
        QTest::newRow("speed refused")
            << "{server}" << QStringList{"--speed", "57600"} << network::rfc2217::kSetBaudRate
            << QByteArray::fromHex("00002580")
            << "the server refused the setting speed 57600 bit/s";
        // Parity is answered in a single byte, not four as the speed is. The server says none
        // where even was asked for.
        QTest::newRow("parity refused")
            << "{server}" << QStringList{"--parity", "even"} << network::rfc2217::kSetParity
            << QByteArray(1, char(network::rfc2217::kParityNone))
            << "the server refused the setting parity even";
    }
    void aNetworkPortThatCannotOpenSaysWhyInOneLine()
    {
        QFETCH(QString, port);
        QFETCH(QStringList, line);
        QFETCH(quint8, command);
        QFETCH(QByteArray, answer);
        QFETCH(QString, reason);
        ComPortServer server;
        // Rows without an answer leave the server as it is; in those it runs but is not the port
        // named on the command line.
        if (!answer.isEmpty())
            server.answer(command, answer);
        port.replace(QStringLiteral("{server}"), server.portName());
        reason.replace(QStringLiteral("{address}"), port.section(QStringLiteral("//"), 1));
        const Run run = send(line + QStringList{port});
        QCOMPARE(QString::fromUtf8(run.err),
                 QStringLiteral("kestrano-send: cannot open %1: %2\n").arg(port, reason));
        QCOMPARE(run.exitCode, 2);
        // After a refused setting no frame may follow: a device at the wrong speed or parity would
        // receive garbage.
        QCOMPARE(server.data(), QByteArray());
    }

    // A network name without its port number is bad input, at once, even for a program told to
    // wait for its port (no wait mends the name), beside other ports, or only checked.
    void malformedNetworkNameIsBadInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("plain") << QStringList{"socket://rig-pi"};
        // The wait allowed is five seconds and the test accepts less than two, so this row fails
        // if the program starts to wait before it looks at the name.
        QTest::newRow("waiting for the port") << QStringList{"--wait-port", "5", "socket://rig-pi"};
        // The port in front is a valid path, yet the message names just the malformed one and the
        // whole run is refused.
        QTest::newRow("beside another port") << QStringList{"/dev/null", "socket://rig-pi"};
        QTest::newRow("checked only") << QStringList{"--check", "socket://rig-pi"};
    }
    void malformedNetworkNameIsBadInput()
    {
        QFETCH(QStringList, arguments);
        QElapsedTimer clock;
        clock.start();
        const Run run = send(arguments);
        QCOMPARE(QString::fromUtf8(run.err),
                 QStringLiteral("kestrano-send: PORT socket://rig-pi: a port across the network "
                                "is named rfc2217://HOST:PORT or socket://HOST:PORT (over TLS "
                                "rfc2217+tls:// or socket+tls://)\n"));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(run.out, QByteArray());
    }

    // A network name of the wrong kind for its port, and servers that break the com port's
    // rules: exit code 2 with one line in English, soon, and nothing reaches the device behind
    // a port of the wrong kind.
    void aWrongKindOfServerOrAHostileOneFailsSoonInOneLine_data()
    {
        // Two kinds of text share this column: ser2net: followed by the kind of port to serve, or
        // a HostileServer mode written as a decimal number, which the test turns back into the
        // enum.
        QTest::addColumn<QString>("server");  // ser2net:KIND, or the mode of a HostileServer
        QTest::addColumn<QString>("scheme");  // as typed
        QTest::addColumn<QString>("message"); // {port}: the name typed
        using Mode = HostileServer::Mode;
        // In the first two rows the scheme typed is on purpose not the kind served, and the
        // message has to name the scheme that would work.
        QTest::newRow("a raw port as rfc2217://")
            << "ser2net:socket"
            << "rfc2217"
            << "cannot open {port}: the server does not control a serial port (no RFC 2217); for "
               "a raw TCP port use socket://";
        QTest::newRow("an RFC 2217 port as socket://")
            << "ser2net:rfc2217"
            << "socket"
            << "cannot open {port}: the server controls the port through Telnet (RFC 2217); for "
               "such a port use rfc2217://";
        QTest::newRow("offers without end")
            << QString::number(int(Mode::OfferForEverReading)) << "rfc2217"
            << "cannot open {port}: the server negotiates Telnet without end";
        // The wording tells when the server misbehaved: "cannot open" for a fault during the open,
        // as in the rows above, and "failed" for one after the port was open, as here and in the
        // rows below.
        QTest::newRow("BINARY withdrawn")
            << QString::number(int(Mode::BinaryWithdrawn)) << "rfc2217"
            << "{port} failed: the server stopped passing bytes unchanged (Telnet BINARY)";
        QTest::newRow("the speed answered anew")
            << QString::number(int(Mode::SettingChanged)) << "rfc2217"
            << "{port} failed: the server changed the setting speed 300 bit/s after the open";
        QTest::newRow("offers without end once open, reading nothing")
            << QString::number(int(Mode::OffersOnceOpen)) << "rfc2217"
            << "{port} failed: the server negotiates Telnet without end";
    }
    void aWrongKindOfServerOrAHostileOneFailsSoonInOneLine()
    {
        QFETCH(QString, server);
        QFETCH(QString, scheme);
        QFETCH(QString, message);
        PtyPair pty;
        Ser2net ser2net;
        // Stays null for the ser2net rows; the end of the test uses this to tell whether a real
        // pty stands behind the port.
        std::unique_ptr<HostileServer> hostile;
        QString port;
        if (server.startsWith(QStringLiteral("ser2net:"))) {
            if (Ser2net::program().isEmpty())
                QSKIP("ser2net is not installed");
            // The part after the first colon is the kind to serve: ser2net:socket gives socket.
            QVERIFY2(ser2net.start(server.section(QLatin1Char(':'), 1), pty.devicePath()),
                     qPrintable(ser2net.errorText()));
            port = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(ser2net.port());
        } else {
            hostile = std::make_unique<HostileServer>(HostileServer::Mode(server.toInt()));
            port = hostile->portName(scheme);
        }
        QElapsedTimer clock;
        clock.start();
        // The reply time-out is kept to one second so that even a run that got as far as waiting
        // for a reply would end inside the four seconds allowed below, and be caught by its
        // message instead.
        const Run run = send({QStringLiteral("--timeout"), QStringLiteral("1000"), port});
        QCOMPARE(QString::fromUtf8(run.err),
                 QStringLiteral("kestrano-send: %1\n")
                     .arg(QString(message).replace(QStringLiteral("{port}"), port)));
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        // Behind a HostileServer there is no device to look at. For ser2net the pty is watched for
        // 300 ms, as bytes could still be on their way through the server after the program has
        // ended.
        if (!hostile)
            QCOMPARE(pty.read(1, 300).toHex(' '), QByteArray());
    }

    // The device holds the line off (XOFF) in its reply to the first frame of a sweep: the second
    // frame is dropped whole once the write time-out runs out.
    void aFrameTheLineHoldsPastTheTimeOutEndsTheSweepWithExitCodeThree()
    {
        PtyPair pty;
        // A sweep of two words, 2000 and 2001, with software flow control, so that the line obeys
        // the stop byte sent below.
        Send sweep({QStringLiteral("--flow"), QStringLiteral("software"), QStringLiteral("--sweep"),
                    QStringLiteral("2000:2001:1"), QStringLiteral("--hex"), pty.slavePath()});
        // 2000 is 0x07D0, hence 07 d0 as the fourth and fifth bytes. Once this frame is read, the
        // program is waiting for its reply.
        QCOMPARE(pty.read(11).toHex(), QByteArray("0ac28007d0406f404ba280"));
        // 0x13 is XOFF. It comes in the same write as the reply, so the line is already held when
        // the second frame is due. The terminal layer takes it out of the input, which is why the
        // reply is printed as 4F 4B alone.
        pty.write(QByteArray("OK\x13"));
        const Run run = sweep.finish();
        QCOMPARE(QString::fromUtf8(run.err),
                 QStringLiteral("kestrano-send: the line did not take the frame within 210 ms "
                                "(held off by flow control, or the adapter hangs); nothing more "
                                "is sent\n"));
        QCOMPARE(run.exitCode, 3);
        // No line for the second frame: a frame is printed once it has left, and this one did not.
        QCOMPARE(run.out, QByteArray("0A C2 80 07 D0 40 6F 40 4B A2 80\n4F 4B\n"));
        // Not one byte of the second frame may turn up later either. Part of a frame would leave
        // the device waiting for the rest and taking the next frame's bytes for it.
        QCOMPARE(pty.read(1, 300), QByteArray());
    }

    // An image is checked to its end before the port is touched: the good lines before the bad one
    // must not be sent, and the port must not even be opened.
    void badImageSendsNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bench.img"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("R1=11\n# fine so far\nR2=22\nR11=00\n");
        file.close();
        Devsim device;
        const Run run = send({QStringLiteral("--image"), path, device.link()});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(QString::fromUtf8(run.err),
                 QStringLiteral("kestrano-send: %1:4: expected Rn=HH with a register R1..R10, "
                                "not 'R11'\n")
                     .arg(path));
        QCOMPARE(device.frames(), QStringList());
        // An empty list of frames alone would also fit a port opened and closed again; the
        // simulator's log shows that it was not opened.
        QVERIFY(!device.lines().contains(QStringLiteral("line opened")));
    }

    void aSavedImageSendsTheSameRegistersBack_data()
    {
        QTest::addColumn<bool>("throughStdio");
        QTest::newRow("file") << false;
        QTest::newRow("standard output into standard input") << true;
    }
    void aSavedImageSendsTheSameRegistersBack()
    {
        QFETCH(bool, throughStdio);
        QTemporaryDir dir;
        // A dash stands for standard output when saving and for standard input when loading, so
        // the same path serves both halves of the test.
        const QString path = throughStdio ? QStringLiteral("-") : dir.filePath(QStringLiteral("i"));
        const QStringList picked = {QStringLiteral("--only"), QStringLiteral("1-5,9")};
        const Run saved = send(QStringList{"--band", "ukv", "--freq", "70.00", "--set", "R1=5a"} +
                               picked + QStringList{"--save-image", path});
        QCOMPARE(saved.exitCode, 0);
        // In the first case the image is what the program printed, in the second what the file
        // holds. A file that cannot be opened gives an empty image, which fails the comparison
        // below.
        const QByteArray image = throughStdio ? saved.out : [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        // Just the six registers picked are written, in upper-case hex even where the option had
        // 5a. PLL 8070 is 0x1F86, found again in R3=1F and R4=86.
        QCOMPARE(image, QByteArray("# kestrano-send register image: UKV 70.00 MHz, PLL 8070\n"
                                   "R1=5A\nR2=80\nR3=1F\nR4=86\nR5=58\nR9=A2\n"));

        Devsim device;
        const Run sent =
            send(QStringList{"--image", path, "-q"} + picked + QStringList{device.link()},
                 throughStdio ? image : QByteArray());
        QCOMPARE(sent.exitCode, 0);
        // A frame carries a count and bare values, not register numbers, so for a partial frame
        // the simulator numbers them by position: #6 is the sixth value sent, which is R9.
        QCOMPARE(device.frames(),
                 QStringList{QStringLiteral("frame 6: #1=5A #2=80 #3=1F #4=86 #5=58 #6=A2")});
    }

    // --save-image writes a regular file and nothing else: anything else at the path is refused
    // before anything there is opened for writing; a link is written through to its file, which
    // keeps its mode and owner; a new file gets the umask's mode; no temporary file stays.
    void saveImageWritesARegularFileOnlyAndRefusesAnythingElse_data()
    {
        QTest::addColumn<QString>("what");  // what the test puts at the path
        QTest::addColumn<QString>("error"); // after "--save-image PATH: "; none: saved
        const QString notRegular = QStringLiteral(", not a regular file: not replaced");
        QTest::newRow("nothing") << "nothing" << QString();
        QTest::newRow("a file") << "file" << QString();
        QTest::newRow("a link to a file") << "link" << QString();
        QTest::newRow("a link to a link to a file") << "link to link" << QString();
        QTest::newRow("a link to nothing") << "dangling link"
                                           << "a symbolic link to nothing: not written through";
        QTest::newRow("a FIFO") << "fifo"
                                << "a FIFO" + notRegular;
        QTest::newRow("a link to a FIFO") << "link to fifo"
                                          << "a FIFO" + notRegular;
        QTest::newRow("a socket") << "socket"
                                  << "a socket" + notRegular;
        QTest::newRow("a folder") << "folder"
                                  << "a folder" + notRegular;
        QTest::newRow("a device") << "device"
                                  << "a character device" + notRegular;
        QTest::newRow("no such folder") << "no folder"
                                        << "No such file or directory";
    }
    void saveImageWritesARegularFileOnlyAndRefusesAnythingElse()
    {
        QFETCH(QString, what);
        QFETCH(QString, error);
        QTemporaryDir dir;
        // For "no folder" the path lies in a subfolder that is not made, so the save has nowhere
        // to put its file.
        const QString path = dir.filePath(what == "no folder" ? "none/image" : "image");
        const QString file = dir.filePath(QStringLiteral("file")); // where a link leads
        const QByteArray encoded = QFile::encodeName(path);
        const bool root = ::geteuid() == 0;
        // Makes a file whose mode and owner cannot come about by chance: under the umask set below
        // a new file gets 0640, so a 0604 found afterwards must have been carried over from this
        // one.
        auto makeFile = [&](const QString &at) {
            QFile old(at);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old\n");
            old.close();
            QVERIFY(::chmod(QFile::encodeName(at).constData(), 0604) == 0);
            // Another owner, where the test may give one.
            if (root)
                QVERIFY(::chown(QFile::encodeName(at).constData(), 4321, 4322) == 0);
        };
        QString device = path;
        if (what == "file") {
            makeFile(path);
        } else if (what == "link" || what == "link to link") {
            makeFile(file);
            // The links are relative, so they are resolved in the temporary folder. For "link to
            // link" the chain is image to mid to file, and the save has to follow both steps.
            const QString first = what == "link" ? QStringLiteral("file") : QStringLiteral("mid");
            QVERIFY(QFile::link(first, path));
            if (what == "link to link")
                QVERIFY(QFile::link(QStringLiteral("file"), dir.filePath(QStringLiteral("mid"))));
        } else if (what == "dangling link") {
            // The target, file, is not made. If the program wrote through the link, the file would
            // show up in the folder listing taken after the run.
            QVERIFY(QFile::link(QStringLiteral("file"), path));
        } else if (what == "fifo" || what == "link to fifo") {
            // Nothing reads this FIFO, so a program that opened it for writing in the usual way
            // would hang there. It has to find out what the path is before it opens it.
            QVERIFY(::mkfifo(QFile::encodeName(what == "fifo" ? path : file).constData(), 0644) ==
                    0);
            if (what == "link to fifo")
                QVERIFY(QFile::link(QStringLiteral("file"), path));
        } else if (what == "socket") {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // Strictly smaller leaves room for the terminating zero, which the zeroed structure
            // supplies after the copy.
            QVERIFY(std::size_t(encoded.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, encoded.constData(), std::size_t(encoded.size()));
            // Binding creates the socket's node in the folder, and closing the descriptor does not
            // remove it, so the node stays for the program to find.
            QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
            ::close(fd);
        } else if (what == "folder") {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("image")));
        } else if (what == "device") {
            // Root makes a null device of its own in the folder; anyone else tries the system's,
            // which only root could replace.
            if (root) {
                // Even root may lack the right to make device nodes, in a container for instance;
                // the row is then skipped. Numbers 1 and 3 are the null device on Linux.
                if (::mknod(encoded.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                    QSKIP("no device node can be made here");
            } else {
                device = QStringLiteral("/dev/null");
            }
        }
        // lstat looks at the link itself, not at what it leads to, so a link replaced by a regular
        // file shows up as a change of type.
        struct stat before = {};
        const bool existed = ::lstat(QFile::encodeName(device).constData(), &before) == 0;
        // Hidden and System make the listing complete: names that begin with a dot, as temporary
        // files often do, and also sockets, FIFOs, device nodes and links to nothing.
        const QStringList entries =
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

        // A child process inherits the umask, so it has to be set before the program starts. It
        // belongs to the whole test process and is therefore put back right after the run. A new
        // file then gets 0666 without 027, that is 0640.
        const mode_t umask = ::umask(027); // the program's, started now
        const Run run = send({QStringLiteral("--save-image"), device});
        ::umask(umask);

        QCOMPARE(QString::fromUtf8(run.err),
                 error.isEmpty()
                     ? QString()
                     : QStringLiteral("kestrano-send: --save-image %1: %2\n").arg(device, error));
        QCOMPARE(run.exitCode, error.isEmpty() ? 0 : 1);
        QStringList after =
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // The saved image is the one new entry allowed, and only where nothing was at the path
        // before.
        if (what == "nothing")
            after.removeOne(QStringLiteral("image"));
        QCOMPARE(after, entries); // nothing left beside, nothing made at a link's end
        struct stat now = {};
        // A link must still be a link and a file a file, whatever the outcome. The inode is
        // compared only for a refusal: there the very same node must remain, while a successful
        // save is free to put a new file in the old one's place.
        if (existed) {
            QVERIFY(::lstat(QFile::encodeName(device).constData(), &now) == 0);
            QCOMPARE(now.st_mode & S_IFMT, before.st_mode & S_IFMT);
            if (!error.isEmpty())
                QCOMPARE(now.st_ino, before.st_ino);
        }
        if (!error.isEmpty())
            return;
        // For "link" and "link to link" the image has to be in the file at the end of the chain.
        // The other rows that begin with "link" expect an error and have returned above.
        const QString written = what.startsWith(QStringLiteral("link")) ? file : path;
        QFile image(written);
        QVERIFY(image.open(QIODevice::ReadOnly));
        QVERIFY2(image.readAll().startsWith("# kestrano-send register image: FM 101.70 MHz"),
                 qPrintable(written));
        QVERIFY(::stat(QFile::encodeName(written).constData(), &now) == 0);
        QVERIFY(S_ISREG(now.st_mode));
        // A new file takes its mode from the umask; one that was there keeps 0604 and, where root
        // could give it away, its foreign owner and group.
        if (what == "nothing") {
            QCOMPARE(now.st_mode & 07777, mode_t(0640));
        } else {
            QCOMPARE(now.st_mode & 07777, mode_t(0604));
            if (root) {
                QCOMPARE(now.st_uid, uid_t(4321));
                QCOMPARE(now.st_gid, gid_t(4322));
            }
        }
    }

    // An image is a few lines: a larger file is refused, and reading stops past 64 KiB.
    void anImageOf64KibIsReadAndAByteMoreIsRefused_data()
    {
        QTest::addColumn<QString>("file"); // {dir}: the test's folder; "-": standard input
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("refused");
        // Exactly the limit: 65530 number signs, then a newline and R1=00, six bytes more, make
        // 65536. The next row adds one newline for 65537, so the two rows stand on either side of
        // the limit.
        const QByteArray comments = QByteArray(64 * 1024 - 6, '#').append("\nR1=00");
        QTest::newRow("64 KiB") << "{dir}/image" << comments << false;
        QTest::newRow("a byte more") << "{dir}/image" << comments + '\n' << true;
        // Blank lines hold nothing to complain about, so the size alone is what gets this file
        // refused.
        QTest::newRow("a megabyte of newlines")
            << "{dir}/image" << QByteArray(1024 * 1024, '\n') << true;
        QTest::newRow("standard input") << "-" << QByteArray(1024 * 1024, '\n') << true;
        // /dev/zero has no end and no useful size to ask for: only a count of the bytes read can
        // stop this run.
        QTest::newRow("a device without end") << "/dev/zero" << QByteArray() << true;
    }
    void anImageOf64KibIsReadAndAByteMoreIsRefused()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        file.replace(QStringLiteral("{dir}"), dir.path());
        // Writes the content just for a file in the temporary folder; /dev/zero and the dash for
        // standard input are passed on as they are.
        if (file.startsWith(dir.path())) {
            QFile image(file);
            QVERIFY(image.open(QIODevice::WriteOnly));
            image.write(content);
        }
        QElapsedTimer clock;
        clock.start();
        const Run run =
            send({QStringLiteral("--image"), file, QStringLiteral("--check"), QStringLiteral("-q")},
                 file == u"-" ? content : QByteArray());
        QVERIFY(clock.elapsed() < 5000);
        const QString name = file == u"-" ? QStringLiteral("standard input") : file;
        QCOMPARE(QString::fromUtf8(run.err),
                 refused ? QStringLiteral("kestrano-send: --image %1: larger than 64 KiB, far more "
                                          "than a register image's ten lines: not read further\n")
                               .arg(name)
                         : QString());
        QCOMPARE(run.exitCode, refused ? 1 : 0);
    }

    // Each failure is one line on standard error: control characters from the input are shown
    // escaped, and no library adds a line of its own.
    void eachFailureIsOneLineWithItsControlCharactersEscaped_data()
    {
        QTest::addColumn<QStringList>("arguments"); // {image}: an image file holding image
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err"); // {image}: the image file's path
        // The Cyrillic names in the message are printed as they are: control characters are
        // escaped, other characters outside ASCII are not.
        QTest::newRow("CR LF in a band")
            << QStringList{"--check", "--band", "fm\r\nfm"} << QByteArray() << 1
            << "--band fm\\r\\nfm: expected lw, mw, ukv or fm (ДВ, СВ, УКВ, ФМ)";
        QTest::newRow("ESC in a register")
            << QStringList{"--check", "--set", "R1=\x1b[2J"} << QByteArray() << 1
            << "--set R1=\\x1b[2J: '$\\x1b[2J' is not a valid integer value";
        // Unescaped, these bytes would change the title of the terminal that shows the message.
        // The bad name is on the image's second line, hence the 2 after the path.
        QTest::newRow("a terminal's title sequence in an image")
            << QStringList{"--check", "--image", "{image}"}
            << QByteArray("R1=00\nR2\x1b]0;owned\x07=11\n") << 1
            << "{image}:2: expected Rn=HH with a register R1..R10, not 'R2\\x1b]0;owned\\x07'";
        // Covers control characters past the first 32 as well: DEL is 0x7F and U+009B is in the C1
        // range, where some terminals take it for the start of an escape sequence. Both come out
        // as \x and two digits, the tab in its short form.
        QTest::newRow("a tab, DEL and C1 in an unknown option")
            << QStringList{"--ba\tu\x7f\u009bd"} << QByteArray() << 1
            << "Unknown option 'ba\\tu\\x7f\\x9bd'.";
        // An empty name is shown as a pair of quotes; without them the message would seem to name
        // no value.
        QTest::newRow("an empty image name")
            << QStringList{"--check", "--image", ""} << QByteArray() << 1
            << "--image \"\": no file name given";
        QTest::newRow("an empty image name to save")
            << QStringList{"--save-image", ""} << QByteArray() << 1
            << "--save-image \"\": no file name given";
        // Exit code 2, not 1 as in the rows above: the name is acceptable as input, and it is the
        // open that fails.
        QTest::newRow("a port's name")
            << QStringList{"/nonexistent/ttyUSB0\r"} << QByteArray() << 2
            << "cannot open /nonexistent/ttyUSB0\\r: No such file or directory";
    }
    void eachFailureIsOneLineWithItsControlCharactersEscaped()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, image);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        QTemporaryDir dir;
        const QString imagePath = dir.filePath(QStringLiteral("bench.img"));
        if (!image.isEmpty()) {
            QFile file(imagePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(image);
        }
        arguments.replaceInStrings(QStringLiteral("{image}"), imagePath);
        err.replace(QStringLiteral("{image}"), imagePath);
        const Run run = send(arguments);
        // The whole of standard error is compared, not a part of it, so a second line from Qt or
        // another library would fail the row.
        QCOMPARE(QString::fromUtf8(run.err), QStringLiteral("kestrano-send: %1\n").arg(err));
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out, QByteArray());
    }

    void aSweepSendsItsWordsInOrderWithAReplyEach()
    {
        Devsim device;
        // The first word is above the last, so the sweep runs downwards although the step is
        // written as a plain 3: 1973, 1970, 1967, 1964, both ends included.
        const Run run = send({QStringLiteral("--sweep"), QStringLiteral("1973:1964:3"),
                              QStringLiteral("--delay"), QStringLiteral("20"), device.link()});
        QCOMPARE(run.exitCode, 0);
        QStringList words;
        for (const QString &frame : device.frames())
            words << frame.section(QStringLiteral("PLL="), 1);
        QCOMPARE(words, (QStringList{"1973", "1970", "1967", "1964"}));
        const QStringList lines = QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
        // Four frames, each followed by its reply, make eight lines; the loop takes them in pairs.
        // All four words lie between 0x07AC and 0x07B5, so the printed frames share the high byte
        // 07.
        QCOMPARE(lines.size(), 8);
        for (int i = 0; i < 8; i += 2) {
            QVERIFY2(lines[i].startsWith(QStringLiteral("0A C2 80 07 ")), qPrintable(lines[i]));
            QCOMPARE(lines[i + 1], QStringLiteral("OK 10"));
        }
    }

    // SIGINT in the middle of a sweep ends it between two frames: every frame on the line whole.
    void ctrlCEndsASweepBetweenTwoWholeFrames()
    {
        PtyPair pty;
        // With no wait for replies, the 100 ms interval is what paces the sweep, and it gives the
        // signal a gap between frames to arrive in. The full sweep would have 37 frames.
        Send sweep({QStringLiteral("--sweep"), QStringLiteral("1964:2000:1"),
                    QStringLiteral("--timeout"), QStringLiteral("0"), QStringLiteral("--interval"),
                    QStringLiteral("100"), QStringLiteral("--json"), pty.slavePath()});
        // Two whole frames of 11 bytes show that the sweep is under way before the signal is sent.
        QByteArray line = pty.read(22, 5000);
        QCOMPARE(line.size(), 22);
        ::kill(pid_t(sweep.pid()), SIGINT);
        const Run run = sweep.finish();
        // Adds frames that had left before the program acted on the signal, so that the checks
        // below see all that reached the line.
        line += pty.readAvailable();
        QCOMPARE(run.exitCode, 130);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(line.size() % 11, 0);
        // Fewer than five frames out of 37: the sweep was cut short and did not run on to its end.
        QVERIFY(line.size() < 11 * 5);
        const QStringList objects = QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
        // Output and line must agree: one JSON object for each frame that left, none for a frame
        // given up.
        QCOMPARE(objects.size(), line.size() / 11);
        for (int i = 0; i < objects.size(); ++i) {
            QCOMPARE(quint8(line[11 * i]), quint8(10));
            // R4 is at offset 4, after the count, R1, R2 and R3. 1964 is 0x07AC, and with at most
            // four frames here the low byte stays below 0xB0, so no carry into R3 has to be
            // considered.
            QCOMPARE(quint8(line[11 * i + 4]), quint8(0xAC + i)); // R4: 1964 + i
            QVERIFY2(objects[i].contains(QStringLiteral("\"pll\":%1").arg(1964 + i)),
                     qPrintable(objects[i]));
        }
    }

    // A signal while a reply is awaited ends the wait at once (the frame has left whole) and a
    // sweep with it: no frame follows. The exit code is 128 + the signal's number.
    void aFirstCtrlCLetsTheReplyComeASecondEndsTheWait_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("sweep");
        QTest::newRow("SIGINT, one frame") << SIGINT << false;
        QTest::newRow("SIGTERM, a sweep's second frame") << SIGTERM << true;
        QTest::newRow("SIGHUP, a sweep's second frame") << SIGHUP << true;
    }
    void aFirstCtrlCLetsTheReplyComeASecondEndsTheWait()
    {
        QFETCH(int, signal);
        QFETCH(bool, sweep);
        PtyPair pty;
        QStringList options{QStringLiteral("--timeout"), QStringLiteral("10000")};
        // Three words, of which the third must never be sent: the signal comes while the reply to
        // the second is awaited.
        if (sweep)
            options << QStringLiteral("--sweep") << QStringLiteral("2000:2002:1");
        Send waiting(options + QStringList{pty.slavePath()});
        QByteArray frames = pty.read(11);
        if (sweep) {
            // Answering the first frame is what makes the sweep go on to its second. That one is
            // left unanswered, so the program is waiting when the signal arrives.
            pty.write("OK 10\r\n");
            frames += pty.read(11);
        }
        QCOMPARE(frames.size(), sweep ? 22 : 11);
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(waiting.pid()), signal);
        const Run run = waiting.finish();
        // The reply time-out is ten seconds, so an end within two can only be the signal's doing.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(run.exitCode, 128 + signal);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.out, sweep ? QByteArray("0A C2 80 07 D0 40 6F 40 4B A2 80\nOK 10\n"
                                             "0A C2 80 07 D1 40 6F 40 4B A2 80\n")
                                : QByteArray("0A C2 80 08 C8 40 6F 40 4B A2 80\n"));
        QCOMPARE(pty.read(1, 300), QByteArray());
    }

    // Each frame's JSON object, its reply in hex and as text.
    void eachFrameIsOneJsonObjectWithItsReplyInHexAndAsText()
    {
        // The reply is OK, CR, LF and ESC, five bytes that include a line ending and a control
        // character, to show how the two forms of the reply treat them.
        Devsim device({QStringLiteral("--reply"), QStringLiteral("hex:4F4B0D0A1B")});
        const Run run = send({QStringLiteral("--json"), QStringLiteral("--expect-hex"),
                              QStringLiteral("4F4B0D0A1B"), device.link()});
        QCOMPARE(run.exitCode, 0);
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(run.out, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // One object on one line: a reader can take the output line by line, so the line ending
        // inside the reply must not appear as a raw newline.
        QVERIFY2(run.out.endsWith("}\n") && run.out.count('\n') == 1, run.out);
        QCOMPARE(object.value(u"frame").toString(),
                 QStringLiteral("0A C2 80 08 C8 40 6F 40 4B A2 80"));
        QCOMPARE(object.value(u"pll").toInt(), 2248);
        QCOMPARE(object.value(u"frequency").toString(), QStringLiteral("101.70 MHz"));
        QCOMPARE(object.value(u"in_band"), QJsonValue(true));
        QCOMPARE(object.value(u"reply").toString(), QStringLiteral("4F 4B 0D 0A 1B"));
        // In the text form CR LF becomes a single newline and ESC its visible symbol, U+241B. The
        // hex form above keeps all five bytes as they came.
        QCOMPARE(object.value(u"text").toString(), QStringLiteral("OK\n\u241B"));
        QCOMPARE(object.value(u"matched").toBool(), true);
        // The times differ from run to run, so it is only checked that each is there as a number.
        for (const char *ms : {"write_ms", "first_byte_ms", "reply_ms"})
            QVERIFY2(object.value(QLatin1String(ms)).isDouble(), ms);
    }

    // The reader of the output goes away (a pipe into head): the sweep stops after the current
    // frame, quietly, with 128 + SIGPIPE.
    void aReaderGoneStopsTheSweepQuietlyWithSigpipesCode()
    {
        Devsim device;
        QProcess pipeline;
        // The word bash after the script becomes its $0, and what follows is run as "$@". The
        // script ends with PIPESTATUS[0], the program's own status; without it the pipeline would
        // report that of head, which is 0. PIPESTATUS is a bash array, so a plain sh would not do.
        pipeline.start(QStringLiteral("bash"),
                       {QStringLiteral("-c"),
                        QStringLiteral("\"$@\" | head -n 1; exit \"${PIPESTATUS[0]}\""),
                        QStringLiteral("bash"), QStringLiteral(SEND_PATH),
                        QStringLiteral("--sweep"), QStringLiteral("1964:2374:1"),
                        QStringLiteral("--delay"), QStringLiteral("0"), device.link()});
        QVERIFY(pipeline.waitForFinished(20000));
        QCOMPARE(pipeline.readAllStandardError(), QByteArray());
        QCOMPARE(pipeline.readAllStandardOutput(),
                 QByteArray("0A C2 80 07 AC 40 6F 40 4B A2 80\n"));
        QCOMPARE(pipeline.exitCode(), 128 + SIGPIPE);
        // Once the simulator has logged the close, no frame can be added to its list, and the
        // count below is final.
        QVERIFY(waitUntil(
            [&device] { return device.lines().contains(QStringLiteral("line closed")); }, 3000));
        const QStringList frames = device.frames();
        // The sweep asked for 411 words. The limit of 100 leaves room for the frames sent before
        // the closed pipe is noticed, yet still shows that the sweep was stopped.
        QVERIFY2(!frames.isEmpty() && frames.size() < 100, qPrintable(frames.join(u'\n')));
        for (const QString &frame : frames)
            QVERIFY2(frame.startsWith(QStringLiteral("frame 10:")), qPrintable(frame));
    }

    void checkOpensNothing()
    {
        PtyPair pty;
        // The program's output cannot prove that it left the port alone, so the kernel is asked to
        // report opens of the device. The watch has to be in place before the program starts.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(pty.devicePath()).constData(),
                                    IN_OPEN) >= 0);
        // Tells whether the device was opened since the last call, allowing 50 ms for an event to
        // arrive. The read takes the events off the queue, so they are not counted again by the
        // next call.
        auto opened = [watch] {
            pollfd fd{watch, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0)
                return false;
            char buffer[4096];
            return ::read(watch, buffer, sizeof buffer) > 0;
        };

        const Run run =
            send({QStringLiteral("--check"), QStringLiteral("--band"), QStringLiteral("lw"),
                  QStringLiteral("--only"), QStringLiteral("3,4"), pty.slavePath()});
        QCOMPARE(run.exitCode, 0);
        // PLL 10850 is 0x2A62, so R3=2A and R4=62. With two registers picked, the frame is their
        // count, 02, and the two values.
        QCOMPARE(QString::fromUtf8(run.out),
                 QStringLiteral("02 2A 62\nLW 150 kHz, PLL 10850: R3=2A R4=62\n"));
        QVERIFY(!opened());
        // The watch does see an open.
        QFile device(pty.slavePath());
        // Without this counter-check the test would also pass with a watch that never reports
        // anything.
        QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QVERIFY(opened());
        ::close(watch);
    }

    // A port that is there but may not be opened for lack of rights: a wait does not mend that,
    // so --wait-port fails at once, naming the group to join; only a node still in root's own
    // group (udev has yet to give it the serial ports' group) is waited for.
    void aPortWithoutAccessFailsAtOnceNamingTheGroup_data()
    {
        QTest::addColumn<bool>("rootGroup");
        QTest::newRow("the serial ports' group") << false;
        QTest::newRow("root's group, as a node is made") << true;
    }
    void aPortWithoutAccessFailsAtOnceNamingTheGroup()
    {
        QFETCH(bool, rootGroup);
        const bool root = ::geteuid() == 0;
        if (rootGroup && !root)
            QSKIP("only root can give a file root's group");
        QTemporaryDir dir;
        const QByteArray folder = QFile::encodeName(dir.path());
        // QTemporaryDir makes a folder for its owner alone. The program may run as nobody below
        // and has to get through it, or it would be denied at the folder and not at the port.
        QVERIFY(::chmod(folder.constData(), 0755) == 0);
        const QString port = dir.filePath(QStringLiteral("ttyUSB9"));
        QFile(port).open(QIODevice::WriteOnly);
        const QByteArray encoded = QFile::encodeName(port);
        // No rights for anyone: a user who is not root is refused even as the file's owner, so the
        // test works without root too.
        QVERIFY(::chmod(encoded.constData(), 0000) == 0);
        // Root opens anything: the program runs as nobody then, the port being root's.
        const group *dialout = ::getgrnam("dialout");
        // The file gets dialout's group where the system has one and group 20 otherwise. Whichever
        // it is must have an entry in the group database, as its name is part of the expected
        // message.
        if (root)
            QVERIFY(::chown(encoded.constData(), 0,
                            rootGroup ? 0
                            : dialout ? dialout->gr_gid
                                      : 20) == 0);
        struct stat node = {};
        QVERIFY(::stat(encoded.constData(), &node) == 0);
        // The group is read back from the file because a user who is not root has not set it. This
        // call may overwrite the record that dialout points to, so dialout must not be used from
        // here on.
        const group *portGroup = ::getgrgid(node.st_gid);
        QVERIFY(portGroup);
        const passwd *user = ::getpwuid(root ? 65534 : ::geteuid());
        QVERIFY(user);

        // nobody may not reach the build tree (a clone in a private folder): it runs a copy in
        // the test's own folder, which it can.
        QString program = QStringLiteral(SEND_PATH);
        if (root) {
            const QString copy = dir.filePath(QStringLiteral("kestrano-send"));
            QVERIFY(QFile::copy(program, copy));
            QVERIFY(::chmod(QFile::encodeName(copy).constData(), 0755) == 0);
            program = copy;
        }
        QProcess process;
        // Runs in the child between fork and exec. The order is needed: groups first, user last,
        // since after setuid the process no longer has the right to change its groups. On failure
        // it leaves with _exit, which skips the clean-up copied from the test process, and 99
        // fails the check of the exit code.
        if (root)
            process.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(99);
            });
        QElapsedTimer clock;
        clock.start();
        // The two waits make the outcomes easy to tell apart: with 5 given, an end within two
        // seconds means that no wait took place; with 1 given, the run has to last at least that
        // second.
        process.start(program, {QStringLiteral("--wait-port"),
                                rootGroup ? QStringLiteral("1") : QStringLiteral("5"), port});
        QVERIFY(process.waitForFinished(10000));
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(
            QString::fromUtf8(process.readAllStandardError()),
            QStringLiteral("kestrano-send: cannot open %1: Permission denied (the port belongs "
                           "to the group %2: join it with 'sudo adduser %3 %2', then log out "
                           "and in again)%4\n")
                .arg(port, QString::fromLocal8Bit(portGroup->gr_name),
                     QString::fromLocal8Bit(user->pw_name),
                     rootGroup ? QStringLiteral(" (waited 1 s)") : QString()));
        QCOMPARE(process.exitCode(), 2);
        if (rootGroup)
            QVERIFY2(elapsed >= 1000, qPrintable(QString::number(elapsed)));
        else
            QVERIFY2(elapsed < 2000, qPrintable(QString::number(elapsed)));
    }

    void waitsForThePort()
    {
        PtyPair pty;
        QTemporaryDir dir;
        // Not just the link but its folder too is missing at first, so the wait must cope with a
        // whole path that appears later.
        const QString link = dir.filePath(QStringLiteral("later/adapter"));
        Send waiting({QStringLiteral("--wait-port"), QStringLiteral("5"), QStringLiteral("-q"),
                      QStringLiteral("--timeout"), QStringLiteral("0"), link});
        // Gives the program time to start and find the port missing; otherwise the link might be
        // there at its first look and nothing would be waited for.
        QTest::qWait(300);
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("later")));
        QVERIFY(QFile::link(pty.devicePath(), link));
        // The time-out of 0 means that the program does not wait for a reply, but the frame must
        // still arrive whole.
        QCOMPARE(pty.read(11).size(), 11);
        QCOMPARE(waiting.finish().exitCode, 0);

        QElapsedTimer clock;
        clock.start();
        const Run run = send({QStringLiteral("--wait-port"), QStringLiteral("1"),
                              dir.filePath(QStringLiteral("never"))});
        QCOMPARE(run.exitCode, 2);
        // The wait has to last its full second, and the message must give both the reason of the
        // failed open and how long was waited.
        QVERIFY(clock.elapsed() >= 1000);
        QVERIFY2(run.err.endsWith("No such file or directory (waited 1 s)\n"), run.err);
    }
};

// Runs the tests under a QCoreApplication: there is an event loop for processes and sockets, but
// no display is needed.
QTEST_GUILESS_MAIN(SendLineTest)
#include "send_line_test.moc"
