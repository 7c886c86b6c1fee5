/*
 * Turns a port's device name into the transport that will carry its bytes. The bare name is sorted
 * by its scheme prefix alone: without a remote scheme it goes to a local device, with one it must
 * also pass the strict parser. A mistyped remote name therefore ends in an EComError and is never
 * tried as a local path.
 */
#include "serial/Transport.h"

#include "network/Loader.h"
#include "serial/ComError.h"
#include "serial/LocalTransport.h"
#include "serial/PortName.h"

#include <QDir>
#include <QRegularExpression>

namespace serial {

namespace {

const QString kRfc2217Scheme = QStringLiteral("rfc2217");
const QString kSocketScheme = QStringLiteral("socket");

// An empty location stays empty: made absolute, it would become the path of the current directory.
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

} // namespace

bool isRemoteName(const QString &name)
{
    for (const QString &scheme : {kRfc2217Scheme, kSocketScheme}) {
        // The colon belongs to the match, so "socket2" is a local name, while "socket:" alone
        // already counts as remote and is left for the parser to refuse.
        if (name.startsWith(scheme + QLatin1Char(':'), Qt::CaseInsensitive) ||
            name.startsWith(scheme + QStringLiteral("+tls:"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::optional<RemoteName> parseRemoteName(const QString &name)
{
    // scheme://host:port or scheme://[v6 address]:port, nothing before or after
    static const QRegularExpression pattern(
        QStringLiteral("^(rfc2217|socket)(\\+tls)?://(?:\\[([0-9A-Fa-f:.]+)\\]|"
                       "([^\\s/:\\[\\]?#@]+)):([0-9]{1,5})$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    // At most five digits match, so toInt cannot overflow; 0 and 65536 to 99999 still get this far
    // and are refused below.
    const int port = match.captured(5).toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    RemoteName remote;
    remote.kind = match.captured(1).compare(QStringLiteral("rfc2217"), Qt::CaseInsensitive) == 0
                      ? RemoteName::Kind::Rfc2217
                      : RemoteName::Kind::RawTcp;
    remote.host = match.hasCaptured(3) && !match.captured(3).isEmpty() ? match.captured(3)
                                                                       : match.captured(4);
    remote.port = quint16(port);
    remote.tls = !match.captured(2).isEmpty();
    return remote;
}

std::unique_ptr<Transport> makeTransport(const QString &deviceName, const TlsOptions &tls)
{
    const QString name = bareName(deviceName);
    const QString &displayName = name;
    if (!isRemoteName(name))
        return std::make_unique<LocalTransport>(openLocation(deviceName), displayName);
    const std::optional<RemoteName> remote = parseRemoteName(name);
    if (!remote) {
        LinkFailure failure;
        failure.kind = LinkFailure::Kind::MalformedName;
        failure.port = displayName;
        throw EComError(failure);
    }
    return network::makeTransport(*remote, displayName, tls);
}

} // namespace serial
