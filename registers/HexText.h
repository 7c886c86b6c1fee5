#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace registers {

// The value of one hex digit in either case, or -1 for any other character.
int hexDigitValue(char c);

// A hex field is read by putting "$" before its text and converting that as an integer: 1 to 8
// significant hex digits in either case, any number of leading zeros, nothing else.
std::optional<std::uint32_t> parseHexField(std::string_view text);

// The conversion error quotes the text as it was converted, with its "$".
std::string conversionError(std::string_view text);

// Registers are written as exactly two upper-case digits.
std::string toHex2(std::uint8_t value);

} // namespace registers
