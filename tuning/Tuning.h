#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tuning {

enum class Band : int { LW = 1, MW = 2, UKV = 3, FM = 4 }; // "ДВ", "СВ", "УКВ", "ФМ"

// The band selected when the program starts.
inline constexpr Band kStartBand = Band::FM;

// What one step of the frequency value stands for: 1 kHz (shown as kHz), or 10 kHz (shown as MHz
// with two decimals).
enum class Scale { Kilohertz, TenKilohertz };

struct BandRow
{
    Band band;
    std::string_view caption; // the band button's text, UTF-8
    int minimum;              // slider range, in PLL words
    int maximum;
    int start;     // the position a band button or start-up sets
    int pllFactor; // frequency value = pllFactor * P - pllOffset
    int pllOffset;
    Scale scale;
    std::string_view unit; // UTF-8, three characters
};

const BandRow &bandRow(Band band);

std::int32_t frequency(Band band, std::uint16_t pll);
std::string frequencyText(Band band, std::uint16_t pll); // Label3, UTF-8
std::string pllText(std::uint16_t pll);                  // Label4

// A band's fixed register value. R1, R2 and R7 never carry one; R3 and R4 follow the slider.
struct Preset
{
    int row; // 0..9 = register - 1
    std::uint8_t value;
    friend bool operator==(const Preset &, const Preset &) = default;
};
std::span<const Preset> presets(Band band);

// The PLL word sits in R3 (high byte, row 2) and R4 (low byte, row 3).
inline constexpr int kPllHighRow = 2;
inline constexpr int kPllLowRow = 3;
inline std::uint8_t pllHigh(std::uint16_t pll)
{
    return static_cast<std::uint8_t>(pll >> 8);
}
inline std::uint8_t pllLow(std::uint16_t pll)
{
    return static_cast<std::uint8_t>(pll & 0xFF);
}

} // namespace tuning
