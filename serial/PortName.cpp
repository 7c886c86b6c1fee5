#include "serial/PortName.h"

namespace serial {

QString systemLocation(const QString &deviceName)
{
#ifdef Q_OS_WIN
    return deviceName;
#else
    const QString prefix = QStringLiteral("\\\\.\\");
    QString name = deviceName;
    if (name.startsWith(prefix))
        name.remove(0, prefix.size());
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return name;
    return QStringLiteral("/dev/") + name;
#endif
}

} // namespace serial
