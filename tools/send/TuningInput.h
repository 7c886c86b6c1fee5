#pragma once

#include "tuning/Tuning.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace send {

struct InputError
{
    QString message;
};

// "lw", "mw", "ukv", "fm" in either case, or the band buttons' captions "ДВ", "СВ", "УКВ", "ФМ".
std::variant<tuning::Band, InputError> parseBand(const QString &text);

// The band's name in messages: LW, MW, UKV, FM.
QString bandName(tuning::Band band);
// The frequency read-out's number for the word ("101.70", "150") and its unit in English.
QString readoutNumber(tuning::Band band, std::uint16_t pll);
QString unitName(tuning::Band band);

// Whether the word lies in the band's range. Registers set one by one (--set, an image) can give
// R3:R4 any word; only a word in the band has a frequency.
bool inBand(tuning::Band band, int word);
// The read-out with its unit, "101.70 MHz", for a word in the band; nothing outside it.
std::optional<QString> frequencyReadout(tuning::Band band, std::uint16_t pll);

// A decimal PLL word inside the band's slider range.
std::variant<std::uint16_t, InputError> parsePll(tuning::Band band, const QString &text);

// The word whose read-out shows this value: "150", "66.44", "101.70" (also "101.7"). A value
// outside the band is refused naming the band's range, one between two steps naming the two
// read-outs beside it: the word is never rounded.
std::variant<std::uint16_t, InputError> parseFrequency(tuning::Band band, const QString &text);

// "FROM:TO:STEP", PLL words inside the band's range; TO below FROM sweeps downwards. The words in
// order, TO itself only where the steps land on it.
std::variant<std::vector<std::uint16_t>, InputError> parseSweep(tuning::Band band,
                                                                const QString &text);

} // namespace send
