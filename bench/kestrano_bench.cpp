// Measures what the bench user feels: how fast the window is up, how soon a Send reaches the line,
// and whether a flood from the device is logged whole while the window stays live.
// Run: build/bench/kestrano-bench [flood bytes, default 1000000]

#include "Main/TForm1.h"
#include "PtyPair.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

template<typename T = QWidget> T *child(const QWidget *form, const char *name)
{
    return form->findChild<T *>(QLatin1String(name));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double msSince(const QElapsedTimer &t)
{
    return t.nsecsElapsed() / 1e6;
}

// A figure taken before the window is on screen would mean nothing: stop instead.
void waitExposed(QWidget &window)
{
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "kestrano-bench: the window was not shown within 5 s\n");
        std::exit(1);
    }
}

void openOn(TForm1 &form, const PtyPair &pty)
{
    QLineEdit *edit = child<QComboBox>(&form, "ComboBox1")->lineEdit();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, pty.slavePath());
    child<QPushButton>(&form, "Button2")->click();
}

// Records the longest gap between ticks of a 1 ms timer: how long the window could not react.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, msSince(m_since));
            m_since.restart();
        });
        m_since.start();
        m_timer.start(1);
    }
    double longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    double m_longest = 0;
};

void startUp()
{
    QElapsedTimer cold;
    cold.start();
    {
        TForm1 form;
        form.show();
        waitExposed(form);
    }
    const double coldMs = msSince(cold);
    std::vector<double> warm;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        TForm1 form;
        form.show();
        waitExposed(form);
        warm.push_back(msSince(t));
    }
    std::printf("start-up (window built and shown)   first %.1f ms, then median %.1f ms\n", coldMs,
                median(warm));
}

void sendLatency()
{
    PtyPair pty;
    TForm1 form;
    form.show();
    waitExposed(form);
    openOn(form, pty);
    auto *send = child<QPushButton>(&form, "Button3");
    std::vector<double> latencies;
    int whole = 0;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer t;
        t.start();
        send->click();
        if (pty.read(11, 2000).size() == 11)
            ++whole;
        latencies.push_back(msSince(t));
    }
    std::printf(
        "send, click to 11 bytes at the device  median %.2f ms, max %.2f ms, %d/200 whole\n",
        median(latencies), *std::max_element(latencies.begin(), latencies.end()), whole);
}

void flood(int total, bool hex)
{
    PtyPair pty;
    TForm1 form;
    form.show();
    waitExposed(form);
    child<QScrollBar>(&form, "ScrollBar1")->triggerAction(QAbstractSlider::SliderToMinimum);
    if (hex)
        child<QRadioButton>(&form, "RadioButton2")->setChecked(true);
    openOn(form, pty);

    QByteArray stream(total, Qt::Uninitialized);
    for (int i = 0; i < total; ++i)
        stream[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    auto *received = child<QLabel>(&form, "StatusPanel0");
    const QString done = QStringLiteral("Принято байт: %1").arg(total);

    Heartbeat heartbeat;
    QElapsedTimer t;
    t.start();
    for (int at = 0; at < total; at += 4096)
        pty.write(stream.mid(at, 4096));
    QElapsedTimer deadline;
    deadline.start();
    while (received->text() != done && deadline.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    const double ms = msSince(t);

    const QString memo = child<QPlainTextEdit>(&form, "Memo1")->toPlainText();
    bool whole = received->text() == done;
    if (hex)
        whole = whole &&
                QByteArray::fromHex(QString(memo).remove(QLatin1Char('\n')).toLatin1()) == stream;
    std::printf("flood of %d bytes, %s mode, delay 1 ms  %.0f ms (%.2f MB/s), %s, "
                "longest stall of the window %.1f ms, %d log lines\n",
                total, hex ? "hex" : "text", ms, total / ms / 1000.0,
                whole ? "every byte logged" : "BYTES MISSING", heartbeat.longestMs(),
                int(memo.count(QLatin1Char('\n')) + 1));
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int total = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 1000000;
    startUp();
    sendLatency();
    flood(total, true);
    flood(total, false);
    return 0;
}
