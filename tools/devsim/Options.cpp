/*
 * Turns the simulator's command line into an Options value, or into an OptionError with a message
 * for the first fault found. Each argument is split into name and value, the name is checked
 * against the known ones, and the value is then parsed and range-checked for that option.
 * Conflicts between options are looked at only after the loop, so their order does not matter.
 */
#include "devsim/Options.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace devsim {

namespace {

// Accepts the text only if all of it is a decimal number within min..max. "20ms" fails because
// parsing stops before the end, "-5" because an unsigned value takes no sign, and a number too
// large for 64 bits through the error code.
std::optional<std::uint64_t>
parseNumber(std::string_view text, std::uint64_t min, std::uint64_t max)
{
    std::uint64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
        return std::nullopt;
    return value;
}

} // namespace

std::variant<Options, OptionError> parseOptions(const std::vector<std::string> &args)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        // Splits "--gap=20" at the first equals sign, so a path may contain further ones:
        // "--link=a=b" gives the value "a=b". The name is a copy, which leaves args untouched.
        if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        // Parsing goes on after these, so a faulty argument later on is still reported.
        if (name == "-h" || name == "--help" || name == "--version") {
            if (value)
                return OptionError{name + " takes no value"};
            (name == "--version" ? options.version : options.help) = true;
            continue;
        }
        static const std::string_view withValue[] = {
            "--link", "--port", "--gap", "--reply", "--split", "--flood", "--flood-delay"};
        bool known = false;
        for (const auto option : withValue)
            known = known || name == option;
        if (!known)
            return OptionError{"unknown option " + name};
        // Without an equals sign the next argument is the value, whatever it looks like: "--link
        // --port" makes "--port" the path. "--gap=" does have a value, an empty one, and is
        // refused further down.
        if (!value) {
            if (i + 1 == args.size())
                return OptionError{name + " needs a value"};
            value = args[++i];
        }
        const auto bad = [&](const std::string &expected) {
            return OptionError{"bad value '" + *value + "' for " + name + ": " + expected};
        };
        if (name == "--link" || name == "--port") {
            if (value->empty())
                return bad("a path");
            (name == "--link" ? options.link : options.port) = *value;
        } else if (name == "--gap") {
            const auto ms = parseNumber(*value, 1, 60000);
            if (!ms)
                return bad("1..60000 ms");
            options.gap = std::chrono::milliseconds(*ms);
        } else if (name == "--split") {
            const auto ms = parseNumber(*value, 0, 60000);
            if (!ms)
                return bad("0..60000 ms");
            options.split = std::chrono::milliseconds(*ms);
        } else if (name == "--flood-delay") {
            const auto ms = parseNumber(*value, 0, 60000);
            if (!ms)
                return bad("0..60000 ms");
            options.floodDelay = std::chrono::milliseconds(*ms);
        } else if (name == "--flood") {
            // The upper limit is 2^40, or 1099511627776 bytes.
            const auto count = parseNumber(*value, 1, std::uint64_t{1} << 40);
            if (!count)
                return bad("a byte count from 1");
            options.flood = *count;
        } else {
            const auto mode = parseReplyMode(*value);
            if (!mode)
                return bad("ok, echo, none or hex:<bytes>, e.g. hex:41420D");
            options.reply = *mode;
        }
    }
    if (!options.link.empty() && !options.port.empty())
        return OptionError{"--link makes a new pty; it does not go with --port"};
    return options;
}

// The defaults and ranges are written out as plain text here, so a change to one has to be
// repeated in this text.
std::string usage(const std::string &program)
{
    return "Usage: " + program +
           " [--link PATH | --port DEVICE] [options]\n"
           "Stands in for the tuner's serial device: reads register frames (a count byte 1..10,\n"
           "then that many register bytes), prints one line per frame and answers it.\n"
           "\n"
           "  --link PATH         make PATH a symlink to the new pty's slave (removed at exit)\n"
           "  --port DEVICE       serve an existing serial device at 9600 8N1 instead of a pty\n"
           "  --gap MS            drop a frame that stalls for longer than MS (default 50)\n"
           "  --reply MODE        ok (\"OK <N>\\r\\n\", default), echo, none, or hex:41420D\n"
           "  --split MS          send each reply in two halves, MS apart\n"
           "  --flood N           write N bytes 00 01 02 .. FF 00 .. whenever the line is opened\n"
           "  --flood-delay MS    wait MS after the open before the flood (default 100)\n"
           "  -h, --help          show this text\n"
           "  --version           show the version\n";
}

// KESTRANO_VERSION has to be a string literal, since it is joined to its neighbours at compile
// time.
std::string versionText(const std::string &program)
{
    return program + " " KESTRANO_VERSION "\n";
}

} // namespace devsim
