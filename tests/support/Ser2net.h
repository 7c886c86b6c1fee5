#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Debian's ser2net serving one device on 127.0.0.1, started by a test: kind "rfc2217" (Telnet
// with the com port option) or "socket" (raw TCP), as the port names that reach it say.
//
// ser2net opens the device only when a client connects, so the device's far end must be free
// then (a PtyPair's slave is).
class Ser2net
{
public:
    // The installed ser2net, or an empty string (tests then skip).
    static QString program();
    // A TCP port on 127.0.0.1 that nothing listens on at the moment.
    static quint16 freePort();

    Ser2net() = default;
    ~Ser2net();
    Ser2net(const Ser2net &) = delete;
    Ser2net &operator=(const Ser2net &) = delete;

    // Starts serving device (at 9600 8N1) and waits until it takes connections; false (with
    // errorText()) if it does not within a few seconds.
    bool start(const QString &kind, const QString &device);
    // The name to type for it: "rfc2217://127.0.0.1:PORT" or "socket://127.0.0.1:PORT".
    QString portName() const;
    quint16 port() const { return m_port; }
    QString errorText() const { return m_error; }
    // SIGKILL: the server is gone at once, its connections reset or closed by the kernel.
    void kill();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_kind;
    QString m_error;
    quint16 m_port = 0;
};
