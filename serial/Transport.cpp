/*
 * Chooses the transport for a port name and words link failures for the user. makeTransport()
 * strips the name to its bare form, tests it for a network scheme, and then either builds a local
 * transport or parses the name and passes the parts on to makeRemoteTransport(). The scheme test
 * is deliberately looser than the parser, so a mistyped network name ends in an error and not in
 * an attempt to open a local device. The LinkFailure methods build their text from the failure's
 * own fields alone.
 */
#include "serial/Transport.h"

#include "serial/ComError.h"
#include "serial/LocalTransport.h"
#include "serial/PortName.h"
#include "serial/RemoteTransports.h"

#include <QDir>
#include <QRegularExpression>

namespace serial {

namespace {

const QString kRfc2217Scheme = QStringLiteral("rfc2217:");
const QString kSocketScheme = QStringLiteral("socket:");

// Outside Windows a relative location is resolved against the current directory: with /home/me
// current, "dev2/link" becomes "/home/me/dev2/link". An empty location stays empty.
QString openLocation(const QString &deviceName)
{
    QString location = systemLocation(deviceName);
#ifndef Q_OS_WIN
    // QSerialPort would put /dev/ before a relative path such as "dev2/link".
    if (!location.isEmpty() && QDir::isRelativePath(location))
        location = QDir::current().absoluteFilePath(location);
#endif
    return location;
}

// Names the setting with the value that was asked for, not the one the server answered. Flow
// control leaves the switch, so the last return also covers a value outside the enumeration.
QString settingText(const LinkFailure &failure)
{
    const PortSettings &asked = failure.asked;
    switch (failure.setting) {
    case LinkFailure::Setting::Speed:
        return QStringLiteral("скорость %1 бит/с").arg(asked.baudRate);
    case LinkFailure::Setting::DataBits:
        return QStringLiteral("биты данных: %1").arg(int(asked.dataBits));
    case LinkFailure::Setting::Parity:
        return QStringLiteral("чётность: %1").arg(parityCaption(asked.parity));
    case LinkFailure::Setting::StopBits:
        return QStringLiteral("стоповые биты: %1").arg(stopBitsCaption(asked.stopBits));
    case LinkFailure::Setting::FlowControl:
        break;
    }
    return QStringLiteral("управление потоком: %1").arg(flowControlCaption(asked.flowControl));
}

} // namespace

QString LinkFailure::address() const
{
    // The host is held without brackets, and a colon in it marks an IPv6 address. Without the
    // brackets the port would run into it: "::1" with port 2217 gives "[::1]:2217".
    const QString bracketed =
        host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(bracketed).arg(tcpPort);
}

QString LinkFailure::message() const
{
    switch (kind) {
    case Kind::Refused:
        // Both texts go through one arg call, which fills the markers in a single pass, so a "%2"
        // inside the port name is not taken for a marker.
        return QStringLiteral("Порт %1: подключение отвергнуто (%2 не принимает подключений)")
            .arg(port, address());
    case Kind::HostNotFound:
        return QStringLiteral("Порт %1: узел «%2» не найден").arg(port, host);
    case Kind::TimedOut:
        return QStringLiteral("Порт %1: %2 не ответил за %3 с")
            .arg(port, address())
            .arg(timeoutSeconds);
    case Kind::Unreachable:
        return QStringLiteral("Порт %1: %2 недоступен (нет сети или пути к узлу)")
            .arg(port, address());
    case Kind::ConnectFailed:
        return QStringLiteral("Порт %1: не удалось подключиться к %2").arg(port, address());
    case Kind::ClosedBeforeOpen:
        return QStringLiteral("Порт %1: сервер закрыл соединение, не открыв порт").arg(port);
    case Kind::NotComPortServer:
        return QStringLiteral("Порт %1: сервер не управляет портом (нет RFC 2217); для "
                              "простого TCP-порта введите socket://")
            .arg(port);
    case Kind::NoBinary:
        return QStringLiteral("Порт %1: сервер не согласился передавать байты без изменений "
                              "(Telnet BINARY)")
            .arg(port);
    case Kind::SettingRefused:
        return QStringLiteral("Порт %1: сервер не принял настройку (%2)")
            .arg(port, settingText(*this));
    case Kind::ClosedByServer:
        return QStringLiteral("Связь с портом %1 потеряна (сервер закрыл соединение), порт закрыт")
            .arg(port);
    case Kind::NetworkLost:
        return QStringLiteral("Связь с портом %1 потеряна (сеть недоступна или сервер не "
                              "отвечает), порт закрыт")
            .arg(port);
    case Kind::NoNetworkModule:
        return QStringLiteral("Порт %1: сетевые порты недоступны, их модуль не загружен (%2)")
            .arg(port, detail);
    // Shares the final return, which also gives a text for a kind outside the enumeration.
    case Kind::DeviceGone:
        break;
    }
    return QStringLiteral("Связь с портом %1 потеряна (устройство отключено или выключено), порт "
                          "закрыт")
        .arg(port);
}

bool isRemoteName(const QString &name)
{
    // Only the prefix up to the colon counts: "socket:abc" is already a remote name here, though
    // parseRemoteName() rejects it.
    return name.startsWith(kRfc2217Scheme, Qt::CaseInsensitive) ||
           name.startsWith(kSocketScheme, Qt::CaseInsensitive);
}

std::optional<RemoteName> parseRemoteName(const QString &name)
{
    // scheme://host:port or scheme://[v6 address]:port, nothing before or after
    static const QRegularExpression pattern(
        QStringLiteral("^(rfc2217|socket)://(?:\\[([0-9A-Fa-f:.]+)\\]|([^\\s/:\\[\\]?#@]+)):"
                       "([0-9]{1,5})$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    // At most five digits get past the pattern, so toInt() cannot overflow; the range check then
    // turns away values such as 0 and 70000.
    const int port = match.captured(4).toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    RemoteName remote;
    // The captured scheme keeps the case it was typed in, so "RFC2217" has to compare equal too.
    remote.kind = match.captured(1).compare(QStringLiteral("rfc2217"), Qt::CaseInsensitive) == 0
                      ? RemoteName::Kind::Rfc2217
                      : RemoteName::Kind::RawTcp;
    remote.host = match.hasCaptured(2) && !match.captured(2).isEmpty() ? match.captured(2)
                                                                       : match.captured(3);
    remote.port = quint16(port);
    return remote;
}

std::unique_ptr<Transport> makeTransport(const QString &deviceName)
{
    const QString name = bareName(deviceName);
    const QString &displayName = name;
    if (!isRemoteName(name))
        return std::make_unique<LocalTransport>(openLocation(deviceName), displayName);
    const std::optional<RemoteName> remote = parseRemoteName(name);
    if (!remote)
        throw EComError(0, QStringLiteral("Порт %1: имя сетевого порта пишется как "
                                          "rfc2217://узел:порт или socket://узел:порт")
                               .arg(displayName));
    return makeRemoteTransport(*remote, displayName);
}

} // namespace serial
