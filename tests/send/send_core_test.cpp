// kestrano-send's logic without a port: options, frequencies, register images, the plan of
// frames and the output's forms.

#include "CommandLine.h"
#include "ExitCode.h"
#include "Output.h"
#include "Plan.h"
#include "PortMessages.h"
#include "RegisterImage.h"
#include "TuningInput.h"

#include <QJsonObject>
#include <QtTest>

#include <cerrno>
#include <vector>

using tuning::Band;

namespace {

// Takes a frame's bytes into Qt's type, so that QCOMPARE can set them against QByteArray::fromHex
// and print both sides when they differ.
QByteArray bytesOf(const std::vector<std::uint8_t> &bytes)
{
    // The length is passed explicitly because a frame may hold 00 bytes; without it the
    // constructor would stop at the first one. The bytes are copied, so the result outlives the
    // vector.
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// Gives the refusal's message, or an empty string when the result holds a value. Comparing it with
// QString() therefore checks for success and prints the message if there was a refusal after all.
template<typename T> QString errorOf(const std::variant<T, send::InputError> &result)
{
    const auto *error = std::get_if<send::InputError>(&result);
    return error ? error->message : QString();
}

// For tests whose subject lies behind the command line. The arguments come without a program name
// and must include a port, since a list without one is a usage error.
send::Options optionsFrom(const QStringList &arguments)
{
    const send::CommandLine parsed = send::parseCommandLine(arguments);
    // qFatal ends the whole test program here: a usage error in this helper is a mistake in the
    // test's own arguments, and its message says more than the exception std::get would throw.
    if (const auto *error = std::get_if<send::UsageError>(&parsed))
        qFatal("unexpected usage error: %s", qPrintable(error->message));
    return std::get<send::Options>(parsed);
}

} // namespace

// QtTest runs the private slots as tests. A slot ending in _data runs before its namesake and
// fills a table; the namesake then runs once per row and reads the columns with QFETCH by name and
// type, so both must agree on them. The cases share no members and can run singly or in any order.
class SendCoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The words follow from the band's step. FM counts 50 kHz steps from 1964 at 87.50 MHz: 101.70
    // is 284 steps up, 1964 + 284 = 2248. UKV counts 10 kHz steps: 74.00 is 756 steps above 66.44,
    // 7714 + 756 = 8470. LW and MW count whole kHz, the word being the frequency plus 10700.
    void aFrequencyIsItsBandsWordOrRefusedSayingWhy_data()
    {
        // Bands travel through the table as int and are cast back in the test, so the enum needs
        // no metatype of its own.
        QTest::addColumn<int>("band");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("word");      // -1: refused
        QTest::addColumn<QString>("error"); // the message, when refused
        auto row = [](const char *name, Band band, const char *text, int word,
                      const char *error = "") {
            QTest::newRow(name) << int(band) << QString::fromUtf8(text) << word
                                << QString::fromUtf8(error);
        };
        row("FM start", Band::FM, "101.70", 2248);
        row("FM one decimal", Band::FM, "101.7", 2248);
        row("FM bottom", Band::FM, "87.50", 1964);
        row("FM top", Band::FM, "108.00", 2374);
        row("FM above", Band::FM, "108.05", -1, "--freq 108.05: FM spans 87.50..108.00 MHz");
        row("FM below", Band::FM, "87.45", -1, "--freq 87.45: FM spans 87.50..108.00 MHz");
        // 101.72 lies 284.4 steps above the bottom of FM, so no word fits. It is refused with both
        // neighbours named rather than rounded to one of them.
        row("FM between steps", Band::FM, "101.72", -1,
            "--freq 101.72: between two steps of FM: 101.70 and 101.75 MHz");
        // A number outside the band given but inside another gets a hint at the option that would
        // make it valid.
        row("FM kHz value", Band::FM, "150", -1,
            "--freq 150: FM spans 87.50..108.00 MHz (150 on LW: --band lw)");
        row("UKV start", Band::UKV, "66.44", 7714);
        row("UKV top", Band::UKV, "74.00", 8470);
        row("UKV third decimal", Band::UKV, "66.445", -1,
            "--freq 66.445: between two steps of UKV: 66.44 and 66.45 MHz");
        // Extra zeros don't make a frequency fall between steps: what counts is the value, not the
        // number of decimals.
        row("UKV trailing zeros", Band::UKV, "66.4400", 7714);
        row("LW start", Band::LW, "150", 10850);
        row("LW top", Band::LW, "285", 10985);
        row("LW half kHz", Band::LW, "150.5", -1,
            "--freq 150.5: between two steps of LW: 150 and 151 kHz");
        row("MW start", Band::MW, "525", 11225);
        row("MW top", Band::MW, "1605", 12305);
        row("MW gets LW", Band::MW, "150", -1, "--freq 150: MW spans 525..1605 kHz");
        // Shared by the texts that are no plain decimal number. "-150" belongs here too: the sign
        // is refused as a matter of form, before the range is looked at.
        const char *notANumber = "expected a frequency as the read-out shows it";
        row("comma", Band::FM, "101,70", -1, notANumber);
        row("unit", Band::FM, "101.70MHz", -1, notANumber);
        row("empty", Band::FM, "", -1, notANumber);
        row("negative", Band::LW, "-150", -1, notANumber);
    }
    void aFrequencyIsItsBandsWordOrRefusedSayingWhy()
    {
        QFETCH(int, band);
        QFETCH(QString, text);
        QFETCH(int, word);
        QFETCH(QString, error);
        const auto result = send::parseFrequency(Band(band), text);
        if (word >= 0) {
            // Has to come before std::get: on a refusal this comparison fails and leaves the
            // function with the message shown, where std::get would throw.
            QCOMPARE(errorOf(result), QString());
            // Goes back from word to read-out. Five characters are compared because the read-out
            // has a fixed number of decimals: "101.7" must begin "101.70", and "66.4400" is cut to
            // "66.44".
            QCOMPARE(int(std::get<std::uint16_t>(result)), word);
            // The word's read-out shows the number given, as far as its digits go.
            QVERIFY(send::readoutNumber(Band(band), std::uint16_t(word)).startsWith(text.left(5)));
        } else {
            // A search inside the message, not an equality, because the rows for malformed numbers
            // give just the part after the option's name and text.
            QVERIFY2(errorOf(result).contains(error), qPrintable(errorOf(result)));
        }
    }

    void pllWordsAndSweepsStayInsideTheBand()
    {
        // 2374 is the word of 108.00 MHz, the last one FM takes; the next one up must be refused
        // with the range in words, not in MHz.
        QCOMPARE(int(std::get<std::uint16_t>(send::parsePll(Band::FM, QStringLiteral("2374")))),
                 2374);
        QCOMPARE(errorOf(send::parsePll(Band::FM, QStringLiteral("2375"))),
                 QStringLiteral("--pll 2375: FM takes PLL words 1964..2374"));
        // 0x8C8 is 2248, a word inside FM, so it is the hexadecimal notation that is refused here
        // and not the value.
        QVERIFY(!errorOf(send::parsePll(Band::FM, QStringLiteral("0x8C8"))).isEmpty());

        using Words = std::vector<std::uint16_t>;
        // Turns a refusal into an empty list. That stays unambiguous here because the sweeps
        // expected to succeed below have at least one word.
        auto sweep = [](const char *text) {
            const auto result = send::parseSweep(Band::FM, QLatin1String(text));
            return std::holds_alternative<Words>(result) ? std::get<Words>(result) : Words{};
        };
        // Both ends belong to the sweep when the step lands on them.
        QCOMPARE(sweep("1964:1970:3"), (Words{1964, 1967, 1970}));
        // The direction comes from the order of the ends; the step stays positive when going down.
        QCOMPARE(sweep("1970:1964:3"), (Words{1970, 1967, 1964}));
        // The step wins over the end: after 1967 would come 1970, beyond 1969, so the sweep stops
        // short instead of adding the end as a shorter last step.
        QCOMPARE(sweep("1964:1969:3"), (Words{1964, 1967}));
        QCOMPARE(sweep("2000:2000:1"), (Words{2000}));
        // The whole band at step 1: 2374 - 1964 + 1 = 411 words, both ends counted.
        QCOMPARE(sweep("1964:2374:1").size(), std::size_t(411));
        // One word past the top, one below the bottom, a step of 0 that would never reach the end,
        // a missing step, and no text at all.
        for (const char *bad : {"1964:2375:1", "1963:1970:1", "1964:1970:0", "1964:1970", ""})
            QVERIFY2(sweep(bad).empty(), bad);
    }

    // A word the registers were set to by hand may lie outside the band: it is said to, and has
    // no frequency.
    void aWordOutsideTheBandIsSaidToBeAndHasNoFrequency_data()
    {
        QTest::addColumn<int>("band");
        QTest::addColumn<int>("pll");
        QTest::addColumn<QString>("text");
        QTest::newRow("FM start") << int(Band::FM) << 2248 << "FM 101.70 MHz, PLL 2248";
        // The band reaches below the 66.44 MHz that choosing UKV sets: 65.00 is 144 steps lower,
        // 7714 - 144 = 7570.
        QTest::newRow("UKV bottom") << int(Band::UKV) << 7570 << "UKV 65.00 MHz, PLL 7570";
        QTest::newRow("UKV top") << int(Band::UKV) << 8470 << "UKV 74.00 MHz, PLL 8470";
        // UKV's start word 7714 is 1E22 in hex, R3 holding 1E and R4 holding 22. With R3 at 00 the
        // word left is 0022, which is 34.
        QTest::newRow("UKV, R3 cleared") << int(Band::UKV) << 34 << "UKV outside the band, PLL 34";
        QTest::newRow("UKV above") << int(Band::UKV) << 8471 << "UKV outside the band, PLL 8471";
        QTest::newRow("LW below") << int(Band::LW) << 10849 << "LW outside the band, PLL 10849";
        // A word valid in one band is judged by the band it is shown with, so FM's 2248 has no
        // frequency on MW.
        QTest::newRow("MW, FM's word") << int(Band::MW) << 2248 << "MW outside the band, PLL 2248";
        QTest::newRow("FM, the top word")
            << int(Band::FM) << 65535 << "FM outside the band, PLL 65535";
    }
    void aWordOutsideTheBandIsSaidToBeAndHasNoFrequency()
    {
        QFETCH(int, band);
        QFETCH(int, pll);
        QFETCH(QString, text);
        QCOMPARE(send::tuningText(Band(band), std::uint16_t(pll)), text);
        // A minimal report: the band and the word are what this test varies, and the fields it
        // doesn't look at stay empty.
        const send::FrameReport report{{0x01, 0x22}, Band(band), std::uint16_t(pll), {}, {}, 0,
                                       {},           {}};
        // Derived from the expected text, so that a row states its verdict once and the text and
        // both JSON forms are held to the same one.
        const bool inBand = !text.contains(QStringLiteral("outside"));
        // The sent frame and the check of a frame describe the tuning in separate objects; both
        // must use the same keys and values for it.
        for (const QJsonObject &object :
             {send::frameJson(report), send::checkJson(report, send::kStartRegisters, {})}) {
            QCOMPARE(object.value(u"pll").toInt(), pll);
            QCOMPARE(object.value(u"in_band").toBool(), inBand);
            // Cuts the frequency out of the expected text: words 1 to 2 of "FM 101.70 MHz, PLL
            // 2248" are "101.70 MHz,", less the comma. Outside the band the key must be there with
            // null, since a missing key would read as undefined, which is not equal to null.
            QCOMPARE(object.value(u"frequency"),
                     inBand ? QJsonValue(text.section(u' ', 1, 2).chopped(1)) : QJsonValue());
        }
    }

    void aBandIsNamedInLatinOrCyrillicInEitherCase()
    {
        // The Cyrillic names are UTF-8 in this source, so they need fromUtf8 below; reading them
        // as Latin-1 would give other letters.
        for (const auto &[text, band] : {std::pair{"fm", Band::FM},
                                         {"LW", Band::LW},
                                         {"ukv", Band::UKV},
                                         {"СВ", Band::MW},
                                         {"ДВ", Band::LW},
                                         {"УКВ", Band::UKV},
                                         {"фм", Band::FM}}) {
            const auto parsed = send::parseBand(QString::fromUtf8(text));
            QVERIFY2(std::holds_alternative<Band>(parsed), text);
            QCOMPARE(std::get<Band>(parsed), band);
        }
        // Refusal is an InputError and not some default band.
        QVERIFY(std::holds_alternative<send::InputError>(send::parseBand(QStringLiteral("am"))));
    }

    void anImageGivesItsRegistersOrNamesItsFirstBadLine_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("values"); // R1..R10 as hex, "--" where the image has none
        QTest::addColumn<QString>("error");
        // Packs the lenient side of the format into one image: a comment line and a trailing
        // comment, a blank line, CR LF beside LF, blanks around the equals sign, a tab, and small
        // letters. 1ff keeps its low byte, FF. Registers not named stay absent rather than
        // becoming 00.
        QTest::newRow("comments, blanks, CR LF, either case")
            << QByteArray("# bench set-up\r\n\r\n  R1 = c2  # first\r\nr10=0C\n\tR7=1ff\n")
            << QStringLiteral("C2 -- -- -- -- -- FF -- -- 0C") << QString();
        // An image without registers is valid and changes nothing; it isn't an error.
        QTest::newRow("empty file")
            << QByteArray() << QStringLiteral("-- -- -- -- -- -- -- -- -- --") << QString();
        QTest::newRow("register 11")
            << QByteArray("R1=00\nR11=00\n") << QString()
            << QStringLiteral("bench.img:2: expected Rn=HH with a register R1..R10, not 'R11'");
        // Blank lines count, so the number in the message is the one an editor shows: 3 here. The
        // message puts a $ before the value as it was written.
        QTest::newRow("window's conversion error")
            << QByteArray("R1=00\n\nR3=4X\n") << QString()
            << QStringLiteral("bench.img:3: '$4X' is not a valid integer value");
        QTest::newRow("empty value")
            << QByteArray("R2=\n") << QString()
            << QStringLiteral("bench.img:1: '$' is not a valid integer value");
        // Blanks are dropped around a value but not within it: "4 B" is neither joined to 4B nor
        // cut to 4.
        QTest::newRow("blank inside the value")
            << QByteArray("R2=4 B\n") << QString()
            << QStringLiteral("bench.img:1: '$4 B' is not a valid integer value");
        QTest::newRow("no equals sign")
            << QByteArray("R1 4B\n") << QString()
            << QStringLiteral("bench.img:1: expected Rn=HH, not 'R1 4B'");
        QTest::newRow("given twice")
            << QByteArray("R2=00\n# again\nr2=01\n") << QString()
            << QStringLiteral("bench.img:3: R2 is given again (first on line 1)");
        // One bad line spoils the whole image: the result is the error alone, and the three good
        // registers before it are not handed out.
        QTest::newRow("bad line after good ones")
            << QByteArray("R1=11\nR2=22\nR3=33\nX\n") << QString()
            << QStringLiteral("bench.img:4: expected Rn=HH, not 'X'");
    }
    void anImageGivesItsRegistersOrNamesItsFirstBadLine()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, values);
        QFETCH(QString, error);
        const auto parsed = send::parseImage(text, QStringLiteral("bench.img"));
        // The error column decides which alternative is expected; for a bad image the values
        // column is empty and must not be compared.
        if (!error.isEmpty()) {
            QVERIFY(std::holds_alternative<send::ImageError>(parsed));
            QCOMPARE(std::get<send::ImageError>(parsed).message, error);
            return;
        }
        QVERIFY(std::holds_alternative<send::RegisterValues>(parsed));
        QStringList shown;
        // Writes two hex digits per register and "--" for an absent one, so that a register given
        // as 00 and one not given look different in the comparison.
        for (const auto &value : std::get<send::RegisterValues>(parsed))
            shown << (value ? QStringLiteral("%1").arg(*value, 2, 16, QChar(u'0')).toUpper()
                            : QStringLiteral("--"));
        QCOMPARE(shown.join(u' '), values);
    }

    // A round trip: what formatImage writes, parseImage must read back as the same registers, with
    // the unticked ones absent.
    void aFormattedImageReadsBackAsTheTickedRegisters()
    {
        const send::Registers values = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x0C, 0xC0, 0x5A, 0xA5, 0x10};
        registers::SendMask ticked{};
        // Index 0 is R1, so this ticks R1, R3, R4 and R10. R1 is ticked with the value 00 on
        // purpose: it must be written out and not be taken for a register left out.
        ticked[0] = ticked[2] = ticked[3] = ticked[9] = true;
        const QByteArray image = send::formatImage(values, ticked, QStringLiteral("heading"));
        // The heading becomes a comment line, which is why the image can still be read back.
        QCOMPARE(image, QByteArray("# heading\nR1=00\nR3=7F\nR4=80\nR10=10\n"));
        const auto parsed = send::parseImage(image, QStringLiteral("x"));
        QVERIFY(std::holds_alternative<send::RegisterValues>(parsed));
        const auto &back = std::get<send::RegisterValues>(parsed);
        // Compares optionals, not bytes: an unticked register has to come back empty, and 00 in
        // its place would fail.
        for (int row = 0; row < registers::kRegisterCount; ++row)
            QCOMPARE(back[row], ticked[row] ? std::optional<std::uint8_t>(values[row])
                                            : std::optional<std::uint8_t>());
    }

    void onlyTakesRegistersOneToTenByNumberAndRange()
    {
        // Draws the mask as ten characters, R1 at the left, so a failed comparison shows at once
        // which register is wrong.
        auto mask = [](const char *text) -> QString {
            const auto parsed = send::parseOnly(QLatin1String(text));
            if (!std::holds_alternative<registers::SendMask>(parsed))
                return QStringLiteral("error");
            QString bits;
            for (bool b : std::get<registers::SendMask>(parsed))
                bits += b ? u'1' : u'.';
            return bits;
        };
        QCOMPARE(mask("1,3-5"), QStringLiteral("1.111....."));
        QCOMPARE(mask("10"), QStringLiteral(".........1"));
        QCOMPARE(mask("1-10"), QStringLiteral("1111111111"));
        // Repeated and overlapping entries add up to one selection: 4, 4 and 3-4 tick R3 and R4
        // and are no error.
        QCOMPARE(mask("4,4,3-4"), QStringLiteral("..11......"));
        // Ranges must rise, unlike a sweep, which may run downwards. Registers are plain numbers
        // here, without the R that --set and images use.
        for (const char *bad : {"0", "11", "5-3", "1,,2", "", "R1", "1-"})
            QCOMPARE(mask(bad), QStringLiteral("error"));
    }

    void theOptionsChangeTheStartValuesInTheirOrder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("frame");
        // A frame is the number of registers followed by their values in ascending order: 0A for
        // ten, then R1 = C2, R2 = 80 and so on. R3 and R4 carry the PLL word, high byte first:
        // 08C8 is 2248, or 101.70 MHz.
        QTest::newRow("start values")
            << QStringList() << QByteArray::fromHex("0AC28008C8406F404BA280");
        // Choosing the band sets more than the word: R3 and R4 become 1E22, which is 7714, and R5,
        // R6 and R10 change as well.
        QTest::newRow("UKV at its start")
            << QStringList{QStringLiteral("--band"), QStringLiteral("ukv")}
            << QByteArray::fromHex("0AC2801E225807404BA2C1");
        // The same word as the start values, yet R6 becomes 2F instead of 6F and R10 becomes C1
        // instead of 80. Leaving --band out and giving --band fm are thus not the same.
        QTest::newRow("FM's presets") // the band button's R6, not the start-up field's
            << QStringList{QStringLiteral("--band"), QStringLiteral("fm")}
            << QByteArray::fromHex("0AC28008C8402F404BA2C1");
        // With two registers picked the count is 02, and 2A62 is LW's start word 10850.
        QTest::newRow("LW, R3 and R4 only")
            << QStringList{QStringLiteral("--band"), QStringLiteral("lw"), QStringLiteral("--only"),
                           QStringLiteral("3,4")}
            << QByteArray::fromHex("022A62");
        QTest::newRow("FM top by frequency")
            << QStringList{QStringLiteral("--freq"), QStringLiteral("108.00"),
                           QStringLiteral("--only"), QStringLiteral("3-4")}
            << QByteArray::fromHex("020946");
        // Band, then word, then image, then --set in their order, then the registers picked.
        QTest::newRow("order of the changes")
            << QStringList{QStringLiteral("--set"),   QStringLiteral("R6=22"),
                           QStringLiteral("--image"), QStringLiteral("img"),
                           QStringLiteral("--pll"),   QStringLiteral("7800"),
                           QStringLiteral("--band"),  QStringLiteral("ukv"),
                           QStringLiteral("--set"),   QStringLiteral("R1=1ff"),
                           QStringLiteral("--only"),  QStringLiteral("1,3,4,6")}
            << QByteArray::fromHex("04FFAA7822");
    }
    void theOptionsChangeTheStartValuesInTheirOrder()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, frame);
        // Stands in for reading the file, so no file is needed. It answers with the same image for
        // whatever name is asked; the QString alternative of the result is for a failed read.
        const auto image = [](const QString &) -> std::variant<QByteArray, QString> {
            return QByteArray("R3=AA\nR6=11\n");
        };
        // Adds the port that the command line insists on; the plan itself opens nothing.
        const auto plan =
            send::makePlan(optionsFrom(arguments + QStringList{QStringLiteral("p")}), image);
        QVERIFY(std::holds_alternative<send::Plan>(plan));
        const send::Plan &p = std::get<send::Plan>(plan);
        QCOMPARE(p.frames.size(), std::size_t(1));
        // The plan keeps full register values for each frame and one mask for them all; the bytes
        // for the wire come from joining the two.
        QCOMPARE(bytesOf(registers::Frame(p.frames[0].values, p.ticked).bytes()), frame);
    }

    void sweepFramesCarryTheirWords()
    {
        // A sweep writes its word into R3 and R4 of each frame after the other changes, so --set
        // R4=00 doesn't survive: 1964 is 07AC and 1966 is 07AE, while R2 keeps its start value 80.
        const auto plan = send::makePlan(
            optionsFrom({QStringLiteral("--sweep"), QStringLiteral("1964:1966:2"),
                         QStringLiteral("--set"), QStringLiteral("R4=00"), QStringLiteral("--only"),
                         QStringLiteral("2-4"), QStringLiteral("p")}));
        const send::Plan &p = std::get<send::Plan>(plan);
        QCOMPARE(p.frames.size(), std::size_t(2));
        QCOMPARE(bytesOf(registers::Frame(p.frames[0].values, p.ticked).bytes()),
                 QByteArray::fromHex("038007AC"));
        QCOMPARE(bytesOf(registers::Frame(p.frames[1].values, p.ticked).bytes()),
                 QByteArray::fromHex("038007AE"));
    }

    // These command lines parse, since the parser takes the values as text; they fail when
    // makePlan interprets them. The message repeats the option and its value so that the user
    // finds the culprit among several.
    void badInputNamesItsOption_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        auto row = [](const char *name, QStringList arguments, const char *error) {
            QTest::newRow(name) << arguments << QString::fromUtf8(error);
        };
        row("set", {"--set", "R7=4X", "p"}, "--set R7=4X: '$4X' is not a valid integer value");
        row("set register", {"--set", "R0=00", "p"}, "--set R0=00: expected Rn=HH");
        row("set without value", {"--set", "R7", "p"}, "--set R7: expected Rn=HH");
        // The frequency is judged by the band on the same command line: 101.70 would be valid on
        // FM.
        row("freq of the band given", {"--band", "lw", "--freq", "101.70", "p"},
            "--freq 101.70: LW spans 150..285 kHz");
        row("only", {"--only", "0-3", "p"}, "--only 0-3: expected registers 1..10");
        row("band", {"--band", "am", "p"}, "--band am: expected lw, mw, ukv or fm");
        row("expect-hex", {"--expect-hex", "4F4", "p"}, "--expect-hex 4F4: expected pairs");
        // The pattern is compiled while planning, so a broken one is reported before anything is
        // sent. Offset 5 is the end of "OK (1", where the parenthesis is missed.
        row("expect-regex", {"--expect-regex", "OK (1", "p"},
            "--expect-regex OK (1: missing closing parenthesis at offset 5");
        // 7570 is a UKV word, but without --band the band is FM, and its range is the one that
        // applies.
        row("sweep outside the band", {"--sweep", "7570:7600:1", "p"},
            "--sweep 7570:7600:1: FM takes PLL words 1964..2374");
    }
    void badInputNamesItsOption()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const auto plan = send::makePlan(optionsFrom(arguments), [](const QString &) {
            return std::variant<QByteArray, QString>(QByteArray());
        });
        QVERIFY(std::holds_alternative<send::PlanError>(plan));
        // Just the beginning is compared, so a row may stop once the option and the reason are
        // clear.
        QVERIFY2(std::get<send::PlanError>(plan).message.startsWith(error),
                 qPrintable(std::get<send::PlanError>(plan).message));
    }

    // The port's failures in this program's words, without the port's name (the line around
    // them names it once).
    void eachPortFailureIsWordedInEnglishWithoutThePort_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("setting");
        QTest::addColumn<QString>("text");
        using Kind = serial::LinkFailure::Kind;
        using Setting = serial::LinkFailure::Setting;
        // A setting has to be given for every kind; for those that concern no setting, such as the
        // time-out, Speed is a mere filler.
        auto row = [](const char *name, Kind kind, Setting setting, const char *text) {
            QTest::newRow(name) << int(kind) << int(setting) << QString::fromUtf8(text);
        };
        row("speed not taken", Kind::SettingNotTaken, Setting::Speed,
            "the device did not take the setting speed 57600 bit/s");
        row("parity not taken", Kind::SettingNotTaken, Setting::Parity,
            "the device did not take the setting parity even");
        row("stop bits not taken", Kind::SettingNotTaken, Setting::StopBits,
            "the device did not take the setting stop bits 2");
        row("flow not taken", Kind::SettingNotTaken, Setting::FlowControl,
            "the device did not take the setting flow control hardware");
        row("setting refused by a server", Kind::SettingRefused, Setting::DataBits,
            "the server refused the setting data bits 7");
        row("malformed name", Kind::MalformedName, Setting::Speed,
            "a port across the network is named rfc2217://HOST:PORT or socket://HOST:PORT (over "
            "TLS rfc2217+tls:// or socket+tls://)");
        row("time-out", Kind::Timeout, Setting::Speed, "Timeout");
    }
    void eachPortFailureIsWordedInEnglishWithoutThePort()
    {
        QFETCH(int, kind);
        QFETCH(int, setting);
        QFETCH(QString, text);
        serial::LinkFailure failure;
        failure.kind = serial::LinkFailure::Kind(kind);
        failure.port = QStringLiteral("ttyUSB0");
        failure.setting = serial::LinkFailure::Setting(setting);
        // All five settings are filled with distinct values, so a message that picks the wrong one
        // shows: Setting::Parity must yield "parity even" and not, say, "stop bits 2".
        failure.asked = {57600, QSerialPort::Data7, QSerialPort::EvenParity, QSerialPort::TwoStop,
                         QSerialPort::HardwareControl};
        QCOMPARE(send::portMessage(failure), text);
    }
    // Two kinds worded alike would read as one failure.
    void noTwoPortFailuresReadAlike()
    {
        // Going through the enum's meta data takes in a kind added later without a change here; it
        // fails until portMessage has a wording of its own for it.
        const QMetaEnum kinds = QMetaEnum::fromType<serial::LinkFailure::Kind>();
        QSet<QString> texts;
        for (int i = 0; i < kinds.keyCount(); ++i) {
            serial::LinkFailure failure;
            failure.kind = serial::LinkFailure::Kind(kinds.value(i));
            // Detail and error code are filled in so that a kind worded from either has something
            // to show and doesn't come out empty.
            failure.detail = QString::fromLatin1(kinds.key(i));
            failure.errorCode = EIO;
            const QString text = send::portMessage(failure);
            QVERIFY2(!text.isEmpty(), kinds.key(i));
            // The set holds the texts of the kinds before this one, so the key printed on failure
            // is the later of the two that read alike.
            QVERIFY2(!texts.contains(text), kinds.key(i));
            texts.insert(text);
        }
    }
    void systemFailuresAreTheCLibrarysEnglishWords()
    {
        QCOMPARE(send::portMessage(serial::EComError::system(ENOENT).failure()),
                 QStringLiteral("No such file or directory"));
        QCOMPARE(send::portMessage(serial::EComError::system(EBUSY).failure()),
                 QStringLiteral("Device or resource busy"));
    }

    // These are refused by parseCommandLine itself: malformed numbers, and options that contradict
    // each other. Values that depend on the band or need interpreting are left to makePlan.
    void aCommandLineThatCannotRunIsAUsageError_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        auto row = [](const char *name, QStringList arguments, const char *error) {
            QTest::newRow(name) << arguments << QString::fromUtf8(error);
        };
        row("no port", {}, "no PORT given");
        row("a port twice", {"a", "b", "a"}, "PORT a is given twice");
        // Ports are compared by the device they lead to, not by their spelling: a bare name is
        // looked up under /dev, so "null" and /dev/null are one.
        row("a device under two names", {"/dev/null", "b", "null"},
            "PORT /dev/null and PORT null are one device (/dev/null)");
        row("timestamps json", {"--timestamps", "--json", "p"}, "--timestamps and --json");
        row("log without a name", {"--log", "", "p"}, "--log \"\": expected a file's name");
        row("reconnect's unit", {"--reconnect", "5min", "p"}, "--reconnect 5min: expected a time");
        row("unknown option", {"--baud", "9600", "p"}, "Unknown option 'baud'.");
        row("pll and freq", {"--pll", "2248", "--freq", "101.70", "p"}, "--pll and --freq");
        row("sweep and pll", {"--sweep", "1964:1970:1", "--pll", "2248", "p"}, "--sweep sets");
        row("expect without waiting", {"--expect", "OK", "--timeout", "0", "p"}, "--expect needs");
        row("two expectations", {"--expect", "OK", "--expect-hex", "4F4B", "p"},
            "--expect, --expect-hex and --expect-regex: give one");
        row("text and pattern", {"--expect-regex", "OK.*", "--expect", "OK", "p"},
            "--expect, --expect-hex and --expect-regex: give one");
        row("pattern without waiting", {"--expect-regex", "OK.*", "--timeout", "0", "p"},
            "--expect needs");
        row("quiet json", {"-q", "--json", "p"}, "--quiet and --json");
        // -1 is taken as the value of --timeout and refused as a time, not mistaken for another
        // option.
        row("negative timeout", {"--timeout", "-1", "p"}, "--timeout -1: expected a time");
        row("delay not a number", {"--delay", "1e2", "p"}, "--delay 1e2: expected a time");
        // The one row here that spells out the time message to its end; the others stop after the
        // first words.
        row("wait-port's unit", {"--wait-port", "1min", "p"},
            "--wait-port 1min: expected a time of 0..3600 s such as 500ms or 2s (a bare number "
            "counts seconds), in whole milliseconds");
        row("speed 0", {"--speed", "0", "p"}, "--speed 0: expected a rate");
        row("data 9", {"--data", "9", "p"}, "--data 9: expected 5, 6, 7 or 8");
        row("parity", {"--parity", "n", "p"}, "--parity n: expected none");
        row("stop 1.5", {"--stop", "1.5", "p"}, "--stop 1.5: expected 1 or 2");
        row("flow", {"--flow", "xon", "p"}, "--flow xon: expected none");
    }
    void aCommandLineThatCannotRunIsAUsageError()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const send::CommandLine parsed = send::parseCommandLine(arguments);
        QVERIFY(std::holds_alternative<send::UsageError>(parsed));
        QVERIFY2(std::get<send::UsageError>(parsed).message.startsWith(error),
                 qPrintable(std::get<send::UsageError>(parsed).message));
    }

    // Many ports end with the worst of their statuses: a signal's, then 1, 2, 3, 4, 5, then 0.
    void worstOfManyPorts()
    {
        // Severity isn't numeric order: among 1 to 5 the smaller number is the worse, so 5, 4, 0
        // gives 4, while 0 yields to everything and a code such as 130 beats even 1. The signal
        // codes stand both last and first to show that the order of the ports doesn't matter.
        const struct
        {
            std::vector<int> codes;
            int worst;
        } cases[] = {
            {{0, 0}, 0},        {{0, 5}, 5},
            {{5, 4, 0}, 4},     {{4, 3}, 3},
            {{3, 2, 5}, 2},     {{2, 1}, 1},
            {{0, 2, 130}, 130}, {{130, 1}, 130},
            {{5, 141, 0}, 141}, {{0, 0, 0, 0, 0, 0, 0, 3}, 3},
        };
        for (const auto &c : cases) {
            // Starts from 0, the mildest status, so the first failure replaces it; the fold then
            // needs just the worst so far and the next code.
            int worst = 0;
            for (int code : c.codes)
                worst = send::worstExitCode(worst, code);
            QCOMPARE(worst, c.worst);
        }
    }

    // A time option takes its unit; a bare number keeps the option's own.
    void aTimeTakesItsUnitOrABareNumberTheOptionsOwn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("unitMs"); // of a bare number
        QTest::addColumn<int>("ms");     // -1: refused
        // The row's name includes the bare number's unit, because the same text appears with
        // different units and the names should tell them apart.
        auto row = [](const char *text, int unitMs, int ms) {
            QTest::newRow(qPrintable(QStringLiteral("%1 (bare: %2 ms)").arg(text).arg(unitMs)))
                << QString::fromUtf8(text) << unitMs << ms;
        };
        row("250", 1, 250);
        row("250", 1000, 250'000);
        // A unit in the text overrides the option's own: 500ms stays 500 although a bare 500 would
        // count seconds here.
        row("500ms", 1000, 500);
        row("2s", 1, 2000);
        row("1.5s", 1, 1500);
        row("0.001s", 1, 1);
        row("1.5", 1000, 1500);
        row("0", 1000, 0);
        // The limit itself is still accepted: 3600 s is exactly the 3,600,000 ms passed as the
        // maximum.
        row("3600s", 1, 3'600'000);
        row("3600.001s", 1, -1); // above an hour
        // A fraction is fine as long as the result is whole: 1.5 in seconds is 1500 ms, but 1.5 in
        // milliseconds is refused, not rounded.
        row("1.5", 1, -1);       // no whole number of milliseconds
        row("0.0001s", 1, -1);
        // No sign, no blanks, no capital unit, no exponent, and a digit is required before the
        // point.
        for (const char *bad : {"", "ms", "-1", "+5", " 5", "5 ms", "5S", "5min", "1e3", ".5s"})
            row(bad, 1, -1);
    }
    void aTimeTakesItsUnitOrABareNumberTheOptionsOwn()
    {
        QFETCH(QString, text);
        QFETCH(int, unitMs);
        QFETCH(int, ms);
        QCOMPARE(send::parseTime(text, unitMs, 3'600'000),
                 ms < 0 ? std::nullopt : std::optional(ms));
    }

    void theLineOptionsSetThePortAndTheRestKeepTheirDefaults()
    {
        // With just a port given, the remaining fields show their defaults, which the following
        // comparisons pin down.
        const send::Options defaults = optionsFrom({QStringLiteral("ttyUSB0")});
        QCOMPARE(defaults.ports, QStringList{QStringLiteral("ttyUSB0")});
        QCOMPARE(defaults.line, serial::PortSettings());
        QCOMPARE(defaults.timeoutMs, 1000);
        QCOMPARE(defaults.delayMs, 100);
        const send::Options o = optionsFrom(
            {QStringLiteral("--speed"), QStringLiteral("115200"), QStringLiteral("--data"),
             QStringLiteral("7"), QStringLiteral("--parity"), QStringLiteral("even"),
             QStringLiteral("--stop"), QStringLiteral("2"), QStringLiteral("--flow"),
             QStringLiteral("hardware"), QStringLiteral("--image"), QStringLiteral("-"),
             QStringLiteral("/dev/ttyS0")});
        QCOMPARE(o.line.baudRate, 115200);
        QCOMPARE(o.line.dataBits, QSerialPort::Data7);
        QCOMPARE(o.line.parity, QSerialPort::EvenParity);
        QCOMPARE(o.line.stopBits, QSerialPort::TwoStop);
        QCOMPARE(o.line.flowControl, QSerialPort::HardwareControl);
        QCOMPARE(o.image, std::optional<QString>(QStringLiteral("-")));
        QCOMPARE(o.ports, QStringList{QStringLiteral("/dev/ttyS0")});
        // Other serial tools' names for the speed.
        for (const char *name : {"-b", "--baudrate"})
            QCOMPARE(optionsFrom({QLatin1String(name), QStringLiteral("57600"), "p"}).line.baudRate,
                     57600);
        QCOMPARE(optionsFrom({"-b57600", "p"}).line.baudRate, 57600); // the value attached
        // A single dash before a long name still means the long option: this is --band am, not -b
        // with the value "and". The word "am" is stored unchecked here, since the band is
        // interpreted later.
        QCOMPARE(optionsFrom({"-band", "am", "p"}).band, std::optional<QString>("am"));
        // After "--" everything is a port, even a text that looks like an option.
        QCOMPARE(optionsFrom({"--", "-b57600"}).ports, QStringList{"-b57600"});
        // The bare 2 counts seconds for --wait-port, hence 2000 ms.
        QCOMPARE(optionsFrom({"--wait-port", "2", "--timeout", "2s", "p"}).waitPortMs,
                 std::optional(2000));
        QCOMPARE(optionsFrom({"--timeout", "2s", "p"}).timeoutMs, 2000);
        // Options may stand between ports, whose order is kept; the bare 3 of --reconnect counts
        // seconds.
        const send::Options many = optionsFrom({"a", "--reconnect", "3", "", "rfc2217://h:1", "b"});
        QCOMPARE(many.ports, (QStringList{"a", "rfc2217://h:1", "b"})); // "" names none
        QCOMPARE(many.reconnectMs, std::optional(3000));
    }

    void repliesAsTheLogShowsThem_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hex");
        // The text form drops one closing CR LF; the hex form shows every byte, the line end
        // included.
        QTest::newRow("ok") << QByteArray("OK 10\r\n") << QStringLiteral("OK 10")
                            << QStringLiteral("4F 4B 20 31 30 0D 0A");
        // A CR without LF is no line end, so it stays visible as its control picture U+240D.
        QTest::newRow("bare CR") << QByteArray("AB\r") << QStringLiteral("AB\u240D")
                                 << QStringLiteral("41 42 0D");
        // The length 3 is needed: without it the array would end at the NUL and hold just "A".
        QTest::newRow("NUL inside")
            << QByteArray("A\0B", 3) << QStringLiteral("A\u2400B") << QStringLiteral("41 00 42");
        QTest::newRow("CR LF inside")
            << QByteArray("A\r\nB") << QStringLiteral("A\nB") << QStringLiteral("41 0D 0A 42");
        // Replies are decoded as Windows-1251, where C0 and E0 are the Cyrillic letters А and а.
        QTest::newRow("Windows-1251")
            << QByteArray("\xC0\xE0") << QStringLiteral("Аа") << QStringLiteral("C0 E0");
    }
    void repliesAsTheLogShowsThem()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, text);
        QFETCH(QString, hex);
        QCOMPARE(send::replyLine(reply, false), text);
        QCOMPARE(send::replyLine(reply, true), hex);
    }

    void anExpectationMatchesTheWholeReplyWithOrWithoutItsCrLf()
    {
        using send::Expectation;
        auto text = [](const char *t) {
            return Expectation{Expectation::Kind::Text, QString::fromUtf8(t), {}, {}};
        };
        // Dereferences the optional unchecked, so it may be given valid hex only; bad hex is
        // tested separately below.
        auto bytes = [](const char *hex) {
            return Expectation{
                Expectation::Kind::Bytes, {}, *send::parseHexBytes(QLatin1String(hex)), {}};
        };
        // Builds the expectation by way of the command line and the plan, so the pattern tested is
        // the one a run of the program would use.
        auto pattern = [](const char *p) {
            const auto plan = send::makePlan(
                optionsFrom({QStringLiteral("--expect-regex"), QString::fromUtf8(p), "p"}));
            return *std::get<send::Plan>(plan).expect;
        };
        const QByteArray ok("OK 10\r\n");
        QVERIFY(send::matches(text("OK 10"), ok));
        QVERIFY(send::matches(text("OK 10\r\n"), ok));
        QVERIFY(!send::matches(text("OK 1"), ok));
        QVERIFY(!send::matches(text("OK 10\n\n"), ok));
        // A lone CR isn't the line end that may be left out, so the reply is "OK 10" plus one more
        // character.
        QVERIFY(!send::matches(text("OK 10"), QByteArray("OK 10\r")));
        QVERIFY(send::matches(text("Аа"), QByteArray("\xC0\xE0")));
        // Blanks between pairs are optional and may be mixed, and either case of letter is taken.
        QVERIFY(send::matches(bytes("4F4B20 31 30 0d0a"), ok));
        // Bytes are compared with the raw reply, so unlike a text they must include its CR LF.
        QVERIFY(!send::matches(bytes("4F 4B"), ok));
        // A blank may separate pairs but not split one, and the empty string is refused rather
        // than taken as expecting an empty reply.
        for (const char *bad : {"4F4", "4 F", "4G", "", "0x4F"})
            QVERIFY2(!send::parseHexBytes(QLatin1String(bad)), bad);

        // A pattern matches the whole text as printed, or not at all.
        QVERIFY(send::matches(pattern("OK [0-9]+"), ok));
        QVERIFY(send::matches(pattern("OK 1|X"), QByteArray("X\r\n")));
        // The whole alternation is anchored, not its outer ends: read as "starts with OK 1, or
        // ends with X", the pattern would wrongly accept "OK 10".
        QVERIFY(!send::matches(pattern("OK 1|X"), ok));
        QVERIFY(!send::matches(pattern("OK"), ok));
        QVERIFY(send::matches(pattern(".*1.*"), ok));
        // The pattern sees the decoded text, in which an inner CR LF is a single newline, so \n is
        // enough to match it.
        QVERIFY(send::matches(pattern("A\\nB"), QByteArray("A\r\nB")));
        QVERIFY(send::matches(pattern("Аа"), QByteArray("\xC0\xE0")));
    }
};

// Provides main without creating an application object, which suits tests that need no event loop.
// The .moc file after it holds the meta-object code for Q_OBJECT, needed because the class is
// declared in a .cpp file.
QTEST_APPLESS_MAIN(SendCoreTest)
#include "send_core_test.moc"
