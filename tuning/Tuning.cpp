#include "tuning/Tuning.h"

#include <cstdio>

namespace tuning {

namespace {

// On every band the synthesizer runs one intermediate frequency (10.7 MHz) above the frequency
// received: received = step * PLL - 10.7 MHz, with a step of 1 kHz on LW and MW, 10 kHz on the
// 65-74 MHz band and 50 kHz on FM (pllFactor and pllOffset in the band's own unit).
constexpr BandRow kBands[] = {
    {Band::LW, "ДВ", 10850, 10985, 10850, 1, 10700, Scale::Kilohertz, "кГц"},
    {Band::MW, "СВ", 11225, 12305, 11225, 1, 10700, Scale::Kilohertz, "кГц"},
    {Band::UKV, "УКВ", 7570, 8470, 7714, 1, 1070, Scale::TenKilohertz, "МГц"},
    {Band::FM, "ФМ", 1964, 2374, 2248, 5, 1070, Scale::TenKilohertz, "МГц"},
};

// R5, R6, R8, R9, R10 as each band needs them; LW and MW keep whatever R6 holds.
constexpr Preset kLwMw[] = {{4, 0x93}, {7, 0x40}, {8, 0xA0}, {9, 0x16}};
constexpr Preset kUkv[] = {{4, 0x58}, {5, 0x07}, {7, 0x4B}, {8, 0xA2}, {9, 0xC1}};
constexpr Preset kFm[] = {{4, 0x40}, {5, 0x2F}, {7, 0x4B}, {8, 0xA2}, {9, 0xC1}};

// Right-aligns UTF-8 text in a field of `width` characters (code points, not bytes).
std::string padLeft(std::string_view utf8, std::size_t width)
{
    std::size_t chars = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80)
            ++chars;
    std::string text(chars < width ? width - chars : 0, ' ');
    text += utf8;
    return text;
}

std::string atLeastTwoDigits(std::int32_t value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.2d", static_cast<int>(value));
    return buffer;
}

} // namespace

const BandRow &bandRow(Band band)
{
    return kBands[static_cast<int>(band) - 1];
}

std::int32_t frequency(Band band, std::uint16_t pll)
{
    const BandRow &row = bandRow(band);
    return row.pllFactor * static_cast<std::int32_t>(pll) - row.pllOffset;
}

std::string frequencyText(Band band, std::uint16_t pll)
{
    const BandRow &row = bandRow(band);
    const std::int32_t f = frequency(band, pll);
    std::string text = row.scale == Scale::TenKilohertz
                           ? atLeastTwoDigits(f / 100) + "." + atLeastTwoDigits(f % 100)
                           : atLeastTwoDigits(f);
    return text + " " + padLeft(row.unit, 4);
}

std::string pllText(std::uint16_t pll)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "PLL %4d", static_cast<int>(pll));
    return buffer;
}

std::span<const Preset> presets(Band band)
{
    switch (band) {
    case Band::LW:
    case Band::MW:
        return kLwMw;
    case Band::UKV:
        return kUkv;
    case Band::FM:
        break;
    }
    return kFm;
}

} // namespace tuning
