/*
 * Drives the whole window through a real pseudo-terminal: the tests click, type and paste as a
 * user would, and read or write the master as the device. init() makes a new line and then a new
 * window for each test, and cleanup() takes them down in the opposite order. Most tests call
 * openLine(), act, and then compare three things: the bytes on the master, the window's counters,
 * lamps and log, and the errors collected by the base class. Expected negatives need a wait, so
 * those tests read with a short deadline or let time pass before they look.
 */
#include "FormTest.h"
#include "Main/BevelPanel.h"
#include "PtyPair.h"
#include "receivelog/LogView.h"

#include <QAccessible>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSet>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

#include <poll.h>
#include <unistd.h>

namespace {

// The colours of a traffic lamp. The state panel uses the same red while the port is open, but a
// darker one, 800000, when it is closed.
const QColor kLit(0xFF, 0x00, 0x00);
const QColor kDark(0x00, 0x80, 0x00);

// Takes ints, so values above 0x7F can be written plainly, and keeps zero bytes, which a string
// literal would end at.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(static_cast<char>(v));
    return b;
}

} // namespace

// The window over a real pseudo-terminal: the test holds the device's end of the line.
class LinkWindowTest : public formtest::FormTest
{
    Q_OBJECT

    std::unique_ptr<PtyPair> m_pty;

    serial::ComPort *port() const { return child<serial::ComPort>(QStringLiteral("ComPort1")); }
    QString received() const { return child<QLabel>(QStringLiteral("StatusPanel0"))->text(); }
    QString sent() const { return child<QLabel>(QStringLiteral("StatusPanel1"))->text(); }
    QString memo() const
    {
        return child<receivelog::LogView>(QStringLiteral("Memo1"))->toPlainText();
    }
    // Panel1 is the open or closed state, Panel2 lights on sending and Panel3 on receiving; Panel4
    // and Panel5 stay dark on a pty, which has no modem lines.
    QColor lamp(int panel) const
    {
        return child<BevelPanel>(QStringLiteral("Panel%1").arg(panel))->color();
    }
    // The user types the line's path into the port box and opens it.
    void typePort(const QString &path)
    {
        // Real key events go through the line edit, so the window reacts as it does to a user. The
        // selection and Backspace clear the old name first, otherwise the path would be added to
        // it.
        QLineEdit *edit = child<QComboBox>(QStringLiteral("ComboBox1"))->lineEdit();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, path);
    }
    // Types the path, opens and checks the open look. A failed check returns from this helper
    // only: the failure is recorded, but the calling test goes on with its next line.
    void openLine()
    {
        typePort(m_pty->slavePath());
        click(QStringLiteral("Button2"));
        QCOMPARE(errors(), QStringList());
        QCOMPARE(child<QLabel>(QStringLiteral("Panel1"))->text(), QStringLiteral("ОТКРЫТ"));
    }
    // Clicks Send, after putting a text into one register field if a name is given. The two
    // arguments belong together: a field name needs its text.
    void send(const char *fieldName = nullptr, const char *text = nullptr)
    {
        if (fieldName)
            child<QLineEdit>(QLatin1String(fieldName))->setText(QLatin1String(text));
        click(QStringLiteral("Button3"));
    }
    // CheckBox81 to CheckBox90 choose which of R1 to R10 go into the frame. tickOnly({3, 4}) ticks
    // 83 and 84 and clears the other eight.
    void tickOnly(std::initializer_list<int> registers)
    {
        for (int reg = 1; reg <= 10; ++reg)
            child<QCheckBox>(QStringLiteral("CheckBox%1").arg(80 + reg))
                ->setChecked(std::find(registers.begin(), registers.end(), reg) != registers.end());
    }
    // The user picks XON/XOFF in "Параметры" before opening.
    void chooseSoftwareFlowControl()
    {
        // The dialog opens only for a port the system knows, so typePort() must have run before.
        // The click returns while the dialog is still open, which lets the test fill it in.
        click(QStringLiteral("Button1"));
        auto *dialog = m_form->findChild<QDialog *>(QStringLiteral("PortSettingsDialog"));
        QVERIFY(dialog);
        auto *flow = dialog->findChild<QComboBox *>(QStringLiteral("FlowControl"));
        flow->setCurrentIndex(flow->findText(QStringLiteral("XON/XOFF")));
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        // Lets the closed dialog be deleted now, so that a later search by name cannot find the
        // old one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The device holds the line off with XOFF. A marker byte goes first in the same write: once
    // it is logged, the XOFF has been taken too (and any later byte would let the line go again).
    void holdLine()
    {
        // 0x13 is XOFF. It works only after chooseSoftwareFlowControl(); without that it would
        // arrive as an ordinary byte and the log would not end in "m". The marker adds one to the
        // received count.
        m_pty->write("m\x13");
        QTRY_COMPARE(memo().right(1), QStringLiteral("m"));
    }
    // What the program has written, read with the event loop standing still: only what went
    // into the driver inside the call just made.
    QByteArray readStandingStill(int count)
    {
        // Reads the master directly because PtyPair's waits run the event loop, and that would let
        // a postponed write go out and hide the difference. It gives up after about a second, and
        // a read may return more than count, so surplus bytes show up in the comparison.
        QByteArray arrived;
        QElapsedTimer waited;
        waited.start();
        while (arrived.size() < count && waited.elapsed() < 1000) {
            pollfd master{m_pty->masterFd(), POLLIN, 0};
            if (::poll(&master, 1, 100) == 1) {
                char buffer[64];
                const ssize_t n = ::read(m_pty->masterFd(), buffer, sizeof buffer);
                if (n > 0)
                    arrived.append(buffer, n);
            }
        }
        return arrived;
    }
    void setReadDelayToMaximum()
    {
        // triggerAction() moves the bar as the user does. A plain setValue() would move it without
        // changing the delay, as theDelayFollowsTheUsersScrollBarOnly() shows.
        child<QScrollBar>(QStringLiteral("ScrollBar1"))
            ->triggerAction(QAbstractSlider::SliderToMaximum);
    }

private Q_SLOTS:
    // Hides the base class's init(), so it has to call it to get a window.
    void init()
    {
        m_pty = std::make_unique<PtyPair>();
        FormTest::init();
    }
    void cleanup()
    {
        // The window goes first, so its port closes while the line still exists and does not see a
        // lost device.
        FormTest::cleanup();
        m_pty.reset();
    }

    void theFrameIsTheCountByteAndTheTickedRegisters()
    {
        openLine();
        send();
        // 0A says that ten registers follow, R1 to R10 in order. The counter leaves the count byte
        // out: eleven bytes on the line, ten counted.
        QCOMPARE(m_pty->read(11),
                 bytes({0x0A, 0xC2, 0x80, 0x08, 0xC8, 0x40, 0x6F, 0x40, 0x4B, 0xA2, 0x80}));
        QCOMPARE(sent(), QStringLiteral("Передано байт : 10"));

        // This band sets R3 and R4 to 2A and 62. With only those two ticked the frame is the count
        // 2 and the two values, and the counter goes from 10 to 12.
        QTest::mouseClick(child(QStringLiteral("RadioButton3")), Qt::LeftButton);
        tickOnly({3, 4});
        send();
        QCOMPARE(m_pty->read(3), bytes({0x02, 0x2A, 0x62}));
        QCOMPARE(sent(), QStringLiteral("Передано байт : 12"));

        // With nothing ticked a send writes nothing, not even a zero count: the next bytes read
        // are already those of the following frame, and the counter grows by one only.
        tickOnly({});
        send();
        tickOnly({10});
        send("Edit11", "1ff"); // the field is converted first: the low byte goes out
        // Asks for three bytes though two are due, so a byte too many would be seen. The call
        // therefore waits out its 500 ms.
        QCOMPARE(m_pty->read(3, 500), bytes({0x01, 0xFF}));
        QCOMPARE(sent(), QStringLiteral("Передано байт : 13"));
    }

    void aPastedFieldIsQuotedWholeAndNothingIsSent_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::newRow("a NUL inside") << QStringLiteral("4") + QChar(0) + QStringLiteral("G1");
        QString dump; // a hex dump, lines and all, as much as a field holds
        // A dump line has 33 characters, so the loop overshoots and the cut brings the text to
        // exactly 32767, the most a field takes.
        while (dump.size() < 32767)
            dump += QStringLiteral("0A C2 80 08 C8 40 6F 40 4B A2 80\n");
        dump.truncate(32767);
        QTest::newRow("a page of a dump") << dump;
    }
    void aPastedFieldIsQuotedWholeAndNothingIsSent()
    {
        QFETCH(QString, pasted);
        openLine();
        auto *field = child<QLineEdit>(QStringLiteral("Edit6"));
        QGuiApplication::clipboard()->setText(pasted);
        field->selectAll();
        field->paste();
        // Shows that the field took the whole paste. The message below is then built from
        // field->text(), so it quotes what the field really holds.
        QCOMPARE(field->text().size(), pasted.size());
        click(QStringLiteral("Button3"));
        QCOMPARE(errors().size(), 1);
        QCOMPARE(errors().first(), QStringLiteral("'$") + field->text() +
                                       QStringLiteral("' is not a valid integer value"));
        QCOMPARE(m_pty->read(1, 200), QByteArray());
        QCOMPARE(sent(), QStringLiteral("Передано байт : 0"));
        // A bad value is the user's to correct, so it must not close the port.
        QVERIFY(port()->active());
    }

    // A field never loses characters: a text too long for it is refused whole, with a word, and
    // the field sends what it shows.
    void aPasteTooLongForAFieldIsRefusedAndSaid()
    {
        openLine();
        auto *field = child<QLineEdit>(QStringLiteral("Edit6"));
        // 1,048,576 zeros and "C2". The field keeps its old 40, and the frame sent afterwards
        // still carries 0x40 for R5.
        const QString pasted = QString(1024 * 1024, QLatin1Char('0')) + QStringLiteral("C2");
        QGuiApplication::clipboard()->setText(pasted);
        field->selectAll();
        field->paste();
        QCOMPARE(field->text(), QStringLiteral("40"));
        QTRY_COMPARE(errors(),
                     QStringList{QStringLiteral("Поле R5 вмещает не больше 32767 знаков: текст "
                                                "не принят, поле не изменилось")});
        clearErrors();
        click(QStringLiteral("Button3"));
        QCOMPARE(errors(), QStringList());
        QCOMPARE(m_pty->read(11),
                 bytes({0x0A, 0xC2, 0x80, 0x08, 0xC8, 0x40, 0x6F, 0x40, 0x4B, 0xA2, 0x80}));

        // What fits is taken whole: leading zeros and all, it is the value it spells.
        QGuiApplication::clipboard()->setText(pasted.right(32767));
        // The last 32767 characters are 32765 zeros and "C2". The value is 0xC2, which replaces
        // 0x40 as the sixth byte of the frame.
        field->selectAll();
        field->paste();
        QCOMPARE(field->text().size(), 32767);
        click(QStringLiteral("Button3"));
        QCOMPARE(errors(), QStringList());
        QCOMPARE(m_pty->read(11),
                 bytes({0x0A, 0xC2, 0x80, 0x08, 0xC8, 0xC2, 0x6F, 0x40, 0x4B, 0xA2, 0x80}));
    }

    // The frame is in the driver when the click handler returns, before the event loop has
    // repainted the button, the lamp or the counter.
    void theFrameReachesTheDriverInsideTheClick()
    {
        openLine();
        click(QStringLiteral("Button3"));
        const QByteArray frame =
            bytes({0x0A, 0xC2, 0x80, 0x08, 0xC8, 0x40, 0x6F, 0x40, 0x4B, 0xA2, 0x80});
        QCOMPARE(readStandingStill(11).toHex(' '), frame.toHex(' '));
    }

    // A screen reader's or a test tool's "press" sends at once, as a key does: every press one
    // frame, and nothing left to fire once a lost line has closed the port.
    void aPressThroughAssistiveTechnologySendsAtOnce()
    {
        openLine();
        QAccessibleInterface *button =
            QAccessible::queryAccessibleInterface(child(QStringLiteral("Button3")));
        QCOMPARE(button->role(), QAccessible::Button);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Отправить"));
        QAccessibleActionInterface *actions = button->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));

        // Two presses with no event loop between them. If the press were only scheduled, the
        // master would have fewer than the 22 bytes of two frames at this point.
        actions->doAction(QAccessibleActionInterface::pressAction());
        actions->doAction(QAccessibleActionInterface::pressAction());
        const QByteArray frame =
            bytes({0x0A, 0xC2, 0x80, 0x08, 0xC8, 0x40, 0x6F, 0x40, 0x4B, 0xA2, 0x80});
        QCOMPARE(readStandingStill(22).toHex(' '), (frame + frame).toHex(' '));
        QCOMPARE(sent(), QStringLiteral("Передано байт : 20"));

        // The third frame is handed over and counted before the line goes, so the counter ends at
        // 3 * 10 = 30 although nobody reads the frame.
        actions->doAction(QAccessibleActionInterface::pressAction());
        m_pty->closeMaster();
        QTRY_VERIFY(!port()->active());
        QTest::qWait(200);            // longer than any animated click
        QCOMPARE(errors().size(), 1); // the lost line, and nothing after it
        // The message must name the port, so the user knows which line was lost.
        QVERIFY(errors().first().contains(m_pty->slavePath()));
        QCOMPARE(sent(), QStringLiteral("Передано байт : 30"));
        actions->doAction(QAccessibleActionInterface::pressAction()); // disabled: nothing
        QCOMPARE(errors().size(), 1);
    }

    // The mouse sends from the button's release, the keyboard from its click: each sends one
    // frame, and a press that leaves the button before its release sends none.
    void everyWayOfPressingSendSendsOneFrame()
    {
        openLine();
        QWidget *button = child(QStringLiteral("Button3"));
        const QByteArray frame =
            bytes({0x0A, 0xC2, 0x80, 0x08, 0xC8, 0x40, 0x6F, 0x40, 0x4B, 0xA2, 0x80});
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(m_pty->read(11), frame);
        QVERIFY(!static_cast<QPushButton *>(button)->isDown());

        // Space reaches the button only when it has the focus. The reason given is neither Tab nor
        // the mouse, so no other key or click is involved.
        button->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(m_pty->read(11), frame);

        // Pressed inside, moved out and released outside: by the usual button rule this is no
        // click. The 200 ms read shows that nothing was sent.
        QTest::mousePress(button, Qt::LeftButton);
        QTest::mouseMove(button, QPoint(-20, -20));
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-20, -20));
        QCOMPARE(m_pty->read(1, 200), QByteArray());
        QTest::mouseClick(button, Qt::LeftButton); // and the next click is not swallowed
        QCOMPARE(m_pty->read(11), frame);
        QCOMPARE(m_pty->read(1, 200), QByteArray());
        // Three frames of ten registers; the press that was taken back added nothing.
        QCOMPARE(sent(), QStringLiteral("Передано байт : 30"));
    }

    void aBadFieldSendsNothing()
    {
        openLine();
        // Edit6 is the field of R5. The message quotes the text with a "$" before it, the sign
        // under which it is converted as hex.
        send("Edit6", "4G");
        QCOMPARE(errors(), QStringList{QStringLiteral("'$4G' is not a valid integer value")});
        QCOMPARE(m_pty->read(1, 200), QByteArray());
        QCOMPARE(sent(), QStringLiteral("Передано байт : 0"));
    }

    // Send, Send again while the first is held, the line let go only after the time-out: neither
    // frame reaches the chip, neither is counted, and the box says so once, at the time-out.
    void framesTheLineHoldsPastTheTimeOutAreNotSentNorCounted()
    {
        // The path has to be typed before the dialog can open; openLine() types the same path once
        // more.
        typePort(m_pty->slavePath());
        chooseSoftwareFlowControl();
        openLine();
        holdLine();
        const QByteArray frame =
            bytes({0x0A, 0xC2, 0x80, 0x08, 0xC8, 0x40, 0x6F, 0x40, 0x4B, 0xA2, 0x80});

        QElapsedTimer sinceSend;
        sinceSend.start();
        send();
        QCOMPARE(sent(), QStringLiteral("Передано байт : 10")); // handed over: counted
        QTest::qWait(50);
        // Edit2 is the field of R1. This frame is queued and not yet counted, so the counter has
        // only the first one's ten to take back.
        send("Edit2", "11"); // waits behind the first
        QCOMPARE(errors(), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(errors(), QStringList{QStringLiteral("Timeout")}, 500);
        QVERIFY2(sinceSend.elapsed() < 500, qPrintable(QString::number(sinceSend.elapsed())));
        // The ten counted at the hand-over are taken back, as the line never took them.
        QCOMPARE(sent(), QStringLiteral("Передано байт : 0"));

        // Puts the XON at about 550 ms after the first send, well after the time-out. The bound
        // checked above keeps the argument positive.
        QTest::qWait(550 - int(sinceSend.elapsed()));
        m_pty->write("\x11");                        // XON
        QCOMPARE(m_pty->read(1, 300), QByteArray()); // neither frame, ever
        QCOMPARE(errors().size(), 1);

        // The line works again, with R1 as now typed.
        send();
        QByteArray again = frame;
        // Index 0 is the count byte, so R1 is at index 1, and it is now the 11 typed before.
        again[1] = 0x11;
        QCOMPARE(m_pty->read(again.size()).toHex(' '), again.toHex(' '));
        QCOMPARE(sent(), QStringLiteral("Передано байт : 10"));
        // Time for a late "Timeout" to show up; the frame that went out must not raise one.
        QTest::qWait(300);
        QCOMPARE(errors().size(), 1);
    }

    // Закрыть drops what the line has not taken: it was not sent, and the counter says so.
    void aFrameHeldAtTheCloseIsNotCounted()
    {
        typePort(m_pty->slavePath());
        chooseSoftwareFlowControl();
        openLine();
        holdLine();
        send();
        QCOMPARE(sent(), QStringLiteral("Передано байт : 10"));
        // Closes before the time-out can report anything. The counter then goes from 10 back to 0,
        // and the XON after it must find nothing left to release.
        click(QStringLiteral("Button2")); // within the write time-out
        QCOMPARE(child<QLabel>(QStringLiteral("Panel1"))->text(), QStringLiteral("ЗАКРЫТ"));
        QCOMPARE(sent(), QStringLiteral("Передано байт : 0"));
        m_pty->write("\x11");
        QCOMPARE(m_pty->read(1, 300), QByteArray());
        // Past the time-out: the closed port must not report the dropped frame as stalled.
        QTest::qWait(300);
        QCOMPARE(errors(), QStringList());
    }

    void aFrameSentWhileTheLineIsHeldFollowsWhenItMoves()
    {
        typePort(m_pty->slavePath());
        chooseSoftwareFlowControl();
        openLine();
        holdLine();
        send();
        tickOnly({3, 4});
        // The second frame holds only R3 and R4, three bytes with its count. It is not counted
        // while it waits, so the counter stays at 10.
        send(); // waits for the first, without blocking the window
        QCOMPARE(sent(), QStringLiteral("Передано байт : 10"));
        QVERIFY(child(QStringLiteral("Button3"))->isEnabled());
        QTest::qWait(50);
        m_pty->write("\x11");
        // Eleven bytes of the first frame and then 02 08 C8, fourteen in all and in the order of
        // the clicks. Only then does the counter reach 10 + 2 = 12.
        const QByteArray both = bytes(
            {0x0A, 0xC2, 0x80, 0x08, 0xC8, 0x40, 0x6F, 0x40, 0x4B, 0xA2, 0x80, 0x02, 0x08, 0xC8});
        QCOMPARE(m_pty->read(14).toHex(' '), both.toHex(' '));
        QTRY_COMPARE(sent(), QStringLiteral("Передано байт : 12"));
        QTest::qWait(300);
        QCOMPARE(errors(), QStringList());
    }

    void theLineIs9600EightNoneOneWithoutFlowControl()
    {
        openLine();
        // Read on the master after the open, so these are the settings the driver has and not
        // those the window believes it set.
        const termios t = m_pty->lineSettings();
        // The casts give both sides the same type, which QCOMPARE demands.
        QCOMPARE(cfgetospeed(&t), speed_t(B9600));
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
        QVERIFY(!(t.c_cflag & (PARENB | CSTOPB | CRTSCTS)));
        QVERIFY(!(t.c_iflag & (IXON | IXOFF)));
    }

    void settingsChosenInTheDialogApplyAtTheNextOpen()
    {
        typePort(m_pty->slavePath());
        // Cancel comes first: its round must still open at 9600 with one stop bit. In the other
        // order the accepted 19200 would already be in force and the cancelled round would show
        // nothing.
        for (bool accept : {false, true}) {
            click(QStringLiteral("Button1"));
            auto *dialog = m_form->findChild<QDialog *>(QStringLiteral("PortSettingsDialog"));
            QVERIFY(dialog && dialog->isVisible());
            dialog->findChild<QComboBox *>(QStringLiteral("BaudRate"))
                ->setCurrentText(QStringLiteral("19200"));
            auto *stop = dialog->findChild<QComboBox *>(QStringLiteral("StopBits"));
            stop->setCurrentIndex(stop->findText(QStringLiteral("2")));
            auto *buttons = dialog->findChild<QDialogButtonBox *>();
            buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
            // Removes the old dialog, so that the search in the second round finds the new one.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

            click(QStringLiteral("Button2"));
            const termios t = m_pty->lineSettings();
            QCOMPARE(cfgetospeed(&t), accept ? speed_t(B19200) : speed_t(B9600));
            QCOMPARE(bool(t.c_cflag & CSTOPB), accept);
            // Closes the port again, because the settings button is disabled while it is open.
            click(QStringLiteral("Button2"));
        }
    }

    void theDialogOffersWhatTheLineCanSetFromTheRateShown()
    {
        typePort(m_pty->slavePath());
        click(QStringLiteral("Button1"));
        auto *dialog = m_form->findChild<QDialog *>(QStringLiteral("PortSettingsDialog"));
        QVERIFY(dialog);
        auto *stop = dialog->findChild<QComboBox *>(QStringLiteral("StopBits"));
        QStringList stopBits;
        for (int i = 0; i < stop->count(); ++i)
            stopBits << stop->itemText(i);
        // The list is compared whole, so a further entry or another order fails too.
        QCOMPARE(stopBits, QStringList({QStringLiteral("1"), QStringLiteral("2")})); // no 1,5

        // The arrow keys and the wheel step from the rate shown to its neighbours.
        auto *rate = dialog->findChild<QComboBox *>(QStringLiteral("BaudRate"));
        QCOMPARE(rate->currentText(), QStringLiteral("9600"));
        rate->setFocus();
        // From 9600 one step down is 14400; two steps up lead over 9600 to 4800.
        QTest::keyClick(rate, Qt::Key_Down);
        QCOMPARE(rate->currentText(), QStringLiteral("14400"));
        QTest::keyClick(rate, Qt::Key_Up);
        QTest::keyClick(rate, Qt::Key_Up);
        QCOMPARE(rate->currentText(), QStringLiteral("4800"));
        const QPoint centre = rate->rect().center();
        // An angle of -120 is one notch towards the user, which moves to the next entry: from 4800
        // back to 9600.
        QWheelEvent wheelDown(centre, rate->mapToGlobal(centre), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(rate, &wheelDown);
        QCOMPARE(rate->currentText(), QStringLiteral("9600"));
        dialog->reject();
    }

    void theDialogNeedsAPortTheSystemKnows()
    {
        // The name has to be one that no system has. The error is shown in place of the dialog,
        // which must not exist afterwards.
        typePort(QStringLiteral("/dev/kestrano-no-such-port"));
        click(QStringLiteral("Button1"));
        QCOMPARE(errors(), QStringList{QStringLiteral("Нет такого файла или каталога")});
        QVERIFY(!m_form->findChild<QDialog *>(QStringLiteral("PortSettingsDialog")));
    }

    void aReplyIsOneLineAfterTheReadDelay_data()
    {
        // In text mode a control byte appears as its visible Unicode sign, 0D as U+240D and 00 as
        // U+2400, and only CR LF together makes a line break. In hex mode each byte is two digits
        // and a space, with one space left at the end.
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("line");
        QTest::newRow("text") << false << bytes({0x41, 0x42, 0x0D}) << QStringLiteral("AB\u240D");
        QTest::newRow("hex") << true << bytes({0x41, 0x42, 0x0D}) << QStringLiteral("41 42 0D ");
        QTest::newRow("zero byte")
            << false << bytes({0x41, 0x00, 0x42, 0x43}) << QStringLiteral("A\u2400BC");
        QTest::newRow("CR LF breaks") << false << QByteArray("OK\r\n1") << QStringLiteral("OK\n1");
        QTest::newRow("cp1251") << false << bytes({0xC0, 0xE0, 0xA8, 0xB8, 0x98, 0x7F})
                                << QStringLiteral("АаЁё\uFFFD\u2421");
        QTest::newRow("lone CR") << false << QByteArray("A\rB") << QStringLiteral("A\u240DB");
        QTest::newRow("LF CR") << false << QByteArray("A\n\rB") << QStringLiteral("A\u240A\u240DB");
        QByteArray upper; // 80..9F: Windows-1251 letters and marks, one without a letter
        // 32 values. 0x98 has no character in Windows-1251, so the 25th place of the expected text
        // is the replacement mark U+FFFD.
        for (int b = 0x80; b <= 0x9F; ++b)
            upper.append(static_cast<char>(b));
        QTest::newRow("80..9F") << false << upper
                                << QStringLiteral("ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏђ‘’“”•–—\uFFFD™љ›њќћџ");
        QTest::newRow("80..9F, hex")
            << true << upper
            << QStringLiteral("80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F "
                              "90 91 92 93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F ");
    }
    void aReplyIsOneLineAfterTheReadDelay()
    {
        QFETCH(bool, hex);
        QFETCH(QByteArray, reply);
        QFETCH(QString, line);
        if (hex)
            QTest::mouseClick(child(QStringLiteral("RadioButton2")), Qt::LeftButton);
        openLine();
        m_pty->write(reply);
        QTRY_COMPARE(memo(), line);
        // Counts bytes received and not characters shown: "OK", CR LF and "1" are five bytes but
        // four characters in the log.
        QCOMPARE(received(), QStringLiteral("Принято байт: %1").arg(reply.size()));
    }

    // A CR that ends one receive event and the LF that starts the next are no pair: each event is
    // a line of its own and each shows its control character.
    void aCrLfSplitOverTwoReadsIsNoLineBreak()
    {
        openLine();
        m_pty->write("A\r");
        // Waits until the first piece is logged. Without this both pieces could arrive in one
        // receive event and form a CR LF pair after all.
        QTRY_COMPARE(memo(), QStringLiteral("A\u240D"));
        m_pty->write("\nB");
        QTRY_COMPARE(memo(), QStringLiteral("A\u240D\n\u240AB"));
        QCOMPARE(received(), QStringLiteral("Принято байт: 4"));
    }

    void aReplyInPiecesWithinTheDelayIsOneLine()
    {
        // The longest delay, 500 ms, leaves room for the second piece to arrive before the first
        // is logged.
        setReadDelayToMaximum();
        QCOMPARE(child<QLineEdit>(QStringLiteral("Edit1"))->text(), QStringLiteral("500"));
        QTest::mouseClick(child(QStringLiteral("RadioButton2")), Qt::LeftButton);
        openLine();
        m_pty->write("AB");
        QTRY_COMPARE(lamp(3), kLit); // the first piece has arrived: the delay runs
        m_pty->write("CD");
        QTRY_COMPARE_WITH_TIMEOUT(memo(), QStringLiteral("41 42 43 44 "), 3000);
        QCOMPARE(received(), QStringLiteral("Принято байт: 4"));
        QTRY_COMPARE(lamp(3), kDark);
    }

    void noByteOfALongStreamIsLost_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("piece");
        // Twenty pieces of 1000 bytes, and 48 pieces of 64 KiB. The second row is far more than
        // one read takes.
        QTest::newRow("in pieces") << 20000 << 1000;
        QTest::newRow("megabytes, read a slice at a time") << 3 * 1024 * 1024 << 64 * 1024;
    }
    void noByteOfALongStreamIsLost()
    {
        QFETCH(int, size);
        QFETCH(int, piece);
        QTest::mouseClick(child(QStringLiteral("RadioButton2")), Qt::LeftButton);
        openLine();
        QByteArray stream;
        // Any 256 bytes in a row from a multiple of 256 are all different, and i / 256 shifts each
        // such block by one: byte 0 is 00, byte 256 is 01. A block lost or swapped with its
        // neighbour therefore shows.
        for (int i = 0; i < size; ++i)
            stream.append(static_cast<char>(i * 7 + i / 256));
        for (int at = 0; at < stream.size(); at += piece)
            m_pty->write(stream.mid(at, piece));
        QTRY_COMPARE_WITH_TIMEOUT(received(), QStringLiteral("Принято байт: %1").arg(size), 10000);
        // Each receive event starts a new line, and where they fall is chance; the line breaks are
        // taken out and fromHex() skips the spaces.
        QByteArray logged = QByteArray::fromHex(memo().remove(QLatin1Char('\n')).toLatin1());
        QCOMPARE(logged, stream);
    }

    void clearEmptiesTheLogAndKeepsTheCounts()
    {
        openLine();
        m_pty->write("ABCD");
        QTRY_COMPARE(received(), QStringLiteral("Принято байт: 4"));
        click(QStringLiteral("Button4"));
        // The log is empty as soon as the click returns, while the counter goes on from where it
        // was.
        QCOMPARE(memo(), QString());
        QCOMPARE(received(), QStringLiteral("Принято байт: 4"));
    }

    void everyOpenResetsBothCounters()
    {
        openLine();
        QCOMPARE(lamp(1), kLit); // the state panel: red while open
        send();
        m_pty->write("xy");
        QTRY_COMPARE(received(), QStringLiteral("Принято байт: 2"));
        QTRY_COMPARE(lamp(2), kDark);
        click(QStringLiteral("Button2"));
        QCOMPARE(child<QLabel>(QStringLiteral("Panel1"))->text(), QStringLiteral("ЗАКРЫТ"));
        QCOMPARE(lamp(1), QColor(0x80, 0x00, 0x00));
        QCOMPARE(child<QPushButton>(QStringLiteral("Button2"))->text(), QStringLiteral("Открыть"));
        QVERIFY(!child(QStringLiteral("Button3"))->isEnabled());
        QVERIFY(!child(QStringLiteral("Button5"))->isEnabled());
        // Closing leaves both counts readable; it is the next open that sets them to zero, as
        // checked at the end.
        QCOMPARE(sent(), QStringLiteral("Передано байт : 10"));
        QCOMPARE(received(), QStringLiteral("Принято байт: 2"));
        for (int panel = 2; panel <= 5; ++panel)
            QCOMPARE(lamp(panel), kDark);

        click(QStringLiteral("Button2"));
        QCOMPARE(child<QPushButton>(QStringLiteral("Button2"))->text(), QStringLiteral("Закрыть"));
        // While the port is open its name and settings are locked, and Send is available; closed,
        // it is the other way round.
        QVERIFY(!child(QStringLiteral("Button1"))->isEnabled());
        QVERIFY(!child(QStringLiteral("ComboBox1"))->isEnabled());
        QVERIFY(child(QStringLiteral("Button3"))->isEnabled());
        QCOMPARE(sent(), QStringLiteral("Передано байт : 0"));
        QCOMPARE(received(), QStringLiteral("Принято байт: 0"));
    }

    void theCountersGoPastTwoToTheThirtyFirst()
    {
        openLine();
        constexpr qint64 kLimit = 2147483647; // the largest 32-bit count
        // Seeded after the open, which would zero the counts. Received starts at 2147483646 and
        // four bytes make 2147483650; sent starts at 2147483643 and ten registers make 2147483653.
        m_form->seedByteCounts(kLimit - 1, kLimit - 4);
        m_pty->write("ABCD");
        QTRY_COMPARE(received(), QStringLiteral("Принято байт: 2147483650"));
        send();
        QCOMPARE(sent(), QStringLiteral("Передано байт : 2147483653"));
    }

    void recalculateIsEnabledByAnOpenAndTakesTheBits()
    {
        openLine();
        for (int box = 1; box <= 8; ++box) // R1's boxes: 0000 1100
            child<QCheckBox>(QStringLiteral("CheckBox%1").arg(box))
                ->setChecked(box == 5 || box == 6);
        // Boxes 5 and 6 stand for 0x08 and 0x04, together 0x0C. The click must put that both into
        // the field of R1 and into the bank.
        click(QStringLiteral("Button5"));
        QCOMPARE(child<QLineEdit>(QStringLiteral("Edit2"))->text(), QStringLiteral("0C"));
        QCOMPARE(m_form->bank().at(0), 0x0C);
        click(QStringLiteral("Button2"));
        QVERIFY(!child(QStringLiteral("Button5"))->isEnabled());
    }

    void closingTheWindowClosesThePort()
    {
        openLine();
        m_form->close();
        QVERIFY(!port()->active());
        // The device is free again: another program can take it.
        QSerialPort other(m_pty->slavePath());
        // This open fails if the window still holds the device or its lock file.
        QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
    }

    void theLampsFollowTheTraffic()
    {
        openLine();
        QCOMPARE(lamp(4), kDark); // a pty has no modem lines: dark, and no error
        QCOMPARE(lamp(5), kDark);
        send();
        // Lit as soon as the click returns, with no wait; it goes dark later, from the event loop.
        QCOMPARE(lamp(2), kLit);
        QTRY_COMPARE(lamp(2), kDark);
        m_pty->write("!");
        QTRY_COMPARE(lamp(3), kLit);
        QTRY_COMPARE(lamp(3), kDark);
        QCOMPARE(errors(), QStringList());
    }

    void aPortThatCannotOpenLeavesTheClosedLook_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("message");
        QTest::newRow("busy") << true << QStringLiteral("Устройство или ресурс занято");
        QTest::newRow("missing") << false << QStringLiteral("Нет такого файла или каталога");
    }
    void aPortThatCannotOpenLeavesTheClosedLook()
    {
        QFETCH(bool, busy);
        QFETCH(QString, message);
        // Made in both rows but opened only in the busy one. It lives until the test ends, so the
        // line is still taken when the window tries it.
        QSerialPort other(m_pty->slavePath());
        if (busy)
            QVERIFY(other.open(QIODevice::ReadWrite));
        // A missing port of this test's own: its lock file is not shared with tests running
        // side by side.
        typePort(busy ? m_pty->slavePath() : m_pty->slavePath() + QStringLiteral("-missing"));
        click(QStringLiteral("Button2"));
        QCOMPARE(errors(), QStringList{message});
        QCOMPARE(child<QLabel>(QStringLiteral("Panel1"))->text(), QStringLiteral("ЗАКРЫТ"));
        QVERIFY(!child(QStringLiteral("Button3"))->isEnabled());
        // After a failed open the port box must stay usable, so that another name can be typed.
        QVERIFY(child(QStringLiteral("ComboBox1"))->isEnabled());
    }

    void aVanishedDeviceClosesThePortOnce()
    {
        openLine();
        send();
        // The device takes the whole frame before it goes away. That is why the counter still says
        // 10 after the loss, where a held frame would be taken back.
        QCOMPARE(m_pty->read(11).size(), 11);
        m_pty->closeMaster();
        QTRY_COMPARE(child<QLabel>(QStringLiteral("Panel1"))->text(), QStringLiteral("ЗАКРЫТ"));
        // A lost line repeats its error on every pass of the event loop while it stays open.
        for (int pass = 0; pass < 20; ++pass)
            QCoreApplication::processEvents();
        QVERIFY(!port()->active());
        QCOMPARE(errors().size(), 1);
        QVERIFY(errors().first().contains(m_pty->slavePath()));
        QCOMPARE(sent(), QStringLiteral("Передано байт : 10"));
        QVERIFY(!child(QStringLiteral("Button3"))->isEnabled());
        clearErrors();

        // The new pair is made before the old one is released, so the two lines differ. The same
        // window must be able to open it after the loss.
        m_pty = std::make_unique<PtyPair>(); // the device is back, on another line
        openLine();
        send();
        QCOMPARE(m_pty->read(11).size(), 11);
    }

    void aReplyInsideTheDelayIsLoggedWhenThePortCloses_data()
    {
        QTest::addColumn<bool>("unplug");
        QTest::newRow("closed by the user") << false;
        QTest::newRow("device gone") << true;
    }
    void aReplyInsideTheDelayIsLoggedWhenThePortCloses()
    {
        QFETCH(bool, unplug);
        setReadDelayToMaximum();
        openLine();
        m_pty->write("AB");
        // The lamp shows that the bytes have arrived while the delay still runs, so the close
        // falls between receiving and logging.
        QTRY_COMPARE(lamp(3), kLit);
        if (unplug)
            m_pty->closeMaster();
        else
            click(QStringLiteral("Button2"));
        QTRY_COMPARE(child<QLabel>(QStringLiteral("Panel1"))->text(), QStringLiteral("ЗАКРЫТ"));
        // Closing logs what was waiting at once, however the port was closed.
        QCOMPARE(memo(), QStringLiteral("AB"));
        QCOMPARE(received(), QStringLiteral("Принято байт: 2"));
        QTest::qWait(600); // past the read delay: nothing more is read, nothing else reported
        QCOMPARE(memo(), QStringLiteral("AB"));
        // Closing by hand reports nothing; a lost device gives exactly one message.
        QCOMPARE(errors().size(), unplug ? 1 : 0);
    }

    void theDeviceHangingUpMidFrameClosesOnceAndDropsTheRest_data()
    {
        QTest::addColumn<bool>("afterTheStall");
        QTest::newRow("within the write time-out") << false;
        QTest::newRow("after the stall was reported") << true;
    }
    void theDeviceHangingUpMidFrameClosesOnceAndDropsTheRest()
    {
        QFETCH(bool, afterTheStall);
        typePort(m_pty->slavePath());
        chooseSoftwareFlowControl();
        openLine();
        holdLine();
        send(); // on its way, held
        // Either the stall is reported first and the frame is already given up, or a second frame
        // is queued behind the held one when the line goes.
        if (afterTheStall)
            QTRY_COMPARE(errors(), QStringList{QStringLiteral("Timeout")});
        else
            send("Edit2", "11"); // waiting behind it
        // Kept now because the message must name the lost line, and m_pty is replaced further
        // down.
        const QString path = m_pty->slavePath();
        m_pty->closeMaster();
        QTRY_COMPARE(child<QLabel>(QStringLiteral("Panel1"))->text(), QStringLiteral("ЗАКРЫТ"));
        QTest::qWait(500); // past any write time-out: a closed port reports no stall
        const QString lost = QStringLiteral("Связь с портом %1 потеряна (устройство отключено или "
                                            "выключено), порт закрыт")
                                 .arg(path);
        // The loss is told once in both rows, after the "Timeout" if there was one. The frames
        // dropped with the line bring no message of their own.
        QCOMPARE(errors(), afterTheStall ? QStringList({QStringLiteral("Timeout"), lost})
                                         : QStringList{lost});
        QCOMPARE(sent(), QStringLiteral("Передано байт : 0")); // nothing of it went out
        QVERIFY(!port()->outputPending());
        for (int panel = 2; panel <= 5; ++panel)
            QCOMPARE(lamp(panel), kDark);

        clearErrors();
        m_pty = std::make_unique<PtyPair>(); // the device is back, on another line
        openLine();
        // The flow control chosen earlier still applies to this open. Holding the new line and
        // letting it go would release anything left from the old one ahead of the new frame.
        holdLine();
        m_pty->write("\x11");
        send();
        QCOMPARE(m_pty->read(11).size(), 11);
        QCOMPARE(m_pty->read(1, 200), QByteArray()); // nothing left over from the lost line
        QCOMPARE(errors(), QStringList());
    }

    void everyByteValueIsShownAndCounted_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::newRow("text") << false;
        QTest::newRow("hex") << true;
    }
    void everyByteValueIsShownAndCounted()
    {
        QFETCH(bool, hex);
        if (hex)
            QTest::mouseClick(child(QStringLiteral("RadioButton2")), Qt::LeftButton);
        openLine();
        QByteArray all;
        // The counter is an int, so that the loop can end after 0xFF; a char would wrap round.
        for (int b = 0x00; b <= 0xFF; ++b)
            all.append(static_cast<char>(b));
        m_pty->write(all);
        QTRY_COMPARE(received(), QStringLiteral("Принято байт: 256"));
        QString line = memo();
        if (hex) {
            // Upper-case pairs with a space between them, and one more after the last.
            QCOMPARE(line, QString::fromLatin1(all.toHex(' ').toUpper() + ' '));
            return;
        }
        // One mark for every byte (no CR LF pair in the run), each a different visible one. A0,
        // the no-break space, may read back from the log's text as a plain space.
        QCOMPARE(line.size(), 256);
        QVERIFY(line.at(0xA0) == QChar(0x00A0) || line.at(0xA0) == QLatin1Char(' '));
        // Put back to the no-break space, because a plain one would equal the character at 0x20
        // and leave 255 distinct marks.
        line[0xA0] = QChar(0x00A0);
        QSet<QChar> distinct;
        for (QChar c : line) {
            QVERIFY2(c.isPrint(), qPrintable(QStringLiteral("U+%1").arg(c.unicode(), 4, 16)));
            distinct.insert(c);
        }
        QCOMPARE(distinct.size(), 256);
        // One character for each byte makes the index equal to the byte value: 0x41 is "A", 0xC0
        // the first Cyrillic capital.
        QCOMPARE(line.mid(0x41, 3), QStringLiteral("ABC"));
        QCOMPARE(line.mid(0xC0, 2), QStringLiteral("АБ")); // Windows-1251
    }

    void theDelayFollowsTheUsersScrollBarOnly()
    {
        auto *bar = child<QScrollBar>(QStringLiteral("ScrollBar1"));
        auto *shown = child<QLineEdit>(QStringLiteral("Edit1"));
        QCOMPARE(bar->value(), 100);
        // One step adds a millisecond and the field follows.
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(shown->text(), QStringLiteral("101"));
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        QCOMPARE(shown->text(), QStringLiteral("100"));
        bar->setValue(300); // from code: no scroll event
        QCOMPARE(shown->text(), QStringLiteral("100"));

        // What the bar shows is the delay a reply waits.
        bar->setValue(100);
        for (int step = 0; step < 200; ++step)
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(shown->text(), QStringLiteral("300"));
        openLine();
        QElapsedTimer sinceReply;
        // Started before the write, so the time measured is never shorter than the delay the reply
        // really waited.
        sinceReply.start();
        m_pty->write("AB");
        QTest::qWait(200);
        QCOMPARE(memo(), QString()); // still inside the delay
        QTRY_COMPARE(memo(), QStringLiteral("AB"));
        QVERIFY2(sinceReply.elapsed() >= 300, qPrintable(QString::number(sinceReply.elapsed())));
    }

    void aPortPickedFromTheListBecomesTheDeviceName()
    {
        auto *box = child<QComboBox>(QStringLiteral("ComboBox1"));
        // The list is filled with invented names, so the result does not depend on the ports of
        // the machine.
        box->clear();
        box->addItems({QStringLiteral("ttyKESTRANO0"), QStringLiteral("ttyKESTRANO1")});
        box->setCurrentIndex(0);
        box->setFocus(Qt::OtherFocusReason); // not an entry: the list stays as it is
        QTest::keyClick(box, Qt::Key_Down);  // the user moves to the next port in the list
        QCOMPARE(box->currentText(), QStringLiteral("ttyKESTRANO1"));
        QCOMPARE(port()->deviceName(), QStringLiteral("\\\\.\\ttyKESTRANO1"));
    }

    void enteringThePortBoxListsThePortsAgain()
    {
        auto *box = child<QComboBox>(QStringLiteral("ComboBox1"));
        const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
        const QString first = ports.isEmpty() ? QString() : ports.first().portName();
        // On a machine without ports the name starts as the box's own object name, so both cases
        // have to be expected.
        QCOMPARE(port()->deviceName(), QStringLiteral("\\\\.\\") +
                                           (ports.isEmpty() ? QStringLiteral("ComboBox1") : first));

        typePort(QStringLiteral("mine"));
        QCOMPARE(port()->deviceName(), QStringLiteral("\\\\.\\mine"));
        box->setFocus(Qt::ActiveWindowFocusReason); // the window coming back: not an entry
        QCOMPARE(box->currentText(), QStringLiteral("mine"));
        // The focus goes elsewhere first, so that the Tab after it is a real entry into the box.
        child(QStringLiteral("Button2"))->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(child(QStringLiteral("Button2")), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), box->lineEdit() ? static_cast<QWidget *>(box) : box);
        // The entry replaces the typed "mine" with the first port of the new list, or with nothing
        // if there is none.
        QCOMPARE(box->currentText(), first);
        QCOMPARE(box->count(), ports.size());
        // After a refill the name is the bare port name, without the prefix that typing or picking
        // puts before it.
        QCOMPARE(port()->deviceName(), first);
    }
};

QTEST_MAIN(LinkWindowTest)
#include "link_window_test.moc"
