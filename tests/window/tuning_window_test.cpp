/*
 * Drives the window's band buttons and tuning slider with simulated clicks and key presses, then
 * compares what the labels, hex fields, bit boxes and register bank hold. A band click is expected
 * to set the slider's range and position, the R3 R4 divider word and that band's presets, while a
 * slider move changes the read-out and the divider word. Many expected numbers are start-up
 * values, so the tests need a window that no earlier test has changed.
 */
#include "FormTest.h"
#include "tuning/Tuning.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest>

class TuningWindowTest : public formtest::FormTest
{
    Q_OBJECT

    QSlider *slider() const { return child<QSlider>(QStringLiteral("TrackBar1")); }
    // Registers count from 1 and Edit1 is not a register field, so register 3 is read from Edit4.
    // rowValue() counts from 0, so the same register is row 2 there.
    QString field(int reg) const
    {
        return child<QLineEdit>(QStringLiteral("Edit%1").arg(reg + 1))->text();
    }
    QString readout() const
    {
        return child<QLabel>(QStringLiteral("Label3"))->text() + QLatin1Char('|') +
               child<QLabel>(QStringLiteral("Label4"))->text();
    }
    void clickBand(int button)
    {
        QTest::mouseClick(child(QStringLiteral("RadioButton%1").arg(button)), Qt::LeftButton);
    }

private Q_SLOTS:
    void theBandButtonsAreTheBandTableInOrder()
    {
        const QStringList captions{QStringLiteral("ДВ"), QStringLiteral("СВ"),
                                   QStringLiteral("УКВ"), QStringLiteral("ФМ")};
        // Bands 1 to 4 sit on RadioButton3 to RadioButton6, hence the offset of 2. The literal
        // list is compared as well, so a swap made in both the table and the window still fails.
        for (int band = 1; band <= 4; ++band) {
            const std::string_view caption = tuning::bandRow(tuning::Band(band)).caption;
            const QString text =
                child<QRadioButton>(QStringLiteral("RadioButton%1").arg(band + 2))->text();
            QCOMPARE(text, QString::fromUtf8(caption.data(), qsizetype(caption.size())));
            QCOMPARE(text, captions[band - 1]);
        }
    }

    // The buttons are narrow: with the style's usual spacing "УКВ" would be cut off. The caption
    // is in the window's font.
    void eachBandCaptionFitsBesideItsIndicator()
    {
        for (int button = 3; button <= 6; ++button) {
            auto *radio = child<QRadioButton>(QStringLiteral("RadioButton%1").arg(button));
            // The style is asked for the rectangle it leaves for the label once the indicator and
            // its spacing are taken off. initFrom() supplies the widget's rectangle, state and
            // font metrics for that.
            QStyleOptionButton option;
            option.initFrom(radio);
            option.text = radio->text();
            const QRect caption =
                radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
            QCOMPARE(radio->font(), m_form->font());
            QVERIFY2(caption.width() >= radio->fontMetrics().horizontalAdvance(radio->text()),
                     qPrintable(radio->text()));
        }
    }

    void startsOnFmWithoutRewritingThePllFields()
    {
        QCOMPARE(readout(), QStringLiteral("101.70  МГц|PLL 2248"));
        // One step is 0.05 MHz on this band: 1964 is 284 steps below 2248, or 14.20 MHz, which
        // puts the bottom of the range at 87.50 MHz.
        QCOMPARE(slider()->minimum(), 1964);
        QCOMPARE(slider()->maximum(), 2374);
        QCOMPARE(slider()->value(), 2248);
        QVERIFY(child<QRadioButton>(QStringLiteral("RadioButton6"))->isChecked());
        QCOMPARE(field(3) + field(4), QStringLiteral("08C8"));
    }

    // Qt Test runs the test once for each row. In the two kHz rows the divider is the frequency
    // plus 10700, so 150 gives 10850, or 2A62. In the УКВ row a step is 0.01 MHz: 8470 less 7714
    // is 756 steps, or 7.56 MHz, which leads from 66.44 to 74.00.
    void eachBandTunesFromItsStartToItsTop_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("startReadout");
        QTest::addColumn<QString>("startWord"); // R3 R4 as the fields show them
        QTest::addColumn<QString>("topReadout");
        QTest::addColumn<QString>("topWord");
        QTest::addColumn<QString>("presets"); // R5..R10 fields after the click
        // Band 4 is selected at start-up: go through band 3 so that its click is a real change.
        QTest::newRow("ДВ") << 3 << "150  кГц|PLL 10850"
                            << "2A62"
                            << "285  кГц|PLL 10985"
                            << "2AE9"
                            << "93 6F 40 40 A0 16";
        QTest::newRow("СВ") << 4 << "525  кГц|PLL 11225"
                            << "2BD9"
                            << "1605  кГц|PLL 12305"
                            << "3011"
                            << "93 6F 40 40 A0 16";
        QTest::newRow("УКВ") << 5 << "66.44  МГц|PLL 7714"
                             << "1E22"
                             << "74.00  МГц|PLL 8470"
                             << "2116"
                             << "58 07 40 4B A2 C1";
        QTest::newRow("ФМ") << 6 << "101.70  МГц|PLL 2248"
                            << "08C8"
                            << "108.00  МГц|PLL 2374"
                            << "0946"
                            << "40 2F 40 4B A2 C1";
    }
    void eachBandTunesFromItsStartToItsTop()
    {
        QFETCH(int, button);
        QFETCH(QString, startReadout);
        QFETCH(QString, startWord);
        QFETCH(QString, topReadout);
        QFETCH(QString, topWord);
        QFETCH(QString, presets);

        if (button == 6)
            clickBand(5);
        clickBand(button);
        QCOMPARE(readout(), startReadout);
        QCOMPARE(field(3) + field(4), startWord);
        // The bit boxes of R3 and R4 must show the same word as the fields. Padding to two digits
        // keeps the leading zero, so 08 and C8 give 08C8 and not 8C8.
        QCOMPARE(QStringLiteral("%1%2")
                     .arg(rowValue(2), 2, 16, QLatin1Char('0'))
                     .arg(rowValue(3), 2, 16, QLatin1Char('0'))
                     .toUpper(),
                 startWord);
        QStringList presetFields;
        for (int reg = 5; reg <= 10; ++reg)
            presetFields << field(reg);
        QCOMPARE(presetFields.join(QLatin1Char(' ')), presets);
        // The presets reach the bank and the bit boxes, not only the fields.
        QCOMPARE(
            QString::number(m_form->bank().at(9), 16).toUpper().rightJustified(2, QLatin1Char('0')),
            field(10));
        QCOMPARE(QString::number(rowValue(9), 16).toUpper().rightJustified(2, QLatin1Char('0')),
                 field(10));

        slider()->setFocus();
        QTest::keyClick(slider(), Qt::Key_End);
        QCOMPARE(readout(), topReadout);
        QCOMPARE(field(3) + field(4), topWord);
    }

    void aRoundTripLeavesFmsRangeAndTheOtherRegisters()
    {
        // A band change must leave R1, R2 and R7 alone. The text 5a differs from the start-up
        // bytes of all three, so a rewrite of these fields would show.
        for (int reg : {1, 2, 7})
            child<QLineEdit>(QStringLiteral("Edit%1").arg(reg + 1))->setText(QStringLiteral("5a"));
        child<QCheckBox>(QStringLiteral("CheckBox82"))->setChecked(false);

        clickBand(4);
        QCOMPARE(slider()->minimum(), 11225);
        QCOMPARE(slider()->maximum(), 12305);
        clickBand(6);
        QCOMPARE(slider()->minimum(), 1964);
        QCOMPARE(slider()->maximum(), 2374);
        QCOMPARE(slider()->value(), 2248);

        // Indexed by register less one; the zeros only fill the places of R3 to R6, which the loop
        // does not read.
        const int initialBytes[] = {0xC2, 0x80, 0, 0, 0, 0, 0x40};
        for (int reg : {1, 2, 7}) {
            QCOMPARE(field(reg), QStringLiteral("5a"));
            // neither the bank nor the boxes: only a conversion moves them
            QCOMPARE(m_form->bank().at(reg - 1), initialBytes[reg - 1]);
            QCOMPARE(rowValue(reg - 1), initialBytes[reg - 1]);
        }
        for (int box = 81; box <= 90; ++box)
            QCOMPARE(child<QCheckBox>(QStringLiteral("CheckBox%1").arg(box))->isChecked(),
                     box != 82);
    }

    void clickingTheSelectedBandResetsNothing()
    {
        clickBand(5);
        slider()->setFocus();
        QTest::keyClick(slider(), Qt::Key_Right);
        QTest::keyClick(slider(), Qt::Key_Right);
        // Edit6 is the R5 field, which a real change to this band would set to 58. The 11 and the
        // two steps from 7714 to 7716 survive only if the second click does nothing.
        child<QLineEdit>(QStringLiteral("Edit6"))->setText(QStringLiteral("11"));
        clickBand(5);
        QCOMPARE(slider()->value(), 7716);
        QCOMPARE(readout(), QStringLiteral("66.46  МГц|PLL 7716"));
        QCOMPARE(field(5), QStringLiteral("11"));
    }

    void onlyTheArrowKeysMoveTheSlider()
    {
        slider()->setFocus();
        QTest::keyClick(slider(), Qt::Key_Left);
        QCOMPARE(slider()->value(), 2247);
        QCOMPARE(readout(), QStringLiteral("101.65  МГц|PLL 2247"));
        QTest::keyClick(slider(), Qt::Key_PageUp);
        QTest::keyClick(slider(), Qt::Key_PageDown);
        QCOMPARE(slider()->value(), 2247);
        // A click beside the thumb, near either end of the groove.
        QTest::mouseClick(slider(), Qt::LeftButton, {}, QPoint(4, slider()->height() / 2));
        QTest::mouseClick(slider(), Qt::LeftButton, {},
                          QPoint(slider()->width() - 4, slider()->height() / 2));
        // Qt lets a style choose a button that jumps the thumb straight to the pointer, often the
        // middle one, so that button is tried too.
        QTest::mouseClick(slider(), Qt::MiddleButton, {}, QPoint(4, slider()->height() / 2));
        QCOMPARE(slider()->value(), 2247);
    }
};

QTEST_MAIN(TuningWindowTest)
#include "tuning_window_test.moc"
