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
                             return std::string(std::array{
                                 "LW", "MW", "UKV", "FM"}[static_cast<int>(info.param.band) - 1]);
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

// Worked out by hand from each band's formula (LW and MW: P - 10700 kHz; UKV: P - 1070, FM:
// 5 P - 1070, in 10 kHz): the band's ends, and words whose top bit is set, which read as unsigned.
TEST(Readout, FrequencyValueIsTheBandsFormulaOfTheUnsignedWord)
{
    struct Row
    {
        Band band;
        std::uint16_t pll;
        std::int32_t value;
    };
    const Row rows[] = {
        {Band::LW, 10850, 150},     {Band::LW, 10985, 285},  {Band::LW, 0x8000, 22068},
        {Band::LW, 0, -10700},      {Band::MW, 11225, 525},  {Band::MW, 12305, 1605},
        {Band::UKV, 7570, 6500},    {Band::UKV, 8470, 7400}, {Band::UKV, 65535, 64465},
        {Band::FM, 1964, 8750},     {Band::FM, 2374, 10800}, {Band::FM, 65535, 326605},
        {Band::FM, 0x8000, 162770},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(static_cast<int>(row.band)) + ", PLL " +
                     std::to_string(row.pll));
        EXPECT_EQ(frequency(row.band, row.pll), row.value);
    }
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

// Each band's button caption, its read-out's unit and what one slider step is worth there:
// 1 kHz on LW and MW, 10 kHz on UKV, 50 kHz on FM.
TEST(Bands, EachBandHasItsCaptionUnitAndStep)
{
    struct Row
    {
        Band band;
        std::string_view caption;
        std::string_view unit;
        std::string oneStepUp; // the read-out one word above the band's start
    };
    const Row rows[] = {
        {Band::LW, "ДВ", "кГц", "151  кГц"},
        {Band::MW, "СВ", "кГц", "526  кГц"},
        {Band::UKV, "УКВ", "МГц", "66.45  МГц"},
        {Band::FM, "ФМ", "МГц", "101.75  МГц"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(static_cast<int>(row.band));
        const BandRow &band = bandRow(row.band);
        EXPECT_EQ(band.caption, row.caption);
        EXPECT_EQ(band.unit, row.unit);
        EXPECT_EQ(frequencyText(row.band, static_cast<std::uint16_t>(band.start + 1)),
                  row.oneStepUp);
    }
}

// Each band's fixed register values, by register name; LW and MW leave R6 as it is.
TEST(Presets, EachBandWritesItsFixedRegisterValues)
{
    const std::pair<Band, std::string> expected[] = {
        {Band::LW, "R5=93 R8=40 R9=A0 R10=16"},
        {Band::MW, "R5=93 R8=40 R9=A0 R10=16"},
        {Band::UKV, "R5=58 R6=07 R8=4B R9=A2 R10=C1"},
        {Band::FM, "R5=40 R6=2F R8=4B R9=A2 R10=C1"},
    };
    for (const auto &[band, values] : expected) {
        SCOPED_TRACE(static_cast<int>(band));
        std::string written;
        for (const Preset &preset : presets(band))
            written += (written.empty() ? "R" : " R") + std::to_string(preset.row + 1) + "=" +
                       registers::toHex2(preset.value);
        EXPECT_EQ(written, values);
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
