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

    // The system's text for an errno value, in the language of Qt's own texts where Qt has one.
    static EComError system(int err);
    static EComError closedPort();
    static EComError openPort();
    static EComError timeout();

private:
    int m_code;
    QString m_message;
};

} // namespace serial
