#pragma once

#include "CommandLine.h"
#include "ImageFiles.h"
#include "registers/Frame.h"
#include "tuning/Tuning.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace send {

using Registers = std::array<std::uint8_t, registers::kRegisterCount>;

// The window's registers at start-up: its ten hex fields' design texts, FM at PLL 2248.
inline constexpr Registers kStartRegisters = {0xC2, 0x80, 0x08, 0xC8, 0x40,
                                              0x6F, 0x40, 0x4B, 0xA2, 0x80};

// What a reply is checked against.
struct Expectation
{
    enum class Kind { Text, Bytes, Pattern };
    Kind kind = Kind::Text;
    QString text;               // Kind::Text; Kind::Pattern: the pattern as given
    QByteArray bytes;           // Kind::Bytes
    QRegularExpression pattern; // Kind::Pattern: anchored at both ends
};

// One frame to send: the registers it carries and the PLL word its R3:R4 hold.
struct FramePlan
{
    Registers values;
    std::uint16_t pll;
};

// Everything the options ask for, checked: nothing is left that could fail before the port.
struct Plan
{
    tuning::Band band = tuning::kStartBand;
    registers::SendMask ticked{};
    std::vector<FramePlan> frames; // one, or one per word of a sweep
    std::optional<Expectation> expect;
    Options options;
};

struct PlanError
{
    QString message;
};

// Reads a file's bytes for --image ("-": standard input); an error text on failure.
using FileReader = std::function<std::variant<QByteArray, QString>(const QString &path)>;

// Applies the options to the start values in their order: band, PLL word (--pll or --freq),
// image, --set, --only; then a sweep sets R3:R4 of each frame to its word.
std::variant<Plan, PlanError> makePlan(const Options &options,
                                       const FileReader &readFile = readImageFile);

// "FM 101.70 MHz, PLL 2248"; for a word outside the band "UKV outside the band, PLL 34".
QString tuningText(tuning::Band band, std::uint16_t pll);

// "4F4B0D0A", "4F 4B 0d 0a": bytes written as pairs of hex digits, blanks between bytes allowed.
std::optional<QByteArray> parseHexBytes(const QString &text);

} // namespace send
