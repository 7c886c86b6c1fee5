/*
 * Compares the arguments in order and returns at the first match, so main can print the text and
 * exit before it constructs the QApplication.
 */
#include "app/CommandLine.h"

#include <string_view>

namespace app {

std::optional<std::string> commandLineAnswer(int argc, const char *const argv[])
{
    // Starts at 1 because argv[0] is the program's own name; without further arguments the result
    // is nullopt.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        // Whole words only: "--version=1" matches neither test and is passed over.
        if (argument == "--version")
            return std::string("kestrano " KESTRANO_VERSION "\n");
        if (argument == "--help")
            return std::string(
                "Usage: kestrano [--help | --version]\n"
                "Opens Kestrano's window, which sets up a radio tuner chip behind a serial port.\n"
                "The window's texts are Russian. It takes no options of its own: Qt's standard\n"
                "options (such as -platform or -display) apply, and anything else is ignored.\n"
                "\n"
                "  --help     show this help and exit\n"
                "  --version  show the version and exit\n"
                "\n"
                "kestrano-send sends the window's frames from the command line; kestrano-devsim\n"
                "stands in for the device. See kestrano(1).\n");
    }
    return std::nullopt;
}

} // namespace app
