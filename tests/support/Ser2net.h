#pragma once

#include "Ser2netServer.h"
#include "TestKeys.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// Ser2netServer with one accepter (or one of each kind), in the Qt types the tests use: kind
// "rfc2217" (Telnet with the com port option) or "socket" (raw TCP), as the port names that reach
// it say, plain or, given a key and certificate, over TLS.
struct Ser2netTlsFiles
{
    QString key;
    QString cert;
    bool clientAuth = false;
    QString authDir; // with clientAuth: USER/allowed_certs/ for each user let in
};

class Ser2net
{
public:
    using Tls = Ser2netTlsFiles;

    // The installed ser2net, or an empty string (tests then skip).
    static QString program() { return QString::fromStdString(Ser2netServer::program()); }
    // A TCP port on 127.0.0.1 that nothing listens on at the moment.
    static quint16 freePort() { return quint16(Ser2netServer::freePort()); }
    // The TLS accepter's files for pair's key and certificate; with clientAuth, the users listed
    // under authDir are let in.
    static Tls
    servingWith(const testkeys::Pair &pair, bool clientAuth = false, const QString &authDir = {})
    {
        return Tls{pair.key, pair.cert, clientAuth, authDir};
    }

    // Starts serving device (at 9600 8N1) and waits until it takes connections; false (with
    // errorText()) if it does not within a few seconds.
    bool start(const QString &kind, const QString &device, const Tls &tls = {});
    // The same with both kinds, plain, on the one device, as a rig's ser2net serves it to either
    // kind of client: portName() is the RFC 2217 one, rawPortName() the raw one. Only one
    // connection at a time can hold the device.
    bool startBoth(const QString &device);
    QString rawPortName() const;
    // The name to type for it: "rfc2217://127.0.0.1:PORT" or "socket://127.0.0.1:PORT", with
    // "+tls" after the scheme's name over TLS.
    QString portName() const;
    quint16 port() const;
    QString errorText() const { return m_error; }
    // SIGKILL: the server is gone at once, its connections reset or closed by the kernel.
    void kill();

private:
    bool launch(const QString &device,
                const std::vector<Ser2netServer::Kind> &kinds,
                const Ser2netServer::Tls &files);

    QTemporaryDir m_dir;
    std::unique_ptr<Ser2netServer> m_server; // ended before its folder goes
    QString m_error;
};
