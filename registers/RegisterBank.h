#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace registers {

// The tuner chip's ten write registers R1..R10. Rows are numbered 0..9 (row = register - 1).
inline constexpr int kRegisterCount = 10;
inline constexpr int kBitsPerRegister = 8;

// Box 0 of a row is bit 7 (0x80), box 7 is bit 0 (0x01); a ticked box is a 1 bit.
using BitRow = std::array<bool, kBitsPerRegister>;
BitRow bitsOf(std::uint8_t value);
std::uint8_t byteOf(const BitRow &bits);

struct FieldError
{
    int row;             // the first field that did not convert
    std::string message; // "'$...' is not a valid integer value"
};

class RegisterBank
{
public:
    std::uint8_t at(int row) const { return m_values.at(row); }
    void set(int row, std::uint8_t value) { m_values.at(row) = value; }
    const std::array<std::uint8_t, kRegisterCount> &values() const { return m_values; }

    // Converts the ten hex field texts in order, keeping the low 8 bits of each. On the first
    // field that does not convert it stops: the registers before it hold their new values, that
    // one and those after it keep their old ones.
    std::optional<FieldError> loadFields(const std::array<std::string, kRegisterCount> &texts);

private:
    std::array<std::uint8_t, kRegisterCount> m_values{};
};

} // namespace registers
