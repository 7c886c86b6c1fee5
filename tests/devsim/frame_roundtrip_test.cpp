// The program's frame encoder against the simulator's decoder, written apart from it: every
// choice of ticked registers, all frames back to back on one line, must decode to exactly the
// ticked registers in order.

#include "devsim/FrameDecoder.h"
#include "registers/Frame.h"

#include <gtest/gtest.h>

TEST(FrameRoundTrip, EveryChoiceOfRegistersDecodesBackToBack)
{
    std::array<std::uint8_t, registers::kRegisterCount> values{};
    for (int row = 0; row < registers::kRegisterCount; ++row)
        values[row] = static_cast<std::uint8_t>(0x11 * row + 0x0A); // 0A 1B .. A3: no 0 among them

    std::vector<std::uint8_t> line;
    std::vector<devsim::Event> expected;
    for (int mask = 1; mask < (1 << registers::kRegisterCount); ++mask) {
        registers::SendMask ticked{};
        devsim::Frame frame;
        for (int row = 0; row < registers::kRegisterCount; ++row) {
            ticked[row] = (mask >> row) & 1;
            if (ticked[row])
                frame.registers.push_back(values[row]);
        }
        const registers::Frame encoded(values, ticked);
        line.insert(line.end(), encoded.bytes().begin(), encoded.bytes().end());
        expected.emplace_back(frame);
    }

    devsim::FrameDecoder decoder;
    EXPECT_EQ(decoder.feed(line, devsim::Clock::time_point{}), expected);
    EXPECT_FALSE(decoder.deadline()); // nothing left over
}
