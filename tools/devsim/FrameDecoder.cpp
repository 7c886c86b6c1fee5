/*
 * Turns a byte stream into frames and framing faults. The state between calls is the expected
 * count, the registers so far and the time of the last byte, so a frame may be split over several
 * reads.
 */
#include "devsim/FrameDecoder.h"

namespace devsim {

std::vector<Event> FrameDecoder::feed(std::span<const std::uint8_t> bytes, Clock::time_point now)
{
    std::vector<Event> events;
    if (bytes.empty())
        return events;
    // Must come before m_lastByte is updated, or the pause would never be seen.
    if (auto stalled = expire(now))
        events.push_back(std::move(*stalled));
    m_lastByte = now;
    for (const std::uint8_t byte : bytes) {
        if (m_expected == 0) {
            if (byte == 0 || byte > kMaxRegisters)
                events.push_back(BadCount{byte});
            else
                m_expected = byte;
            continue;
        }
        m_registers.push_back(byte);
        if (static_cast<int>(m_registers.size()) == m_expected) {
            events.push_back(Frame{std::move(m_registers)});
            // A moved-from vector has no guaranteed content, so it is emptied explicitly.
            m_registers.clear();
            m_expected = 0;
        }
    }
    return events;
}

std::optional<Event> FrameDecoder::expire(Clock::time_point now)
{
    // A pause of exactly the gap still continues the frame, in step with deadline().
    if (m_expected == 0 || now - m_lastByte <= m_gap)
        return std::nullopt;
    return reset();
}

std::optional<Event> FrameDecoder::reset()
{
    if (m_expected == 0)
        return std::nullopt;
    Incomplete dropped{m_expected, std::move(m_registers)};
    m_registers.clear();
    m_expected = 0;
    return dropped;
}

std::optional<Clock::time_point> FrameDecoder::deadline() const
{
    if (m_expected == 0)
        return std::nullopt;
    return m_lastByte + m_gap;
}

} // namespace devsim
