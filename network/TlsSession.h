#pragma once

#include "serial/ComError.h"
#include "serial/Transport.h"

#include <QList>
#include <QObject>
#include <QSslError>
#include <QSslSocket>

#include <optional>

namespace network {

// The TLS part of a port over TLS: the socket's configuration (TLS 1.2 at least, the client's
// own certificate, the CAs the user named), and the trust decision on the certificate the
// server shows, made once the handshake has it and before a byte of data goes either way.
//
// The server's certificate is trusted when it is the one pinned, where one is; otherwise when a
// CA file given vouches for it (its name checked against the host), or else when it is the one
// the known-servers file records for the address (trust::decide). A certificate outside its
// dates never is. Anything
// else fails the handshake with the reason as data (refusal()). Nothing of a key or a
// certificate leaves here but a certificate's fingerprint.
class TlsSession : public QObject
{
    Q_OBJECT

public:
    TlsSession(QSslSocket *socket, const serial::RemoteName &name, QObject *parent = nullptr);

    void setOptions(const serial::TlsOptions &options) { m_options = options; }
    // Reads the files the options name into the socket's configuration; the failure
    // (TlsFileUnusable, KeyOpenToOthers, on the facts of base) where one cannot be used.
    std::optional<serial::LinkFailure> prepare(const serial::LinkFailure &base);
    // Forgets the last handshake's judgement, for a new open.
    void reset()
    {
        m_refusal.reset();
        m_judged = false;
    }
    // Starts the handshake on the connected socket.
    void start();
    // The client's certificate goes to the server in the handshake.
    bool offersCertificate() const { return m_offersCertificate; }
    QString certificateFile() const { return m_options.certFile; }
    // Why the handshake failed, where it failed for the server's certificate.
    const std::optional<serial::LinkFailure> &refusal() const { return m_refusal; }
    // Whether the handshake finished with a certificate trusted; false also refuses it.
    bool secured();

private:
    void configure(const serial::LinkFailure &base);
    void checkPeer(const QList<QSslError> &errors);
    // nothing where trusted
    std::optional<serial::LinkFailure> judge(bool vouchedByCa);

    QSslSocket *m_socket;
    serial::RemoteName m_name;
    serial::TlsOptions m_options;
    serial::LinkFailure m_base;
    bool m_offersCertificate = false;
    bool m_hasCa = false;
    bool m_judged = false;
    std::optional<serial::LinkFailure> m_refusal;
};

} // namespace network
