#pragma once

#include "devsim/FrameDecoder.h"

#include <string>

namespace devsim {

// One line of the simulator's output for each decoded event, e.g.
//   frame 10: R1=C2 R2=80 R3=08 R4=C8 R5=40 R6=6F R7=40 R8=4B R9=A2 R10=80 PLL=2248
//   frame 2: #1=2A #2=62
//   framing error: count 0B is not 1..10, byte skipped
//   incomplete frame: count 0A, 3 of 10 bytes (C2 80 08), dropped
std::string describe(const Event &event);

std::string hexBytes(std::span<const std::uint8_t> bytes); // "C2 80 08", nothing after the last

} // namespace devsim
