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
void PrintTo(const Preset &preset, std::ostream *os)
{
    *os << "R" << preset.row + 1 << "=" << registers::toHex2(preset.value);
}
} // namespace tuning

namespace {

constexpr std::array kAllBands = {Band::LW, Band::MW, Band::UKV, Band::FM};

// What the window shows at one slider position: Label3, Label4, Edit4 and Edit5.
struct Shown
{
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
    const auto pll = static_cast<std::uint16_t>(position);
    return {frequencyText(band, pll), pllText(pll), registers::toHex2(pllHigh(pll)),
            registers::toHex2(pllLow(pll))};
}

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
    EXPECT_EQ(row.band, c.band);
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
                             return "Band" + std::to_string(static_cast<int>(info.param.band));
                         });

TEST(Readout, HundredthsKeepTheirLeadingZero)
{
    EXPECT_EQ(frequencyText(Band::FM, 1975), "88.05  МГц");
    EXPECT_EQ(frequencyText(Band::UKV, 7575), "65.05  МГц");
}

TEST(Readout, PllWordRightAlignedInFourPlacesNeverTruncated)
{
    EXPECT_EQ(pllText(7), "PLL    7");
    EXPECT_EQ(pllText(2248), "PLL 2248");
    EXPECT_EQ(pllText(65535), "PLL 65535");
}

TEST(Readout, FrequencyValueUsesTheWholeUnsignedWord)
{
    // The word is unsigned: 5 * 65535 does not wrap, the top bit is no sign.
    EXPECT_EQ(frequency(Band::FM, 65535), 5 * 65535 - 1070);
    EXPECT_EQ(frequency(Band::LW, 0x8000), 0x8000 - 10700);
}

TEST(StartUp, ShowsFmAtItsStartMatchingTheInitialR3AndR4Texts)
{
    ASSERT_EQ(startBand, Band::FM);
    // Start-up leaves Edit4 and Edit5 at their initial "08" and "C8": they must hold the start
    // word.
    EXPECT_EQ(shownAt(startBand, bandRow(startBand).start),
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
    const std::vector<std::vector<Preset>> expected = {
        {{4, 0x93}, {7, 0x40}, {8, 0xA0}, {9, 0x16}},
        {{4, 0x93}, {7, 0x40}, {8, 0xA0}, {9, 0x16}},
        {{4, 0x58}, {5, 0x07}, {7, 0x4B}, {8, 0xA2}, {9, 0xC1}},
        {{4, 0x40}, {5, 0x2F}, {7, 0x4B}, {8, 0xA2}, {9, 0xC1}},
    };
    for (std::size_t i = 0; i < kAllBands.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const auto span = presets(kAllBands[i]);
        EXPECT_EQ(std::vector<Preset>(span.begin(), span.end()), expected[i]);
    }
}

TEST(Presets, NeverTouchR1R2R7NorThePllRegisters)
{
    for (Band band : kAllBands) {
        SCOPED_TRACE(static_cast<int>(band));
        for (const Preset &preset : presets(band)) {
            EXPECT_NE(preset.row, 0);
            EXPECT_NE(preset.row, 1);
            EXPECT_NE(preset.row, pllHighRow);
            EXPECT_NE(preset.row, pllLowRow);
            EXPECT_NE(preset.row, 6);
        }
    }
}

// A slider that ignores a minimum above its maximum and a maximum below its minimum.
struct IgnoringSlider
{
    int minimum;
    int maximum;
    int ignored = 0;

    void apply(const RangeStep &step)
    {
        if (step.bound == Bound::Minimum && step.value <= maximum)
            minimum = step.value;
        else if (step.bound == Bound::Maximum && step.value >= minimum)
            maximum = step.value;
        else
            ++ignored;
    }
};

// A slider that drags the other bound along, as QAbstractSlider does.
struct ClampingSlider
{
    int minimum;
    int maximum;

    void apply(const RangeStep &step)
    {
        if (step.bound == Bound::Minimum) {
            minimum = step.value;
            maximum = std::max(maximum, step.value);
        } else {
            maximum = step.value;
            minimum = std::min(minimum, step.value);
        }
    }
};

template<typename Slider> void switchBand(Slider &slider, Band from, Band to)
{
    for (const RangeStep &step : rangeSteps(from, to))
        slider.apply(step);
}

TEST(RangeSteps, EveryBandChangeEndsInTheTargetRangeOnBothSliders)
{
    for (Band from : kAllBands) {
        for (Band to : kAllBands) {
            if (from == to)
                continue;
            SCOPED_TRACE(testing::Message()
                         << "from " << static_cast<int>(from) << " to " << static_cast<int>(to));
            const BandRow &start = bandRow(from);
            const BandRow &target = bandRow(to);
            EXPECT_EQ(rangeSteps(from, to).size(), 2u);

            IgnoringSlider ignoring{start.minimum, start.maximum};
            switchBand(ignoring, from, to);
            EXPECT_EQ(ignoring.ignored, 0);
            EXPECT_EQ(ignoring.minimum, target.minimum);
            EXPECT_EQ(ignoring.maximum, target.maximum);

            ClampingSlider clamping{start.minimum, start.maximum};
            switchBand(clamping, from, to);
            EXPECT_EQ(clamping.minimum, target.minimum);
            EXPECT_EQ(clamping.maximum, target.maximum);
        }
    }
}

TEST(RangeSteps, OrderForEachBandButton)
{
    const RangeStep lwMin{Bound::Minimum, 10850}, lwMax{Bound::Maximum, 10985};
    const RangeStep mwMin{Bound::Minimum, 11225}, mwMax{Bound::Maximum, 12305};
    const RangeStep ukvMin{Bound::Minimum, 7570}, ukvMax{Bound::Maximum, 8470};
    const RangeStep fmMin{Bound::Minimum, 1964}, fmMax{Bound::Maximum, 2374};
    using Steps = std::vector<RangeStep>;

    EXPECT_EQ(rangeSteps(Band::MW, Band::LW), (Steps{lwMin, lwMax}));
    EXPECT_EQ(rangeSteps(Band::UKV, Band::LW), (Steps{lwMax, lwMin}));
    EXPECT_EQ(rangeSteps(Band::FM, Band::LW), (Steps{lwMax, lwMin}));
    for (Band from : {Band::LW, Band::UKV, Band::FM})
        EXPECT_EQ(rangeSteps(from, Band::MW), (Steps{mwMax, mwMin}));
    EXPECT_EQ(rangeSteps(Band::LW, Band::UKV), (Steps{ukvMin, ukvMax}));
    EXPECT_EQ(rangeSteps(Band::MW, Band::UKV), (Steps{ukvMin, ukvMax}));
    EXPECT_EQ(rangeSteps(Band::FM, Band::UKV), (Steps{ukvMax, ukvMin}));
    for (Band from : {Band::LW, Band::MW, Band::UKV})
        EXPECT_EQ(rangeSteps(from, Band::FM), (Steps{fmMin, fmMax}));
}

TEST(RangeSteps, SameBandLeavesTheRange)
{
    for (Band band : kAllBands)
        EXPECT_TRUE(rangeSteps(band, band).empty());
}

// One slider taken through every change of band in turn, starting from start-up's FM range:
// each step must find the range the previous one left.
TEST(RangeSteps, OneSliderThroughEveryChangeInTurn)
{
    const std::vector<Band> tour = {Band::FM, Band::MW,  Band::FM, Band::LW,  Band::UKV,
                                    Band::MW, Band::LW,  Band::MW, Band::UKV, Band::LW,
                                    Band::FM, Band::UKV, Band::FM};
    const BandRow &fm = bandRow(startBand);
    IgnoringSlider ignoring{fm.minimum, fm.maximum};
    ClampingSlider clamping{fm.minimum, fm.maximum};
    for (std::size_t i = 1; i < tour.size(); ++i) {
        SCOPED_TRACE(i);
        switchBand(ignoring, tour[i - 1], tour[i]);
        switchBand(clamping, tour[i - 1], tour[i]);
        const BandRow &target = bandRow(tour[i]);
        EXPECT_EQ(ignoring.ignored, 0);
        EXPECT_EQ(std::pair(ignoring.minimum, ignoring.maximum),
                  std::pair(target.minimum, target.maximum));
        EXPECT_EQ(std::pair(clamping.minimum, clamping.maximum),
                  std::pair(target.minimum, target.maximum));
    }
}

} // namespace
