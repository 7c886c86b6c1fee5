#include "serial/LineReadBack.h"

#ifdef Q_OS_LINUX
// termios2 holds any speed in bit/s; glibc's termios only the B table's codes.
#include <asm/termbits.h>
#include <sys/ioctl.h>
#elif defined(Q_OS_UNIX)
#include <termios.h>
#endif

#include <cstdlib>

namespace serial {

namespace {

#ifdef Q_OS_UNIX

bool speedTaken(qint32 asked, quint32 got)
{
    const qint64 off = std::llabs(qint64(got) - qint64(asked));
    return off * 100 <= qint64(asked) * kSpeedTolerancePercent;
}

int dataBitsOf(quint32 flags)
{
    switch (flags & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        break;
    }
    return 8;
}

QSerialPort::Parity parityOf(quint32 flags)
{
    if (!(flags & PARENB))
        return QSerialPort::NoParity;
#ifdef CMSPAR
    if (flags & CMSPAR)
        return flags & PARODD ? QSerialPort::MarkParity : QSerialPort::SpaceParity;
#endif
    return flags & PARODD ? QSerialPort::OddParity : QSerialPort::EvenParity;
}

// Nothing for a mix of both.
std::optional<QSerialPort::FlowControl> flowOf(const TtyLine &line)
{
    const bool rtsCts = line.controlFlags & CRTSCTS;
    const bool xon = line.inputFlags & IXON;
    const bool xoff = line.inputFlags & IXOFF;
    if (rtsCts && !xon && !xoff)
        return QSerialPort::HardwareControl;
    if (!rtsCts && xon && xoff)
        return QSerialPort::SoftwareControl;
    if (!rtsCts && !xon && !xoff)
        return QSerialPort::NoFlowControl;
    return std::nullopt;
}

#endif

} // namespace

std::optional<LinkFailure::Setting> settingNotTaken(const PortSettings &asked, const TtyLine &line)
{
#ifdef Q_OS_UNIX
    using Setting = LinkFailure::Setting;
    if (!speedTaken(asked.baudRate, line.outputSpeed) ||
        !speedTaken(asked.baudRate, line.inputSpeed))
        return Setting::Speed;
    if (dataBitsOf(line.controlFlags) != int(asked.dataBits))
        return Setting::DataBits;
    if (parityOf(line.controlFlags) != asked.parity)
        return Setting::Parity;
    const bool twoStops = line.controlFlags & CSTOPB;
    if (twoStops != (asked.stopBits == QSerialPort::TwoStop))
        return Setting::StopBits;
    if (flowOf(line) != asked.flowControl)
        return Setting::FlowControl;
#else
    Q_UNUSED(asked);
    Q_UNUSED(line);
#endif
    return std::nullopt;
}

#ifdef Q_OS_UNIX

std::optional<TtyLine> readTtyLine(int descriptor)
{
#ifdef Q_OS_LINUX
    termios2 tty{};
    if (::ioctl(descriptor, TCGETS2, &tty) != 0)
        return std::nullopt;
    return TtyLine{quint32(tty.c_ospeed), quint32(tty.c_ispeed), quint32(tty.c_cflag),
                   quint32(tty.c_iflag)};
#else
    termios tty{};
    if (::tcgetattr(descriptor, &tty) != 0)
        return std::nullopt;
    // On the BSDs and macOS a speed_t is the rate itself.
    return TtyLine{quint32(::cfgetospeed(&tty)), quint32(::cfgetispeed(&tty)), quint32(tty.c_cflag),
                   quint32(tty.c_iflag)};
#endif
}

#endif

} // namespace serial
