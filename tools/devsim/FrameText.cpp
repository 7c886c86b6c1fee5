#include "devsim/FrameText.h"

#include <cstdio>

namespace devsim {

namespace {

std::string hex2(std::uint8_t byte)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

std::string describeFrame(const Frame &frame)
{
    const auto &r = frame.registers;
    std::string line = "frame " + std::to_string(r.size()) + ":";
    // Only a full frame says which register each byte is for: the sender leaves out unticked
    // registers without marking the gap, so a shorter frame is shown by position.
    const bool full = r.size() == kMaxRegisters;
    for (std::size_t i = 0; i < r.size(); ++i)
        line += (full ? " R" : " #") + std::to_string(i + 1) + "=" + hex2(r[i]);
    if (full) {
        // The synthesizer's divider: R3 holds its high byte, R4 its low byte.
        line += " PLL=" + std::to_string(r[2] << 8 | r[3]);
    }
    return line;
}

std::string describeBadCount(const BadCount &bad)
{
    return "framing error: count " + hex2(bad.count) + " is not 1.." +
           std::to_string(kMaxRegisters) + ", byte skipped";
}

std::string describeIncomplete(const Incomplete &dropped)
{
    std::string line = "incomplete frame: count " +
                       hex2(static_cast<std::uint8_t>(dropped.expected)) + ", " +
                       std::to_string(dropped.received.size()) + " of " +
                       std::to_string(dropped.expected) + " bytes";
    if (!dropped.received.empty())
        line += " (" + hexBytes(dropped.received) + ")";
    return line + ", dropped";
}

} // namespace

std::string hexBytes(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (!text.empty())
            text += ' ';
        text += hex2(byte);
    }
    return text;
}

std::string describe(const Event &event)
{
    struct Visitor
    {
        std::string operator()(const Frame &e) const { return describeFrame(e); }
        std::string operator()(const BadCount &e) const { return describeBadCount(e); }
        std::string operator()(const Incomplete &e) const { return describeIncomplete(e); }
    };
    return std::visit(Visitor{}, event);
}

} // namespace devsim
