#include "PtyPair.h"
#include "serial/ComPort.h"
#include "serial/ReplyReader.h"

#include <QElapsedTimer>
#include <QMetaEnum>
#include <QTest>

#include <chrono>
#include <functional>
#include <thread>

using namespace serial;

namespace {

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

// A port open on a pty, its reader, and every reply read, with the time it came.
struct Line
{
    PtyPair pty;
    ComPort port;
    ReplyReader reader{&port};
    QList<QByteArray> replies;
    QList<qint64> repliedAtMs;
    QStringList failures;
    QStringList lost;
    QElapsedTimer clock;

    Line()
    {
        QObject::connect(&reader, &ReplyReader::replyRead, [this](const QByteArray &bytes) {
            replies << bytes;
            repliedAtMs << clock.elapsed();
        });
        const auto kindName = [](const LinkFailure &failure) {
            return QString::fromLatin1(
                QMetaEnum::fromType<LinkFailure::Kind>().valueToKey(int(failure.kind)));
        };
        QObject::connect(&reader, &ReplyReader::readFailed,
                         [this, kindName](const LinkFailure &f) { failures << kindName(f); });
        QObject::connect(&port, &ComPort::lineFailed,
                         [this, kindName](const LinkFailure &f) { lost << kindName(f); });
        port.setDeviceName(pty.slavePath());
        port.setActive(true);
        clock.start();
    }

    // Runs step once, as soon as the reader has taken the reply's count at the delay's end.
    void atDelayEnd(std::function<void()> step)
    {
        QObject::connect(&reader, &ReplyReader::replyCounted, &reader, std::move(step),
                         Qt::SingleShotConnection);
    }
};

} // namespace

class ReplyReaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aReplyIsReadWholeOnceItsDelayHasPassed_data();
    void aReplyIsReadWholeOnceItsDelayHasPassed();
    void bytesArrivingWhileAReplyIsReadAreTheNextReply_data();
    void bytesArrivingWhileAReplyIsReadAreTheNextReply();
    void aCloseReadsTheReplyInHandAndWhatFollowedIt_data();
    void aCloseReadsTheReplyInHandAndWhatFollowedIt();
};

void ReplyReaderTest::aReplyIsReadWholeOnceItsDelayHasPassed_data()
{
    QTest::addColumn<int>("delayMs"); // 0: as constructed
    QTest::newRow("the default, 100 ms") << 0;
    QTest::newRow("300 ms") << 300;
}

void ReplyReaderTest::aReplyIsReadWholeOnceItsDelayHasPassed()
{
    QFETCH(int, delayMs);
    Line line;
    if (delayMs == 0)
        delayMs = 100;
    else
        line.reader.setReadDelay(delayMs);
    QCOMPARE(line.reader.readDelay(), delayMs);

    const qint64 firstByteAt = line.clock.elapsed();
    line.pty.write("AB");
    QTest::qWait(delayMs / 3);
    line.pty.write("CD"); // within the delay: the same reply
    QTRY_COMPARE_WITH_TIMEOUT(line.replies.size(), 1, delayMs + 2000);
    QCOMPARE(line.replies.first(), QByteArray("ABCD"));
    const qint64 tookMs = line.repliedAtMs.first() - firstByteAt;
    QVERIFY2(tookMs >= delayMs && tookMs < delayMs + 150, qPrintable(QString::number(tookMs)));
    QTest::qWait(100);
    QCOMPARE(line.replies.size(), 1);
    QCOMPARE(line.failures, QStringList());
}

void ReplyReaderTest::bytesArrivingWhileAReplyIsReadAreTheNextReply_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("a short reply") << 1000;
    QTest::newRow("a long reply, read in slices") << int(4 * ReplyReader::kSliceBytes);
}

void ReplyReaderTest::bytesArrivingWhileAReplyIsReadAreTheNextReply()
{
    QFETCH(int, size);
    Line line;
    const bool sliced = size > ReplyReader::kSliceBytes;
    line.reader.setReadDelay(sliced ? 1500 : 100); // long enough for the whole reply to arrive
    bool tailArrivedInsideTheReply = false;
    bool tailWritten = false;
    QObject::connect(&line.port, &ComPort::rxChar,
                     [&] { tailArrivedInsideTheReply |= tailWritten && line.replies.isEmpty(); });
    line.atDelayEnd([&] {
        line.pty.write("TAIL");
        tailWritten = true;
    });

    const QByteArray reply = pattern(size);
    line.pty.write(reply);
    QTRY_COMPARE_WITH_TIMEOUT(line.port.inputCount(), size, 5000);
    QVERIFY2(line.reader.busy() && !tailWritten, "the reply must arrive within its delay");
    QTRY_COMPARE_WITH_TIMEOUT(line.replies.size(), 2, 5000);
    QCOMPARE(line.replies.first().size(), reply.size());
    QVERIFY(line.replies.first() == reply);
    QCOMPARE(line.replies.at(1), QByteArray("TAIL"));
    if (sliced)
        QVERIFY2(tailArrivedInsideTheReply, "the tail should have come while the slices were read");
    QCOMPARE(line.failures, QStringList());
}

enum class Closing { Now, InsideTheDelay, DuringTheSlices };

void ReplyReaderTest::aCloseReadsTheReplyInHandAndWhatFollowedIt_data()
{
    QTest::addColumn<Closing>("when");
    QTest::addColumn<bool>("unplugged");
    QTest::newRow("just arrived, closed") << Closing::Now << false;
    QTest::newRow("inside the delay, closed") << Closing::InsideTheDelay << false;
    QTest::newRow("inside the delay, device gone") << Closing::InsideTheDelay << true;
    QTest::newRow("during the slices, closed") << Closing::DuringTheSlices << false;
    QTest::newRow("during the slices, device gone") << Closing::DuringTheSlices << true;
}

// Whether the user closes the port or the device goes away, every byte that reached the port is
// read, in order, and the close is the last word: no read fails after it.
void ReplyReaderTest::aCloseReadsTheReplyInHandAndWhatFollowedIt()
{
    QFETCH(Closing, when);
    QFETCH(bool, unplugged);
    Line line;
    const bool sliced = when == Closing::DuringTheSlices;
    line.reader.setReadDelay(sliced ? 1500 : 300); // long enough for the whole reply to arrive
    auto close = [&] {
        if (unplugged)
            line.pty.closeMaster();
        else
            line.port.setActive(false);
    };
    const QByteArray reply =
        pattern(when == Closing::DuringTheSlices ? 3 * ReplyReader::kSliceBytes : 200);
    bool busyAtTheClose = false;
    if (sliced) {
        // The tail comes once the reply's count is taken; the port is closed as soon as it is
        // in, with the reply's slices still being read.
        line.atDelayEnd([&] {
            line.pty.write("TAIL");
            QObject::connect(
                &line.port, &ComPort::rxChar, &line.reader,
                [&] {
                    busyAtTheClose = line.reader.busy() && line.replies.isEmpty();
                    close();
                },
                Qt::SingleShotConnection);
        });
    }
    line.pty.write(reply);
    if (when == Closing::Now) {
        // No pass of the event loop: the bytes reach the driver, QSerialPort has not looked.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        close();
    } else if (when == Closing::InsideTheDelay) {
        QTRY_COMPARE(line.port.inputCount(), reply.size());
        busyAtTheClose = line.reader.busy();
        close();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!line.port.active(), 5000);
    QVERIFY(when == Closing::Now || busyAtTheClose);

    QByteArray all;
    for (const QByteArray &r : std::as_const(line.replies))
        all += r;
    const QByteArray expected = sliced ? reply + "TAIL" : reply;
    QCOMPARE(all.size(), expected.size());
    QVERIFY(all == expected);
    QCOMPARE(line.replies.first().size(), reply.size()); // the reply in hand is a reply of its own
    QTest::qWait(sliced ? 300 : line.reader.readDelay() + 200); // past any delay begun before
    QCOMPARE(line.failures, QStringList());
    QCOMPARE(line.lost.size(), unplugged ? 1 : 0);
}

QTEST_GUILESS_MAIN(ReplyReaderTest)
#include "reply_reader_test.moc"
