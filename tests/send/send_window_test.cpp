// The frame kestrano-send puts on the line is byte for byte the one the window's "Отправить"
// sends for the same band, word, fields and ticks: both go to ptys and are compared.

#include "FormTest.h"
#include "PtyPair.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSlider>
#include <QtTest>

// Each data row describes a band, a PLL word, field texts and unticked registers. prepareWindow
// sets them on the form's controls, windowFrame sends from the form to one pty, and sendFrame runs
// the command-line program with matching options on another. The window must be prepared before
// its frame is taken, and its frame is checked for length before the program is started. The row's
// unticked list also fixes the frame length both reads wait for.
class SendWindowTest : public formtest::FormTest
{
    Q_OBJECT

    // What the window's controls are given, in the order kestrano-send applies its options.
    void prepareWindow(const QString &band,
                       int word,
                       const QStringList &sets,
                       const QList<int> &unticked)
    {
        static const QMap<QString, QString> kButtons = {
            {QStringLiteral("lw"), QStringLiteral("RadioButton3")},
            {QStringLiteral("mw"), QStringLiteral("RadioButton4")},
            {QStringLiteral("ukv"), QStringLiteral("RadioButton5")},
            {QStringLiteral("fm"), QStringLiteral("RadioButton6")},
        };
        if (band == u"fm")
            click(QStringLiteral("RadioButton5")); // FM's own button runs only from another band
        // An empty band clicks nothing, so the form keeps its start-up state.
        if (!band.isEmpty())
            click(kButtons[band]);
        if (word >= 0) {
            child<QSlider>(QStringLiteral("TrackBar1"))->setValue(word);
            // The width 4 pads short words with spaces and never cuts long ones: 2374 gives "PLL
            // 2374", 10985 all five digits.
            QCOMPARE(child<QLabel>(QStringLiteral("Label4"))->text(),
                     QStringLiteral("PLL %1").arg(word, 4));
        }
        for (const QString &set : sets) {
            // "R10=00000001" splits at "=": "R10" loses its letter and gives row 10, whose field
            // is Edit11.
            const int row = set.section(u'=', 0, 0).mid(1).toInt();
            child<QLineEdit>(QStringLiteral("Edit%1").arg(row + 1))->setText(set.section(u'=', 1));
        }
        // Register 1 is CheckBox81, register 10 is CheckBox90.
        for (int reg : unticked)
            child<QCheckBox>(QStringLiteral("CheckBox%1").arg(80 + reg))->setChecked(false);
    }

    QByteArray windowFrame(int size)
    {
        PtyPair pty;
        // As the user types the path into the port box and opens it.
        QLineEdit *edit = child<QComboBox>(QStringLiteral("ComboBox1"))->lineEdit();
        // Clears whatever the box held, so that only the pty's path is in it.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, pty.slavePath());
        click(QStringLiteral("Button2"));
        // Only puts the window's messages in the log; the caller's length check fails the test.
        if (!errors().isEmpty())
            qWarning("%s", qPrintable(errors().join(u'\n')));
        click(QStringLiteral("Button3"));
        return pty.read(size, 2000);
    }

    static QByteArray sendFrame(const QStringList &options, int size)
    {
        // Declared before the process, so destroyed after it: the line exists for as long as the
        // program may use it.
        PtyPair pty;
        QProcess process;
        process.start(QStringLiteral(SEND_PATH),
                      options + QStringList{QStringLiteral("--timeout"), QStringLiteral("0"),
                                            QStringLiteral("-q"), pty.slavePath()});
        const QByteArray frame = pty.read(size, 5000);
        if (!process.waitForFinished() || process.exitCode() != 0)
            qWarning("kestrano-send: %s", process.readAllStandardError().constData());
        // Bytes beyond the expected size are added, so a frame that is too long fails the
        // comparison too.
        return frame + pty.readAvailable();
    }

private Q_SLOTS:
    void sameFrameAsTheWindow_data()
    {
        QTest::addColumn<QString>("band"); // empty: as at start-up
        QTest::addColumn<int>("word");     // -1: the band's start word
        QTest::addColumn<QStringList>("sets");
        QTest::addColumn<QList<int>>("unticked");
        QTest::newRow("start-up") << QString() << -1 << QStringList() << QList<int>();
        QTest::newRow("LW start, R3 and R4")
            << QStringLiteral("lw") << -1 << QStringList() << QList<int>{1, 2, 5, 6, 7, 8, 9, 10};
        QTest::newRow("LW top, R1 R2")
            << QStringLiteral("lw") << 10985 << QStringList{QStringLiteral("R2=0")}
            << QList<int>{3, 4, 5, 6, 7, 8, 9, 10};
        QTest::newRow("MW inside")
            << QStringLiteral("mw") << 12000 << QStringList() << QList<int>();
        QTest::newRow("UKV top, R2-R4 unticked")
            << QStringLiteral("ukv") << 8470 << QStringList() << QList<int>{2, 3, 4};
        QTest::newRow("UKV, only R10") << QStringLiteral("ukv") << -1 << QStringList()
                                       << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9};
        QTest::newRow("FM presets at the top")
            << QStringLiteral("fm") << 2374 << QStringList() << QList<int>{1, 2};
        // The row expects no particular byte for these texts, only that both programs treat them
        // alike. With R5 unticked the frame has 10 bytes.
        QTest::newRow("fields past FF and with leading zeros")
            << QString() << 2000
            << QStringList{QStringLiteral("R1=1ff"), QStringLiteral("R7=0c2"),
                           QStringLiteral("R10=00000001")}
            << QList<int>{5};
    }
    void sameFrameAsTheWindow()
    {
        QFETCH(QString, band);
        QFETCH(int, word);
        QFETCH(QStringList, sets);
        QFETCH(QList<int>, unticked);

        prepareWindow(band, word, sets, unticked);
        // One byte goes out whatever is ticked, plus one for each ticked register: 11 with all
        // ten, 3 with eight unticked.
        const int size = 11 - int(unticked.size());
        const QByteArray window = windowFrame(size);
        // Without this, two empty frames would compare equal.
        QCOMPARE(window.size(), size);

        QStringList options;
        if (!band.isEmpty())
            options << QStringLiteral("--band") << band;
        if (word >= 0)
            options << QStringLiteral("--pll") << QString::number(word);
        for (const QString &set : sets)
            options << QStringLiteral("--set") << set;
        // The row names what is left out, --only what is sent: unticked 2, 3, 4 becomes
        // "1,5,6,7,8,9,10".
        QStringList ticked;
        for (int reg = 1; reg <= 10; ++reg)
            if (!unticked.contains(reg))
                ticked << QString::number(reg);
        options << QStringLiteral("--only") << ticked.join(u',');
        QCOMPARE(sendFrame(options, size).toHex(' '), window.toHex(' '));
    }
};

QTEST_MAIN(SendWindowTest)
#include "send_window_test.moc"
