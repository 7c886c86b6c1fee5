#pragma once

#include <optional>
#include <string>

namespace app {

// The window takes no options of its own: its command line is left to Qt (-platform, -display,
// ...) and otherwise ignored. Two words are answered before anything else starts, so that they
// need no display: --help with the usage and --version with the version, as text for standard
// output (the first of the two on the line). Nothing when the window is to start.
std::optional<std::string> commandLineAnswer(int argc, const char *const argv[]);

} // namespace app
