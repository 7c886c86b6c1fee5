#pragma once

#include "registers/RegisterBank.h"

#include <array>
#include <cstdint>
#include <vector>

namespace registers {

// Which registers a Send carries, row 0 (R1) first.
using SendMask = std::array<bool, kRegisterCount>;

// One register frame as the device takes it: a count byte N (1..10), then the N ticked registers'
// bytes, lowest register first. The device knows no other framing: no start mark, no checksum.
class Frame
{
public:
    Frame(const std::array<std::uint8_t, kRegisterCount> &values, const SendMask &ticked);

    // Nothing ticked: nothing at all goes on the line, not even a count byte.
    bool empty() const { return m_bytes.empty(); }
    const std::vector<std::uint8_t> &bytes() const { return m_bytes; }
    // The sent counter counts register bytes only; the count byte is the device's framing.
    int countedBytes() const { return empty() ? 0 : static_cast<int>(m_bytes.size()) - 1; }

private:
    std::vector<std::uint8_t> m_bytes;
};

} // namespace registers
