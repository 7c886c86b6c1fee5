#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace devsim {

// The device reads a count byte N (1..10) and then N register bytes; there is no start mark and no
// checksum, so a bad count byte is the only framing fault it can see on its own.
inline constexpr int kMaxRegisters = 10;
inline constexpr std::chrono::milliseconds kDefaultGap{50};

using Clock = std::chrono::steady_clock;

struct Frame
{
    std::vector<std::uint8_t> registers; // in the order they came, the count byte not included
    bool operator==(const Frame &) const = default;
};

// A count byte of 0 or above 10: the byte is skipped and the next one is taken as a count.
struct BadCount
{
    std::uint8_t count;
    bool operator==(const BadCount &) const = default;
};

// A frame that stalled for longer than the gap before all its bytes came; it is dropped.
struct Incomplete
{
    int expected;
    std::vector<std::uint8_t> received;
    bool operator==(const Incomplete &) const = default;
};

using Event = std::variant<Frame, BadCount, Incomplete>;

class FrameDecoder
{
public:
    explicit FrameDecoder(std::chrono::milliseconds gap = kDefaultGap) : m_gap(gap) {}

    // Bytes that were read at `now`. A pending frame whose last byte is older than the gap is
    // dropped before the new bytes are looked at, so they start a new frame.
    std::vector<Event> feed(std::span<const std::uint8_t> bytes, Clock::time_point now);

    // Drops the pending frame if it has stalled for longer than the gap by `now`.
    std::optional<Event> expire(Clock::time_point now);

    // Drops the pending frame whatever its age (the line was closed under it).
    std::optional<Event> reset();

    // The last moment a pending frame may still be continued; nothing while between frames.
    std::optional<Clock::time_point> deadline() const;

private:
    std::chrono::milliseconds m_gap;
    int m_expected = 0; // 0: waiting for a count byte
    std::vector<std::uint8_t> m_registers;
    Clock::time_point m_lastByte;
};

} // namespace devsim
