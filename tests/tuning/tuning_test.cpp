/*
 * Checks the tuning arithmetic and the fixed register values of the four bands against written-out
 * numbers. shownAt() gathers what the window displays for one PLL word, and the band table
 * compares it at the start and the top of each range, with the frequency alone at the bottom. The
 * tests after it pin the text formatting, the unsigned arithmetic, the start-up texts, the
 * captions and the presets. Several of them walk kAllBands with an index into a list of expected
 * values, so both must keep the same order.
 */
#include "registers/HexText.h"
#include "tuning/Tuning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <utility>
#include <vector>

using namespace tuning;

namespace tuning {
// Readable failures for the table rows below.
void PrintTo(Band band, std::ostream *os)
{
    *os << "band " << static_cast<int>(band);
}
// These printers stand in the namespace of their types because GoogleTest finds them by
// argument-dependent lookup. Rows count from 0 and registers from 1: {4, 0x93} prints as R5=93.
void PrintTo(const Preset &preset, std::ostream *os)
{
    *os << "R" << preset.row + 1 << "=" << registers::toHex2(preset.value);
}
} // namespace tuning

namespace {

// The expected lists in the caption and preset tests are indexed by position in this array, so a
// change of order here has to be made there too.
constexpr std::array kAllBands = {Band::LW, Band::MW, Band::UKV, Band::FM};

// What the window shows at one slider position: Label3, Label4, Edit4 and Edit5.
struct Shown
{
    // The frequency and PLL texts, then the word's high and low byte as two hex digits each. The
    // defaulted comparison covers all four, so one wrong text fails the whole position.
    std::string frequency;
    std::string pll;
    std::string high;
    std::string low;
    friend bool operator==(const Shown &, const Shown &) = default;
    friend std::ostream &operator<<(std::ostream &os, const Shown &s)
    {
        return os << '"' << s.frequency << "\" \"" << s.pll << "\" " << s.high << ' ' << s.low;
    }
};

Shown shownAt(Band band, int position)
{
    // The slider position is the PLL word itself: 10850 is 0x2A62, shown as "2A" and "62".
    const auto pll = static_cast<std::uint16_t>(position);
    return {frequencyText(band, pll), pllText(pll), registers::toHex2(pllHigh(pll)),
            registers::toHex2(pllLow(pll))};
}

// A band's expected display; at the bottom of the range only the frequency text is given.
struct BandCase
{
    Band band;
    Shown atStart;
    Shown atTop;
    std::string atBottom;
};

void PrintTo(const BandCase &c, std::ostream *os)
{
    *os << "band " << static_cast<int>(c.band);
}

class BandReadout : public testing::TestWithParam<BandCase>
{
};

TEST_P(BandReadout, AtStartTopAndBottomOfTheRange)
{
    const BandCase &c = GetParam();
    const BandRow &row = bandRow(c.band);
    // Makes sure the lookup returned the row of the band asked for, before its limits are used.
    EXPECT_EQ(row.band, c.band);
    // For LW 10850 - 10700 gives 150 kHz. For FM 5 * 2248 - 1070 gives 10170 hundredths, shown as
    // 101.70.
    EXPECT_EQ(shownAt(c.band, row.start), c.atStart);
    EXPECT_EQ(shownAt(c.band, row.maximum), c.atTop);
    EXPECT_EQ(frequencyText(c.band, static_cast<std::uint16_t>(row.minimum)), c.atBottom);
}

// "кГц" and "МГц" are three characters (six bytes): right-aligned in four places they get one
// space of their own after the literal one.
INSTANTIATE_TEST_SUITE_P(AllBands,
                         BandReadout,
                         testing::Values(BandCase{Band::LW,
                                                  {"150  кГц", "PLL 10850", "2A", "62"},
                                                  {"285  кГц", "PLL 10985", "2A", "E9"},
                                                  "150  кГц"},
                                         BandCase{Band::MW,
                                                  {"525  кГц", "PLL 11225", "2B", "D9"},
                                                  {"1605  кГц", "PLL 12305", "30", "11"},
                                                  "525  кГц"},
                                         BandCase{Band::UKV,
                                                  {"66.44  МГц", "PLL 7714", "1E", "22"},
                                                  {"74.00  МГц", "PLL 8470", "21", "16"},
                                                  "65.00  МГц"},
                                         BandCase{Band::FM,
                                                  {"101.70  МГц", "PLL 2248", "08", "C8"},
                                                  {"108.00  МГц", "PLL 2374", "09", "46"},
                                                  "87.50  МГц"}),
                         [](const testing::TestParamInfo<BandCase> &info) {
                             // The band's number makes the name, because the printed form "band 0"
                             // has a space, which a test name may not contain.
                             return "Band" + std::to_string(static_cast<int>(info.param.band));
                         });

TEST(Readout, HundredthsKeepTheirLeadingZero)
{
    // 5 * 1975 - 1070 is 8805 hundredths, which must read 88.05 and not 88.5. For the other band
    // 7575 - 1070 is 6505.
    EXPECT_EQ(frequencyText(Band::FM, 1975), "88.05  МГц");
    EXPECT_EQ(frequencyText(Band::UKV, 7575), "65.05  МГц");
}

TEST(Readout, PllWordRightAlignedInFourPlacesNeverTruncated)
{
    // The 7 gets three spaces of padding after the literal one. Five digits do not fit in four
    // places and still print in full.
    EXPECT_EQ(pllText(7), "PLL    7");
    EXPECT_EQ(pllText(2248), "PLL 2248");
    EXPECT_EQ(pllText(65535), "PLL 65535");
}

TEST(Readout, FrequencyValueUsesTheWholeUnsignedWord)
{
    // The word is unsigned: 5 * 65535 does not wrap, the top bit is no sign.
    EXPECT_EQ(frequency(Band::FM, 65535), 5 * 65535 - 1070);
    // 0x8000 is 32768, so the result is 22068; read as a signed 16-bit word it would be negative.
    EXPECT_EQ(frequency(Band::LW, 0x8000), 0x8000 - 10700);
}

TEST(StartUp, ShowsFmAtItsStartMatchingTheInitialR3AndR4Texts)
{
    // An assertion, because the texts below are those of FM and mean nothing for another band.
    ASSERT_EQ(kStartBand, Band::FM);
    // Start-up leaves Edit4 and Edit5 at their initial "08" and "C8": they must hold the start
    // word.
    EXPECT_EQ(shownAt(kStartBand, bandRow(kStartBand).start),
              (Shown{"101.70  МГц", "PLL 2248", "08", "C8"}));
}

TEST(Bands, CaptionsAndUnits)
{
    const std::vector<std::pair<std::string_view, std::string_view>> expected = {
        {"ДВ", "кГц"}, {"СВ", "кГц"}, {"УКВ", "МГц"}, {"ФМ", "МГц"}};
    for (std::size_t i = 0; i < kAllBands.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(bandRow(kAllBands[i]).caption, expected[i].first);
        EXPECT_EQ(bandRow(kAllBands[i]).unit, expected[i].second);
    }
}

TEST(Presets, EachBandsFixedRegisterValues)
{
    // The first number is the row counted from 0, so {4, 0x93} is R5. The first two bands share
    // all their values; the last two differ from each other only in rows 4 and 5.
    const std::vector<std::vector<Preset>> expected = {
        {{4, 0x93}, {7, 0x40}, {8, 0xA0}, {9, 0x16}},
        {{4, 0x93}, {7, 0x40}, {8, 0xA0}, {9, 0x16}},
        {{4, 0x58}, {5, 0x07}, {7, 0x4B}, {8, 0xA2}, {9, 0xC1}},
        {{4, 0x40}, {5, 0x2F}, {7, 0x4B}, {8, 0xA2}, {9, 0xC1}},
    };
    for (std::size_t i = 0; i < kAllBands.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const auto span = presets(kAllBands[i]);
        // The span is copied into a vector, which has the comparison that a span lacks. Order
        // counts as well as content.
        EXPECT_EQ(std::vector<Preset>(span.begin(), span.end()), expected[i]);
    }
}

// Rows 0, 1 and 6 are R1, R2 and R7. The PLL rows must stay out because their values come from the
// tuned word, and a preset there would compete with it.
TEST(Presets, NeverTouchR1R2R7NorThePllRegisters)
{
    for (Band band : kAllBands) {
        SCOPED_TRACE(static_cast<int>(band));
        for (const Preset &preset : presets(band)) {
            EXPECT_NE(preset.row, 0);
            EXPECT_NE(preset.row, 1);
            EXPECT_NE(preset.row, kPllHighRow);
            EXPECT_NE(preset.row, kPllLowRow);
            EXPECT_NE(preset.row, 6);
        }
    }
}

} // namespace
