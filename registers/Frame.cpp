/*
 * Builds the bytes of one send from the register values and the ticks.
 */
#include "registers/Frame.h"

namespace registers {

Frame::Frame(const std::array<std::uint8_t, kRegisterCount> &values, const SendMask &ticked)
{
    // Holds the count's place until the ticked rows are known.
    m_bytes.push_back(0);
    for (int row = 0; row < kRegisterCount; ++row)
        if (ticked[row])
            m_bytes.push_back(values[row]);
    if (m_bytes.size() == 1)
        m_bytes.clear();
    else
        m_bytes.front() = static_cast<std::uint8_t>(m_bytes.size() - 1);
}

} // namespace registers
