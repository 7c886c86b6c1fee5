/*
 * Builds the exceptions ComPort throws, leaving facts not set here at LinkFailure's defaults, and
 * formats a failure's host and port.
 */
#include "serial/ComError.h"

namespace serial {

QString LinkFailure::address() const
{
    // Without brackets the port would read as another IPv6 group: ::1 with 4000 gives [::1]:4000.
    const QString bracketed =
        host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(bracketed).arg(tcpPort);
}

EComError EComError::system(int err)
{
    LinkFailure failure;
    failure.kind = LinkFailure::Kind::System;
    failure.errorCode = err;
    return EComError(failure);
}

EComError EComError::of(LinkFailure::Kind kind)
{
    LinkFailure failure;
    failure.kind = kind;
    return EComError(failure);
}

} // namespace serial
