// kestrano-send as a bench's logbook, over real ptys and the simulator: many ports at once, the
// record file of --log, the times on its output, and a port lost and plugged in again.

#include "PtyPair.h"
#include "SendProcesses.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace sendtest;

namespace {

const QRegularExpression
    kUtc(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));

QList<QByteArray> linesOf(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

// Every line of the text as a JSON object; a line that is not one fails the test.
std::vector<QJsonObject> objectsOf(const QByteArray &text)
{
    std::vector<QJsonObject> objects;
    for (const QByteArray &line : linesOf(text)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (!document.isObject())
            qWarning("not a JSON object: %s", line.constData());
        objects.push_back(document.object());
    }
    return objects;
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A run killed with SIGKILL cannot remove the lock file Qt SerialPort keeps for its port (the
// port's path with its slashes as underscores); the test that killed it removes it, and only while
// it still names that run.
void removeLockOfKilled(const QString &port, qint64 pid)
{
    QString name = port;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    QFile lock(QStringLiteral("/run/lock/LCK..") + name);
    if (!lock.open(QIODevice::ReadOnly))
        return;
    const bool ours = lock.readLine().trimmed().toLongLong() == pid;
    lock.close();
    if (ours)
        lock.remove();
}

int countOf(const std::vector<QJsonObject> &objects, const QString &key, const QString &value)
{
    int count = 0;
    for (const QJsonObject &object : objects)
        count += object.value(key).toString() == value;
    return count;
}

} // namespace

class SendRunsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Eight simulators get the same sweep at once; each JSON object names its port and carries
    // its times.
    void eightPortsAtOnce()
    {
        std::vector<std::unique_ptr<Devsim>> devices;
        QStringList ports;
        for (int i = 0; i < 8; ++i) {
            devices.push_back(std::make_unique<Devsim>());
            ports << devices.back()->link();
        }
        const Run run =
            send(QStringList{"--json", "--delay", "20", "--sweep", "1964:1968:2"} + ports);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        const auto objects = objectsOf(run.out);
        QCOMPARE(objects.size(), std::size_t(24));
        for (const QString &port : ports)
            QCOMPARE(countOf(objects, QStringLiteral("port"), port), 3);
        for (const QJsonObject &object : objects) {
            const QString sent = object.value(u"sent_at").toString();
            const QString reply = object.value(u"reply_at").toString();
            QVERIFY2(kUtc.match(sent).hasMatch() && kUtc.match(reply).hasMatch(),
                     qPrintable(sent + u' ' + reply));
            QVERIFY(sent <= reply);
            QCOMPARE(object.value(u"text").toString(), QStringLiteral("OK 10\n"));
        }
        for (const auto &device : devices)
            QCOMPARE(device->frames().size(), 3);
    }

    // A port lost mid-sweep and one that cannot be opened end their own runs only; the run ends
    // with the worst status. Every output line has its time, then its port.
    void eachPortOnItsOwn()
    {
        Devsim steady, unplugged;
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("missing"));
        Send sweep({"--timestamps", "--delay", "10", "--interval", "50", "--sweep", "1964:1972:2",
                    steady.link(), unplugged.link(), missing});
        QVERIFY(waitUntil([&] { return unplugged.framesSoFar() >= 1; }, 5000));
        unplugged.stop();
        const Run run = sweep.finish();
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(steady.frames().size(), 5);
        const QRegularExpression stamped(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ([^ ]+): (0A C2 80 "
                           "07 .*|OK 10)$"));
        int steadyLines = 0;
        for (const QByteArray &line : linesOf(run.out)) {
            const auto match = stamped.match(QString::fromUtf8(line));
            QVERIFY2(match.hasMatch(), line.constData());
            steadyLines += match.captured(1) == steady.link();
        }
        QCOMPARE(steadyLines, 10);
        const QList<QByteArray> errors = linesOf(run.err);
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors.contains(QStringLiteral("kestrano-send: %1: cannot open the port: No such "
                                                "file or directory")
                                     .arg(missing)
                                     .toUtf8()),
                 run.err.constData());
        QVERIFY2(errors.contains(QStringLiteral("kestrano-send: %1: lost the connection to the "
                                                "port (device unplugged or switched off)")
                                     .arg(unplugged.link())
                                     .toUtf8()),
                 run.err.constData());
    }

    // A port whose line is held off (XOFF) past the write time-out ends its own run with 3; the
    // other port's sweep goes on to its end.
    void aHeldPortStopsOnlyItself()
    {
        Devsim steady;
        PtyPair held;
        Send sweep({"--flow", "software", "--interval", "20", "--sweep", "2000:2004:1", "-q",
                    held.slavePath(), steady.link()});
        QCOMPARE(held.read(11).toHex(), QByteArray("0ac28007d0406f404ba280"));
        held.write(QByteArray("OK\x13"));
        const Run run = sweep.finish();
        QCOMPARE(run.exitCode, 3);
        QCOMPARE(steady.frames().size(), 5);
        QCOMPARE(QString::fromUtf8(run.err),
                 QStringLiteral("kestrano-send: %1: the line did not take the frame within 210 ms "
                                "(held off by flow control, or the adapter hangs); nothing more "
                                "is sent\n")
                     .arg(held.slavePath()));
        QCOMPARE(held.read(1, 300), QByteArray());
    }

    // One Ctrl+C ends every port's wait for its reply at once.
    void oneSignalStopsEveryPort()
    {
        Devsim first({"--reply", "none"}), second({"--reply", "none"});
        Send waiting({"--timeout", "20s", first.link(), second.link()});
        QVERIFY(
            waitUntil([&] { return first.framesSoFar() == 1 && second.framesSoFar() == 1; }, 5000));
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(waiting.pid()), SIGINT);
        const Run run = waiting.finish();
        QCOMPARE(run.exitCode, 130);
        QVERIFY(clock.elapsed() < 2000);
        QCOMPARE(run.err, QByteArray());
    }

    // The simulator goes away while a frame's reply is awaited and comes back on the same link:
    // that frame goes out again, the sweep goes on, and standard error and the log say so.
    void lostAndPluggedInAgain()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("device"));
        const QString log = dir.filePath(QStringLiteral("run.log"));
        auto silent = std::make_unique<Devsim>(link, QStringList{"--reply", "none"});
        Send sweep({"--reconnect", "10", "--log", log, "--timeout", "5s", "--delay", "10",
                    "--sweep", "1964:1968:2", "-q", link});
        QVERIFY(waitUntil([&] { return silent->framesSoFar() == 1; }, 5000));
        silent.reset(); // unplugged while the reply to 1964 is awaited
        QTest::qWait(300);
        Devsim back(link, {});
        const Run run = sweep.finish();
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("OK 10\nOK 10\nOK 10\n"));
        QCOMPARE(QString::fromUtf8(run.err),
                 QStringLiteral("kestrano-send: lost the connection to %1 (device unplugged or "
                                "switched off); waiting up to 10 s for it to come back\n"
                                "kestrano-send: %1 is back: the frame to PLL 1964, whose fate the "
                                "loss left unknown, goes out again\n")
                     .arg(link));
        const QStringList frames = back.frames();
        QCOMPARE(frames.size(), 3);
        QVERIFY(frames.front().endsWith(QStringLiteral("PLL=1964")));
        QVERIFY(frames.back().endsWith(QStringLiteral("PLL=1968")));

        QStringList events;
        for (const QJsonObject &object : objectsOf(contentsOf(log))) {
            events << object.value(u"event").toString();
            if (events.back() == u"back")
                QCOMPARE(object.value(u"resent_pll").toInt(), 1964);
        }
        QCOMPARE(events.join(u' '), QStringLiteral("start sent lost back sent reply sent reply "
                                                   "sent reply done end"));

        // A port that does not come back in time ends the run as a lost one does.
        auto once = std::make_unique<Devsim>(link, QStringList{"--reply", "none"});
        Send given({"--reconnect", "500ms", "--timeout", "5s", link});
        QVERIFY(waitUntil([&] { return once->framesSoFar() == 1; }, 5000));
        once.reset();
        const Run gone = given.finish();
        QCOMPARE(gone.exitCode, 2);
        QVERIFY2(gone.err.endsWith(QStringLiteral("kestrano-send: %1 did not come back within "
                                                  "0.5 s (No such file or directory)\n")
                                       .arg(link)
                                       .toUtf8()),
                 gone.err.constData());
    }

    // The record file: each event a whole JSON line, the run's start and end around them.
    void recordFile()
    {
        Devsim device({"--reply", "hex:4F4B0D0A"});
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("bench.log"));
        QFile kept(log);
        QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write("{\"earlier\":true}\n") > 0);
        kept.close();
        const Run run = send({"--log", log, "--band", "ukv", "--expect", "OK 10", device.link()});
        QCOMPARE(run.exitCode, 5);
        const auto objects = objectsOf(contentsOf(log));
        QCOMPARE(objects.size(), std::size_t(7));
        QCOMPARE(objects[0].value(u"earlier").toBool(), true); // appended, never truncated
        QStringList events;
        for (std::size_t i = 1; i < objects.size(); ++i) {
            events << objects[i].value(u"event").toString();
            QVERIFY(kUtc.match(objects[i].value(u"at").toString()).hasMatch());
        }
        QCOMPARE(events.join(u' '), QStringLiteral("start sent reply fault done end"));
        const QJsonObject &start = objects[1];
        QCOMPARE(start.value(u"ports").toArray().first().toString(), device.link());
        QCOMPARE(start.value(u"line").toObject().value(u"speed").toInt(), 9600);
        QVERIFY(start.value(u"command_line").toArray().contains(QStringLiteral("--expect")));
        const QJsonObject &sent = objects[2];
        QCOMPARE(sent.value(u"frame").toString(),
                 QStringLiteral("0A C2 80 1E 22 58 07 40 4B A2 C1"));
        QCOMPARE(sent.value(u"registers").toObject().value(u"R3").toString(), QStringLiteral("1E"));
        QCOMPARE(sent.value(u"frequency").toString(), QStringLiteral("66.44 MHz"));
        QCOMPARE(sent.value(u"port").toString(), device.link());
        QCOMPARE(objects[3].value(u"reply").toString(), QStringLiteral("4F 4B 0D 0A"));
        QCOMPARE(objects[3].value(u"matched").toBool(true), false);
        QCOMPARE(objects[4].value(u"message").toString(),
                 QStringLiteral("the reply to PLL 7714 differs from the one expected (OK 10)"));
        QCOMPARE(objects[6].value(u"exit_code").toInt(), 5);
    }

    // A record file that cannot be opened for appending is bad input: nothing is sent.
    void recordFileRefused()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const struct
        {
            QString path;
            const char *reason;
        } cases[] = {
            {dir.path(), "Is a directory"},
            {dir.filePath(QStringLiteral("none/log")), "No such file or directory"},
            {fifo, "nothing reads that FIFO"},
        };
        for (const auto &c : cases) {
            Devsim device;
            const Run run = send({"--log", c.path, device.link()});
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(QString::fromUtf8(run.err),
                     QStringLiteral("kestrano-send: --log %1: cannot open it for appending: %2\n")
                         .arg(c.path, QLatin1String(c.reason)));
            QCOMPARE(device.frames().size(), 0);
        }
    }

    // A record file can be a FIFO a program reads; once its reader has gone, that is said once and
    // the run goes on without a record.
    void recordIntoAFifo()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const int reader =
            ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        Devsim device;
        Send sweep(
            {"--log", fifo, "--interval", "100", "--sweep", "1964:1968:2", "-q", device.link()});
        QByteArray record;
        QVERIFY(waitUntil(
            [&] {
                char buffer[4096];
                const ssize_t n = ::read(reader, buffer, sizeof buffer);
                if (n > 0)
                    record.append(buffer, n);
                return record.contains("\"event\":\"reply\"");
            },
            5000));
        ::close(reader);
        const Run run = sweep.finish();
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("OK 10\nOK 10\nOK 10\n"));
        QCOMPARE(QString::fromUtf8(run.err),
                 QStringLiteral("kestrano-send: --log %1: cannot write to it: Broken pipe; nothing "
                                "more is recorded\n")
                     .arg(fifo));
        QCOMPARE(objectsOf(record).front().value(u"event").toString(), QStringLiteral("start"));
    }

    // Killed at any moment, a run leaves whole lines behind but for the one being written, which
    // a kill inside its write can cut short; the next run's lines start on a line of their own
    // all the same. Two runs appending to one file at once interleave whole lines only.
    void wholeLinesOnly()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("bench.log"));
        for (qint64 killAt : {600, 3000, 9000}) {
            Devsim device;
            Send sweep(
                {"--log", log, "--delay", "0", "--sweep", "1964:2374:1", "-q", device.link()});
            const qint64 before = QFileInfo(log).size();
            QVERIFY(waitUntil([&] { return QFileInfo(log).size() > before + killAt; }, 10000));
            const qint64 pid = sweep.pid();
            ::kill(pid_t(pid), SIGKILL);
            QCOMPARE(sweep.finish().exitCode, -1);
            removeLockOfKilled(device.link(), pid);
            QByteArray text = contentsOf(log);
            text.truncate(text.lastIndexOf('\n') + 1); // a last line cut short
            for (const QJsonObject &object : objectsOf(text))
                QVERIFY(!object.value(u"event").toString().isEmpty());
        }
        // As a kill inside a write leaves it.
        {
            QFile cut(log);
            QVERIFY(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
            cut.write("{\"event\":\"start\"}\n{\"event\":\"se");
        }
        Devsim device;
        QCOMPARE(Send({"--log", log, "--pll", "1964", "-q", device.link()}).finish().exitCode, 0);
        const QList<QByteArray> lines = linesOf(contentsOf(log));
        QVERIFY2(lines.size() > 3 && lines.at(1) == "{\"event\":\"se", contentsOf(log).constData());
        for (const QJsonObject &object : objectsOf(lines.mid(2).join('\n')))
            QVERIFY(!object.value(u"event").toString().isEmpty());
        QCOMPARE(objectsOf(lines.at(2)).front().value(u"event").toString(),
                 QStringLiteral("start"));

        QFile::remove(log);
        Devsim first, second;
        const QStringList sweep{"--log", log, "--delay", "0", "--sweep", "1964:2063:1", "-q"};
        Send one(sweep + QStringList{first.link()}), other(sweep + QStringList{second.link()});
        QCOMPARE(one.finish().exitCode, 0);
        QCOMPARE(other.finish().exitCode, 0);
        const auto objects = objectsOf(contentsOf(log));
        QCOMPARE(objects.size(), std::size_t(2 * (1 + 100 + 100 + 1 + 1)));
        for (const QString &port : {first.link(), second.link()})
            QCOMPARE(countOf(objects, QStringLiteral("port"), port), 100 + 100 + 1);
        QCOMPARE(countOf(objects, QStringLiteral("event"), QStringLiteral("start")), 2);
        QCOMPARE(countOf(objects, QStringLiteral("event"), QStringLiteral("end")), 2);
    }
};

QTEST_GUILESS_MAIN(SendRunsTest)

#include "send_runs_test.moc"
