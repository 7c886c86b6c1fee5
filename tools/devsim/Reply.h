#pragma once

#include "devsim/FrameDecoder.h"

#include <optional>
#include <string_view>
#include <vector>

namespace devsim {

// What the simulated device answers to each complete frame.
struct ReplyMode
{
    enum class Kind { Ok, Echo, Fixed, None };
    Kind kind = Kind::Ok;
    std::vector<std::uint8_t> fixed; // the bytes of "hex:..."

    bool operator==(const ReplyMode &) const = default;
};

// "ok", "echo", "none" or "hex:" followed by pairs of hex digits (at least one byte).
std::optional<ReplyMode> parseReplyMode(std::string_view text);

// ok: "OK <N>\r\n"; echo: the count byte and the registers as they came; hex: the fixed bytes.
std::vector<std::uint8_t> replyTo(const Frame &frame, const ReplyMode &mode);

} // namespace devsim
