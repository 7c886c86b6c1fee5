#pragma once

#include "registers/Frame.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

namespace send {

// Registers given by an image file or --set: a value for some of R1..R10.
using RegisterValues = std::array<std::optional<std::uint8_t>, registers::kRegisterCount>;

struct ImageError
{
    QString message; // "FILE:LINE: reason"
};

// One register assignment "Rn=TEXT" (n 1..10, R in either case); TEXT converts as the window's
// hex fields do, with their error text, and keeps its low 8 bits.
struct Assignment
{
    int row;
    std::uint8_t value;
};
std::variant<Assignment, QString> parseAssignment(const QString &text);

// A register image: one Rn=HH a line, blanks around the '=' and at the ends of a line allowed, '#'
// starts a comment that runs to the end of its line, blank lines skipped, a register at most once.
// The whole text is checked; the first bad line is reported with the file's name as given.
std::variant<RegisterValues, ImageError> parseImage(const QByteArray &text,
                                                    const QString &fileName);

// The image of the registers a frame carries, in the form parseImage reads, after a comment line
// that says what it is (heading: the band, read-out and PLL word).
QByteArray formatImage(const std::array<std::uint8_t, registers::kRegisterCount> &values,
                       const registers::SendMask &ticked,
                       const QString &heading);

// "1,3-5": registers 1..10, single or as ranges.
std::variant<registers::SendMask, QString> parseOnly(const QString &text);

} // namespace send
