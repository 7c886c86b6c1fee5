/*
 * Checks the window as a user or a screen reader meets it: start-up state, register conversions,
 * colours, geometry, tab order and accessible names. The hex fields, the register bank and the bit
 * boxes are separate views that can disagree: SETDATA() goes from the fields to the bank and then
 * to the boxes, Button5Click() from the boxes to the bank and the fields, and IntToBin() changes
 * the boxes of one row alone. Several tests count on the initial register values, so they need an
 * unchanged window.
 */
#include "FormTest.h"
#include "Main/BevelPanel.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QtTest>

#include <stdexcept>

// The window on its own, not shown unless a test shows it.
class WindowTest : public formtest::FormTest
{
    Q_OBJECT

public:
    WindowTest() : FormTest(false) {}

private:
    // Padding to eight digits keeps bit 7 leftmost, which is CheckBox1 in the row of R1: 0x42
    // reads 01000010 and not 1000010.
    QString rowBits(int row) const
    {
        return QString::number(rowValue(row), 2).rightJustified(8, QLatin1Char('0'));
    }

    QString allRowsAsHex() const
    {
        QStringList bytes;
        for (int row = 0; row < 10; ++row)
            bytes
                << QString::number(rowValue(row), 16).rightJustified(2, QLatin1Char('0')).toUpper();
        return bytes.join(QLatin1Char(' '));
    }

    QLineEdit *hexField(int reg) const
    {
        return child<QLineEdit>(QStringLiteral("Edit%1").arg(reg + 1));
    }

private Q_SLOTS:
    void startsWithTheInitialRegistersAndCounters()
    {
        QCOMPARE(allRowsAsHex(), QStringLiteral("C2 80 08 C8 40 6F 40 4B A2 80"));
        QCOMPARE(rowBits(0), QStringLiteral("11000010"));
        QCOMPARE(m_form->bank().at(0), 0xC2);
        QCOMPARE(m_form->bank().at(9), 0x80);
        QCOMPARE(child<QLabel>(QStringLiteral("StatusPanel0"))->text(),
                 QStringLiteral("Принято байт: 0"));
        QCOMPARE(child<QLabel>(QStringLiteral("StatusPanel1"))->text(),
                 QStringLiteral("Передано байт : 0"));
        QVERIFY(!child(QStringLiteral("Button3"))->isEnabled());
        QVERIFY(!child(QStringLiteral("Button5"))->isEnabled());
        QCOMPARE(child<QLabel>(QStringLiteral("Panel1"))->text(), QStringLiteral("ЗАКРЫТ"));
        QCOMPARE(child<QLineEdit>(QStringLiteral("Edit1"))->text(), QStringLiteral("100"));
        for (int sendBox = 81; sendBox <= 90; ++sendBox)
            QVERIFY(child<QCheckBox>(QStringLiteral("CheckBox%1").arg(sendBox))->isChecked());
    }

    void setDataKeepsTheFieldAndTakesTheLowByte()
    {
        // 0x1FF is 511, and its low byte FF is what reaches the bank and the boxes. Both fields
        // keep their text as typed, extra digit and leading zero included.
        hexField(1)->setText(QStringLiteral("1ff"));
        hexField(10)->setText(QStringLiteral("0c2"));
        m_form->SETDATA();
        QCOMPARE(m_form->bank().at(0), 0xFF);
        QCOMPARE(rowBits(0), QStringLiteral("11111111"));
        QCOMPARE(hexField(1)->text(), QStringLiteral("1ff"));
        QCOMPARE(hexField(10)->text(), QStringLiteral("0c2"));
        QCOMPARE(m_form->bank().at(9), 0xC2);
    }

    void badFieldStopsTheConversionAndRefreshesNoBox()
    {
        child<QCheckBox>(QStringLiteral("CheckBox1"))->setChecked(false); // R1 box no longer C2
        hexField(1)->setText(QStringLiteral("11"));
        hexField(2)->setText(QStringLiteral("22"));
        // The space makes this the first field that cannot be converted. Conversion runs from R1
        // upwards and stores as it goes, so 11 and 22 are already in the bank when R3 throws,
        // while R4 keeps C8 and its valid 44 is never taken.
        hexField(3)->setText(QStringLiteral("3 3"));
        hexField(4)->setText(QStringLiteral("44"));
        QString message;
        try {
            m_form->SETDATA();
        } catch (const std::exception &e) {
            message = QString::fromUtf8(e.what());
        }
        // The dollar sign is put before the field's text as the hexadecimal prefix. Without an
        // exception the message would stay empty and this comparison would fail.
        QCOMPARE(message, QStringLiteral("'$3 3' is not a valid integer value"));
        QCOMPARE(m_form->bank().at(0), 0x11);
        QCOMPARE(m_form->bank().at(1), 0x22);
        QCOMPARE(m_form->bank().at(2), 0x08);
        QCOMPARE(m_form->bank().at(3), 0xC8);
        // The boxes are refreshed only after the fields have converted, so R1 still shows the
        // altered 42 and R2 its initial 80, although the bank has moved on.
        QCOMPARE(rowBits(0), QStringLiteral("01000010"));
        QCOMPARE(rowBits(1), QStringLiteral("10000000"));
    }

    // Only the row named changes, and a row past either end of the grid changes nothing.
    void intToBinShowsOneRowOnly()
    {
        m_form->IntToBin(9, 0xA5);
        m_form->IntToBin(0, 0x01);
        QCOMPARE(allRowsAsHex(), QStringLiteral("01 80 08 C8 40 6F 40 4B A2 A5"));
        for (const int outside : {10, -1, 255, 80})
            m_form->IntToBin(outside, 0xFF);
        QCOMPARE(allRowsAsHex(), QStringLiteral("01 80 08 C8 40 6F 40 4B A2 A5"));
        QCOMPARE(m_form->bank().at(9), 0x80); // the view only, not the bank
    }

    void recalculateWritesTwoUpperCaseDigits()
    {
        // The boxes of R1 run from bit 7 down to bit 0, so CheckBox5 is bit 3 and CheckBox6 is bit
        // 2: 8 + 4 gives 0C. A value below 10 hex also checks the zero padding.
        for (int box = 1; box <= 8; ++box)
            child<QCheckBox>(QStringLiteral("CheckBox%1").arg(box))
                ->setChecked(box == 5 || box == 6);
        hexField(2)->setText(QStringLiteral("ff")); // the boxes win over the field
        // Button5 starts disabled and would ignore a click, so its handler is called directly.
        m_form->Button5Click();
        QCOMPARE(hexField(1)->text(), QStringLiteral("0C"));
        QCOMPARE(hexField(2)->text(), QStringLiteral("80"));
        QCOMPARE(m_form->bank().at(0), 0x0C);
    }

    void panelsShowTheirColours_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QColor>("color");
        // Entry 0 belongs to Panel16 and entry 9 to Panel25. The values carry no alpha byte and
        // need none, because QColor::fromRgb() ignores it and gives an opaque colour.
        const QRgb rows[] = {0x9FCA9F, 0x9FCA9F, 0xFF9B9B, 0xFF9B9B, 0xB9A2EA,
                             0x99F7CA, 0xFFC488, 0xE4E4E4, 0x79D6FD, 0xFF9393};
        for (int row = 0; row < 10; ++row) {
            const QString panel = QStringLiteral("Panel%1").arg(16 + row);
            QTest::newRow(qPrintable(panel)) << panel << QColor::fromRgb(rows[row]);
        }
        QTest::newRow("state, closed") << "Panel1" << QColor(0x80, 0x00, 0x00);
        for (const char *lamp : {"Panel2", "Panel3", "Panel4", "Panel5"})
            QTest::newRow(lamp) << lamp << QColor(0x00, 0x80, 0x00);
    }
    void panelsShowTheirColours()
    {
        QFETCH(QString, panel);
        QFETCH(QColor, color);
        QCOMPARE(child<BevelPanel>(panel)->color(), color);
    }

    void windowIsFixedAtItsSize()
    {
        QCOMPARE(m_form->size(), QSize(547, 362));
        // Equal minimum and maximum sizes are what stop the user from resizing the window; leaving
        // out the maximise button alone would still let the borders be dragged.
        QCOMPARE(m_form->minimumSize(), QSize(547, 362));
        QCOMPARE(m_form->maximumSize(), QSize(547, 362));
        QVERIFY(!(m_form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(m_form->windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Kestrano"));
        QCOMPARE(m_form->windowIcon().availableSizes().value(0), QSize(32, 32));
    }

    void controlsStandWhereTheLayoutPutsThem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("Panel1") << "Panel1" << QRect(17, 13, 106, 17);
        QTest::newRow("Button2") << "Button2" << QRect(229, 36, 88, 44);
        QTest::newRow("ScrollBar1") << "ScrollBar1" << QRect(132, 61, 88, 17);
        QTest::newRow("Label3") << "Label3" << QRect(352, 15, 87, 14);
        QTest::newRow("RadioButton6") << "RadioButton6" << QRect(486, 38, 38, 17);
        QTest::newRow("TrackBar1") << "TrackBar1" << QRect(342, 59, 187, 22);
        QTest::newRow("Edit2") << "Edit2" << QRect(54, 96, 81, 21);
        QTest::newRow("Panel24") << "Panel24" << QRect(141, 264, 188, 21);
        QTest::newRow("Panel25") << "Panel25" << QRect(141, 286, 188, 21);
        QTest::newRow("CheckBox81") << "CheckBox81" << QRect(12, 98, 14, 17);
        QTest::newRow("CheckBox83") << "CheckBox83" << QRect(12, 140, 15, 17);
        QTest::newRow("CheckBox90") << "CheckBox90" << QRect(11, 287, 15, 17);
        QTest::newRow("CheckBox9") << "CheckBox9" << QRect(151, 119, 13, 17);
        QTest::newRow("CheckBox80") << "CheckBox80" << QRect(304, 288, 13, 17);
        QTest::newRow("Memo1") << "Memo1" << QRect(335, 96, 204, 210);
        QTest::newRow("Button5") << "Button5" << QRect(141, 312, 187, 25);
        QTest::newRow("RadioButton2") << "RadioButton2" << QRect(416, 316, 47, 17);
        QTest::newRow("StatusBar1") << "StatusBar1" << QRect(0, 343, 547, 19);
    }
    void controlsStandWhereTheLayoutPutsThem()
    {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        QWidget *w = child(name);
        // A control may sit inside another widget, where its own geometry is relative to that
        // parent. Mapping its corner to the form gives window coordinates in either case.
        QCOMPARE(QRect(w->mapTo(m_form.get(), QPoint(0, 0)), w->size()), rect);
    }

    void tabWalksTheControlsInOrderFromTheFirstFocus()
    {
        m_form->show();
        // Qt reports a focus widget only while the application has an active window, so the walk
        // cannot start before the window system has activated this one.
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        QCOMPARE(QApplication::focusWidget(), child(QStringLiteral("RadioButton1")));

        // The walk has 107 stops and ends on RadioButton1, where it began, so it also checks that
        // the order closes. Button3 and Button5 are not in it because disabled controls take no
        // focus, and RadioButton6 stands for the whole band group as its checked button.
        QStringList expected{QStringLiteral("Button4")};
        for (int e = 2; e <= 11; ++e)
            expected << QStringLiteral("Edit%1").arg(e);
        for (int c = 1; c <= 80; ++c)
            expected << QStringLiteral("CheckBox%1").arg(c);
        expected << QStringLiteral("Button1") << QStringLiteral("Button2")
                 << QStringLiteral("ComboBox1");
        for (int c = 81; c <= 90; ++c)
            expected << QStringLiteral("CheckBox%1").arg(c);
        expected << QStringLiteral("RadioButton6") << QStringLiteral("TrackBar1")
                 << QStringLiteral("RadioButton1");

        QStringList walked;
        for (int i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focus = QApplication::focusWidget();
            walked << (focus ? focus->objectName() : QStringLiteral("<none>"));
        }
        QCOMPARE(walked, expected);
    }

    void everyControlIsNamedForAScreenReader()
    {
        auto accessibleName = [](QWidget *w) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
            return iface ? iface->text(QAccessible::Name) : QString();
        };
        // Box numbers count eight to a register from bit 7 down, so a box is 8 times the register
        // less the bit: R1 bit 7 is 8 - 7 = 1, and R10 bit 0 is 80 - 0 = 80.
        QCOMPARE(accessibleName(child(QStringLiteral("CheckBox1"))), QStringLiteral("R1, бит 7"));
        QCOMPARE(accessibleName(child(QStringLiteral("CheckBox80"))), QStringLiteral("R10, бит 0"));
        QCOMPARE(accessibleName(child(QStringLiteral("CheckBox81"))),
                 QStringLiteral("R1, отправить"));
        QCOMPARE(accessibleName(child(QStringLiteral("Button3"))), QStringLiteral("Отправить"));
        QCOMPARE(accessibleName(child(QStringLiteral("Panel4"))), QStringLiteral("CTS"));
        QCOMPARE(accessibleName(child(QStringLiteral("Memo1"))), QStringLiteral("Журнал приёма"));
        // Read-outs speak their values, not a name in their place.
        QCOMPARE(accessibleName(child(QStringLiteral("Label3"))), QStringLiteral("101.70  МГц"));
        QCOMPARE(accessibleName(child(QStringLiteral("Panel1"))), QStringLiteral("ЗАКРЫТ"));
        const QList<QWidget *> all = m_form->findChildren<QWidget *>();
        for (QWidget *w : all) {
            // The window is not shown here, so isVisible() would be false for the controls;
            // isVisibleTo() asks whether one would appear along with the form. Widgets with no
            // object name, or with one of Qt's own qt_ names, are left out.
            if (!w->isVisibleTo(m_form.get()) || w->objectName().isEmpty() ||
                w->objectName().startsWith(QLatin1String("qt_")))
                continue;
            QVERIFY2(!accessibleName(w).trimmed().isEmpty(), qPrintable(w->objectName()));
            QVERIFY2(w->toolTip().isEmpty(), qPrintable(w->objectName()));
        }
    }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
