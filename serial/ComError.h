#pragma once

#include <QString>

#include <stdexcept>

namespace serial {

// The port's one error: the operating system's error code (errno), or 0 where the text is ours or
// the system gave no code, and the text to show the user.
class EComError : public std::runtime_error
{
public:
    EComError(int code, const QString &message);

    int code() const { return m_code; }
    QString message() const { return m_message; }

    // The system's text for an errno value: in Russian for every failure a port can bring, the
    // system's own words for the rest. No full stop: the error box ends every message alike.
    static QString systemText(int err);
    static EComError system(int err);
    static EComError closedPort();
    static EComError openPort();
    static EComError timeout();

private:
    int m_code;
    QString m_message;
};

} // namespace serial
