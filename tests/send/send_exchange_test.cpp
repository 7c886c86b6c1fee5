// kestrano-send's exchange with the device, in the test's own process: over a line that a pty
// cannot be, a UART that has sent part of a frame and holds the rest.

#include "CommandLine.h"
#include "Exchange.h"
#include "HeldLine.h"
#include "Plan.h"
#include "PtyPair.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <memory>
#include <variant>

class SendExchangeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The line holds the last bytes of the frame past the write time-out: the program ends with
    // exit code 3 and says so, instead of waiting for the line without end (which no Ctrl+C
    // would cut short, as a frame is never cut short).
    void aFrameHeldPartWayEndsWithExitCodeThreeNotAWaitWithoutEnd()
    {
        PtyPair pty;
        const auto options = std::get<send::Options>(
            send::parseCommandLine({QStringLiteral("--hex"), pty.slavePath()}));
        const auto plan = std::get<send::Plan>(send::makePlan(options));
        auto port = std::make_unique<PortOnAHeldLine>();
        port->holdOfFirstWrite = 4;
        QByteArray out, err;
        send::Exchange exchange(
            plan, [&out](const QByteArray &bytes) { out += bytes; },
            [&err](const QByteArray &bytes) { err += bytes; }, std::move(port));
        QSignalSpy finished(&exchange, &send::Exchange::finished);
        exchange.start();

        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 2000);
        QCOMPARE(finished.at(0).at(0).toInt(), 3);
        QCOMPARE(QString::fromUtf8(err),
                 QStringLiteral("kestrano-send: the line did not take the whole frame within "
                                "210 ms (held off by flow control, or the adapter hangs): part of "
                                "it may reach the device; nothing more is sent\n"));
        QCOMPARE(out, QByteArray()); // the frame never left: no frame line, no reply
        QCOMPARE(pty.read(11).toHex(), QByteArray("0ac28008c8406f404ba280"));
    }

    // A signal while the frame is being written: the write goes on until the frame has left,
    // then the run ends at once, waiting for no reply.
    void aSignalDuringAWriteLetsTheFrameFinishThenEndsTheRun()
    {
        PtyPair pty;
        const auto options = std::get<send::Options>(send::parseCommandLine(
            {QStringLiteral("--timeout"), QStringLiteral("10000"), pty.slavePath()}));
        const auto plan = std::get<send::Plan>(send::makePlan(options));
        auto port = std::make_unique<PortOnAHeldLine>();
        port->holdOfFirstWrite = 4;
        PortOnAHeldLine &held = *port;
        QByteArray out, err;
        send::Exchange exchange(
            plan, [&out](const QByteArray &bytes) { out += bytes; },
            [&err](const QByteArray &bytes) { err += bytes; }, std::move(port));
        QSignalSpy finished(&exchange, &send::Exchange::finished);
        exchange.start(); // the frame is handed over, its last 4 bytes held
        QVERIFY(held.line && held.line->held == 4);
        exchange.interrupt(SIGINT);
        QTest::qWait(60);
        QCOMPARE(finished.count(), 0);
        held.line->held = 0; // the UART sends the rest

        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 1000);
        QCOMPARE(finished.at(0).at(0).toInt(), 128 + SIGINT);
        QCOMPARE(err, QByteArray());
        QCOMPARE(out, QByteArray("0A C2 80 08 C8 40 6F 40 4B A2 80\n"));
    }
};

QTEST_GUILESS_MAIN(SendExchangeTest)
#include "send_exchange_test.moc"
