/*
 * Converts between the two forms of a port name, and checks that the device behind either form
 * exists.
 */
#include "serial/PortName.h"

#include "serial/ComError.h"

#include <QFileInfo>
#include <QSerialPortInfo>

#include <cerrno>

namespace serial {

// Expects a bare name: a prefixed one would gain a second prefix, and bareName() strips just one.
QString prefixedName(const QString &name)
{
    return kDevicePrefix + name;
}

QString bareName(const QString &deviceName)
{
    return deviceName.startsWith(kDevicePrefix) ? deviceName.mid(kDevicePrefix.size()) : deviceName;
}

QString systemLocation(const QString &deviceName)
{
#ifdef Q_OS_WIN
    return deviceName;
#else
    const QString name = bareName(deviceName);
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return name;
    return QStringLiteral("/dev/") + name;
#endif
}

void requireKnownPort(const QString &deviceName)
{
    const QString location = systemLocation(deviceName);
#ifdef Q_OS_WIN
    // portName() comes without the prefix, so it must go before comparing; "com3" then matches
    // "COM3".
    const QString bare = bareName(location);
    bool known = false;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        known = known || info.portName().compare(bare, Qt::CaseInsensitive) == 0;
#else
    // exists() follows links, so one whose target is gone counts as missing.
    const bool known = !location.isEmpty() && QFileInfo::exists(location);
#endif
    if (!known)
        throw EComError::system(ENOENT);
}

} // namespace serial
