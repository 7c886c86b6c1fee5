/*
 * Converts register bytes to and from rows of boxes, and fills the bank from hex texts.
 */
#include "registers/RegisterBank.h"

#include "registers/HexText.h"

namespace registers {

BitRow bitsOf(std::uint8_t value)
{
    BitRow bits{};
    // Box 0 takes the top bit: 0x81 ticks boxes 0 and 7.
    for (int box = 0; box < kBitsPerRegister; ++box)
        bits[box] = (value >> (7 - box)) & 1;
    return bits;
}

std::uint8_t byteOf(const BitRow &bits)
{
    std::uint8_t value = 0;
    for (int box = 0; box < kBitsPerRegister; ++box)
        if (bits[box])
            value |= static_cast<std::uint8_t>(0x80 >> box);
    return value;
}

std::optional<FieldError>
RegisterBank::loadFields(const std::array<std::string, kRegisterCount> &texts)
{
    for (int row = 0; row < kRegisterCount; ++row) {
        const auto value = parseHexField(texts[row]);
        if (!value)
            return FieldError{row, conversionError(texts[row])};
        // A value wider than a byte converts without error and loses its upper bits: "1FF" stores
        // 0xFF.
        m_values[row] = static_cast<std::uint8_t>(*value & 0xFF);
    }
    return std::nullopt;
}

} // namespace registers
