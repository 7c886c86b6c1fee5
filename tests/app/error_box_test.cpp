/*
 * Checks the wording and the window of the application's error box, and that Qt's built-in strings
 * come out in Russian. The wording rules run as a table straight through app::errorBoxText, with
 * no window involved. Two more tests open a real box with app::showErrorBox and then look for it
 * among the top-level widgets. They rely on cleanup, which Qt Test runs after each test and each
 * table row, to close earlier boxes so that the search cannot find an old one.
 */
#include "app/ErrorBox.h"
#include "app/QtTexts.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QtTest>

class ErrorBoxTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            w->close();
        // A widget that deletes itself on close only posts a DeferredDelete event. No event loop
        // is running here to deliver it, so it is sent by hand and the box is gone before the next
        // test starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void textEndsWithAFullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << QStringLiteral("Timeout") << QStringLiteral("Timeout.");
        QTest::newRow("full stop") << QStringLiteral("Done.") << QStringLiteral("Done.");
        // A closing bracket already ends the message, so no full stop follows it.
        QTest::newRow("bracket") << QStringLiteral("busy (COM3)") << QStringLiteral("busy (COM3)");
        QTest::newRow("digit") << QStringLiteral("code 5") << QStringLiteral("code 5.");
        QTest::newRow("cyrillic") << QStringLiteral("Ошибка") << QStringLiteral("Ошибка.");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("control characters")
            << QStringLiteral("'$4") + QChar(0) + QStringLiteral("G\t1\n' is not valid")
            << QStringLiteral("'$4\u2400G\u24091\u240A' is not valid.");
        const QString field = QStringLiteral("0123456789ABCDEF").repeated(4);
        QTest::newRow("short field, whole") << "'$" + field + "' is not a valid integer value"
                                            << "'$" + field + "' is not a valid integer value.";
        // Shortened only above the threshold: 160 characters stay whole, 161 lose their middle.
        const QString head(app::kKeptAtEachEnd, QLatin1Char('h'));
        const QString tail(app::kKeptAtEachEnd, QLatin1Char('t'));
        // The filler is sized from the constant, so the total stays 160 whatever length is kept at
        // each end.
        const QString whole =
            head + QString(160 - 2 * app::kKeptAtEachEnd, QLatin1Char('m')) + tail;
        QTest::newRow("160 characters, whole") << whole << whole + QLatin1Char('.');
        // The extra character goes into the filler at 80, which leaves the expected head and tail
        // unchanged.
        QTest::newRow("161 characters, shortened")
            << QString(whole).insert(80, QLatin1Char('m'))
            << head + QStringLiteral(" \u2026 ") + tail + QLatin1Char('.');
        QString pasted; // a megabyte, with a letter outside the BMP where the start is cut
        // The emoji is two UTF-16 units, at indexes 63 and 64 of the message after '$ and 61 x's.
        // Keeping 64 units would split the pair, so the expected start ends with the last x.
        pasted += QString(61, QLatin1Char('x')) + QStringLiteral("\U0001F600");
        while (pasted.size() < 1024 * 1024)
            pasted += QStringLiteral("C2 80 08 C8 ");
        pasted += QStringLiteral("END");
        // The kept end is 64 characters: the closing words take 30 of them, which leaves 34 for
        // the pasted text.
        QTest::newRow("long field, start and end")
            << "'$" + pasted + "' is not a valid integer value"
            << "'$" + QString(61, QLatin1Char('x')) + QStringLiteral(" \u2026 ") +
                   pasted.right(64 - 30) + "' is not a valid integer value.";
    }
    void textEndsWithAFullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(app::errorBoxText(message), shown);
    }

    void boxLooksLikeTheApplications()
    {
        // The call has to return while the box is still open, or the checks below would never run;
        // the box blocks other windows through its modality alone.
        app::showErrorBox(QStringLiteral("Timeout"));
        QMessageBox *box = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                box = b;
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Kestrano"));
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box->text(), QStringLiteral("Timeout."));
        QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    }

    void aBoxQuotingAMegabyteStaysOnTheScreen()
    {
        QString pasted;
        while (pasted.size() < 1024 * 1024)
            pasted += QStringLiteral("0A C2 80 08 C8 40 6F 40 4B A2 80\n");
        pasted += QString(20000, QLatin1Char('A')); // and one word longer than any screen
        app::showErrorBox("'$" + pasted + "' is not a valid integer value");
        QMessageBox *box = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                box = b;
        QVERIFY(box);
        // The size is read only once the window is really on the screen, after its layout has
        // settled.
        QVERIFY(QTest::qWaitForWindowExposed(box));
        const QRect screen = box->screen()->availableGeometry();
        QVERIFY2(box->width() <= screen.width() && box->height() <= screen.height() / 2,
                 qPrintable(QStringLiteral("%1 x %2").arg(box->width()).arg(box->height())));
        // Both ends of the message must survive the shortening: the start of the quoted text and
        // the words that say what is wrong with it.
        QVERIFY(box->text().startsWith(QStringLiteral("'$0A C2 80 08")));
        QVERIFY(box->text().endsWith(QStringLiteral("AAAA' is not a valid integer value.")));
    }

    // Qt's own texts in the box read in the window's language too: a standard button, and a
    // serial port's failure that has no system text ("Permission error while creating lock file"
    // where no lock folder can be written).
    void qtsOwnTextsSpeakRussian()
    {
        app::installRussianQtTexts();
        // translate gives back the English source when no installed translator knows the text, so
        // a missing translation fails the comparison.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
        QCOMPARE(
            QCoreApplication::translate("QSerialPort", "Permission error while creating lock file"),
            QStringLiteral("Ошибка доступа при создании файла блокировки"));
    }
};

QTEST_MAIN(ErrorBoxTest)
#include "error_box_test.moc"
