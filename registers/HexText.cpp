/*
 * Reads register fields typed as hex, words the error for text that does not convert, and writes
 * bytes as hex.
 */
#include "registers/HexText.h"

namespace registers {

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::uint32_t> parseHexField(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    int significant = 0;
    for (char c : text) {
        const int d = hexDigitValue(c);
        if (d < 0)
            return std::nullopt;
        // Leading zeros are not counted, so "0000000012" has two significant digits and gives
        // 0x12.
        if (significant > 0 || d != 0)
            ++significant;
        // Eight digits fill the 32 bits; a ninth would shift the first one out.
        if (significant > 8)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return value;
}

std::string conversionError(std::string_view text)
{
    std::string message = "'$";
    message += text;
    message += "' is not a valid integer value";
    return message;
}

std::string toHex2(std::uint8_t value)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

} // namespace registers
