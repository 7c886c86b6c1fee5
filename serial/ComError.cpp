#include "serial/ComError.h"

namespace serial {

EComError::EComError(int code, const QString &message)
    : std::runtime_error(message.toStdString()), m_code(code), m_message(message)
{}

EComError EComError::system(int err)
{
    return EComError(err, qt_error_string(err));
}

EComError EComError::closedPort()
{
    return EComError(0, QStringLiteral("Can't perform this operation on a closed port"));
}

EComError EComError::openPort()
{
    return EComError(0, QStringLiteral("Can't perform this operation on an open port"));
}

EComError EComError::timeout()
{
    return EComError(0, QStringLiteral("Timeout"));
}

} // namespace serial
