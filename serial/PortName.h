#pragma once

#include <QString>

namespace serial {

// The window names a port in two forms: "\\.\COM3" (the Win32 device namespace, at start-up and
// when a port is picked) and the bare "COM3" (when the port box takes the focus); both must reach
// the same device.
inline const QString kDevicePrefix = QStringLiteral("\\\\.\\");

// "COM3" -> "\\.\COM3".
QString prefixedName(const QString &name);
// "\\.\COM3" -> "COM3": the name as the port box shows it; a bare name passes unchanged.
QString bareName(const QString &deviceName);

// On Windows the name is the system's own and passes unchanged. Elsewhere a leading "\\.\" is
// dropped, a name without a slash is a device under /dev ("ttyUSB0" -> "/dev/ttyUSB0") and
// anything with a slash is a path as typed ("/dev/pts/3", "./link"). An empty name stays empty:
// it names no port.
QString systemLocation(const QString &deviceName);

// The port settings are for a port the system knows; otherwise this throws EComError with the
// system's text for a missing device. On Windows that is a port the system lists; elsewhere any
// existing device (a USB adapter the system does not list, a pty) is still a port.
void requireKnownPort(const QString &deviceName);

} // namespace serial
