#include "FormTest.h"
#include "Main/BevelPanel.h"
#include "PtyPair.h"
#include "app/TerminationSignals.h"
#include "receivelog/LogView.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QSerialPort>
#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/types.h>
#include <unistd.h>

namespace {

// Whether the process has a handler of its own for the signal (SigCgt in /proc/PID/status).
bool catches(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

} // namespace

// Ctrl+C, SIGTERM and a closed terminal end the program as closing its window does.
class TerminationTest : public formtest::FormTest
{
    Q_OBJECT

    void signals_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

private Q_SLOTS:
    // In this process: the window holds an open port with a reply inside its read delay.
    void theWindowClosesThePortAndTheLoopEndsWithZero_data() { signals_data(); }
    void theWindowClosesThePortAndTheLoopEndsWithZero()
    {
        QFETCH(int, signal);
        PtyPair pty;
        app::endOnTerminationSignals(*m_form);
        child<QScrollBar>(QStringLiteral("ScrollBar1"))
            ->triggerAction(QAbstractSlider::SliderToMaximum); // a read delay of 500 ms
        QLineEdit *port = child<QComboBox>(QStringLiteral("ComboBox1"))->lineEdit();
        port->setText(pty.slavePath());
        emit port->textEdited(port->text());
        click(QStringLiteral("Button2"));
        QCOMPARE(child<QLabel>(QStringLiteral("Panel1"))->text(), QStringLiteral("ОТКРЫТ"));
        pty.write("AB");
        // The RX lamp is lit: the reply has arrived and waits out its read delay.
        QTRY_COMPARE(child<BevelPanel>(QStringLiteral("Panel3"))->color(), QColor(0xFF, 0, 0));

        QTimer::singleShot(0, [signal] { ::kill(::getpid(), signal); });
        QTimer::singleShot(5000, [] { QCoreApplication::exit(99); }); // never reached
        QCOMPARE(QApplication::exec(), 0);

        QVERIFY(!m_form->isVisible());
        QCOMPARE(child<QLabel>(QStringLiteral("Panel1"))->text(), QStringLiteral("ЗАКРЫТ"));
        QCOMPARE(child<receivelog::LogView>(QStringLiteral("Memo1"))->toPlainText(),
                 QStringLiteral("AB"));
        QCOMPARE(errors(), QStringList());
        // The port and its lock are free: another program can take it.
        QSerialPort other(pty.slavePath());
        QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
    }

    // The handlers before (Qt Test's own here) come back with the window gone.
    void theHandlersGoWithTheWindow()
    {
        auto handlerOf = [](int signal) {
            struct sigaction current = {};
            ::sigaction(signal, nullptr, &current);
            return current.sa_handler;
        };
        const auto before = handlerOf(SIGHUP);
        {
            TForm1 form;
            app::endOnTerminationSignals(form);
            QVERIFY(handlerOf(SIGHUP) != before);
        }
        QVERIFY(handlerOf(SIGHUP) == before);
    }

    // The program itself, started as from a terminal.
    void theProgramEndsWithZero_data() { signals_data(); }
    void theProgramEndsWithZero()
    {
        QFETCH(int, signal);
        QProcess kestrano;
        kestrano.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        kestrano.start(QStringLiteral(KESTRANO_EXECUTABLE), {});
        QVERIFY(kestrano.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(catches(kestrano.processId(), signal), 5000);
        QTest::qWait(100); // into its event loop; a signal before that waits in the pipe anyway
        ::kill(static_cast<pid_t>(kestrano.processId()), signal);
        QVERIFY(kestrano.waitForFinished(5000));
        QCOMPARE(kestrano.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kestrano.exitCode(), 0);
    }
};

QTEST_MAIN(TerminationTest)
#include "termination_test.moc"
