/*
 * Reads a reply mode from its text and builds the bytes that answer a frame in that mode. The
 * first returns nullopt for text it cannot take whole; the second returns an empty vector when
 * nothing is to be sent, and the simulator then queues no output.
 */
#include "devsim/Reply.h"

#include "registers/HexText.h"

#include <string>

namespace devsim {

std::optional<ReplyMode> parseReplyMode(std::string_view text)
{
    if (text == "ok")
        return ReplyMode{ReplyMode::Kind::Ok, {}};
    if (text == "echo")
        return ReplyMode{ReplyMode::Kind::Echo, {}};
    if (text == "none")
        return ReplyMode{ReplyMode::Kind::None, {}};
    constexpr std::string_view kPrefix = "hex:";
    if (!text.starts_with(kPrefix))
        return std::nullopt;
    // What is left must be whole pairs, so "hex:" alone and "hex:4F4" are both refused.
    text.remove_prefix(kPrefix.size());
    if (text.empty() || text.size() % 2 != 0)
        return std::nullopt;
    ReplyMode mode{ReplyMode::Kind::Fixed, {}};
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = registers::hexDigitValue(text[i]);
        const int low = registers::hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // The first digit is the high half: "4F" gives 4 << 4 | 15 = 79.
        mode.fixed.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return mode;
}

std::vector<std::uint8_t> replyTo(const Frame &frame, const ReplyMode &mode)
{
    switch (mode.kind) {
    case ReplyMode::Kind::Ok: {
        const std::string text = "OK " + std::to_string(frame.registers.size()) + "\r\n";
        return {text.begin(), text.end()};
    }
    case ReplyMode::Kind::Echo: {
        std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(frame.registers.size())};
        bytes.insert(bytes.end(), frame.registers.begin(), frame.registers.end());
        return bytes;
    }
    case ReplyMode::Kind::Fixed:
        return mode.fixed;
    case ReplyMode::Kind::None:
        break;
    }
    // Reached for None, whose answer is silence.
    return {};
}

} // namespace devsim
