#pragma once

#include "serial/ComError.h"
#include "serial/PortSettings.h"

#include <QtGlobal>

#include <optional>

namespace serial {

// The line settings a tty has, in the driver's own terms: its speeds in bit/s and its flag words
// (termios c_cflag and c_iflag).
struct TtyLine
{
    quint32 outputSpeed = 0;
    quint32 inputSpeed = 0;
    quint32 controlFlags = 0;
    quint32 inputFlags = 0;
};

// The first setting, in the order speed, data bits, parity, stop bits, flow control, that the
// line does not have as asked; nothing when it has them all. A speed within kSpeedTolerancePercent
// of the one asked counts as taken: a UART's divider lands near a rate rather than on it, and some
// drivers report the rate they landed on; half of the error a 10-bit frame bears is still left for
// the device's own clock.
inline constexpr int kSpeedTolerancePercent = 2;
std::optional<LinkFailure::Setting> settingNotTaken(const PortSettings &asked, const TtyLine &line);

#ifdef Q_OS_UNIX
// What the tty behind the descriptor has now, or nothing (errno set) where it cannot be read.
std::optional<TtyLine> readTtyLine(int descriptor);
#endif

} // namespace serial
