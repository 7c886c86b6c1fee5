#pragma once

#include "devsim/FrameDecoder.h"
#include "devsim/Reply.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace devsim {

struct Options
{
    std::string link; // a symlink to the pty's slave, made at start and removed at exit
    std::string port; // an existing serial device to serve instead of a new pty
    std::chrono::milliseconds gap = kDefaultGap;
    ReplyMode reply;
    std::chrono::milliseconds split{0}; // 0: each reply goes out in one write
    std::uint64_t flood = 0;            // bytes of the counting pattern at each open of the line
    std::chrono::milliseconds floodDelay{100}; // from the open to the flood's first byte
    bool help = false;
    bool version = false;
};

struct OptionError
{
    std::string message;
};

// The arguments after the program's name.
std::variant<Options, OptionError> parseOptions(const std::vector<std::string> &args);

std::string usage(const std::string &program);
// The program's name and the project's version, as the other programs print them.
std::string versionText(const std::string &program);

} // namespace devsim
