/*
 * Carries the tests' Qt strings over to the plain C++ types of Ser2netServer and its answers back.
 * Both start functions end in launch(), which replaces the held server and copies its error text.
 * Names and port are then asked of that server by accepter index, and come out empty or 0 while
 * none is held.
 */
#include "Ser2net.h"

bool Ser2net::start(const QString &kind, const QString &device, const Tls &tls)
{
    const bool rfc2217 = kind == QLatin1String("rfc2217");
    const bool overTls = !tls.key.isEmpty();
    using Kind = Ser2netServer::Kind;
    const Kind accepter = overTls ? (rfc2217 ? Kind::Rfc2217Tls : Kind::RawTls)
                                  : (rfc2217 ? Kind::Rfc2217 : Kind::Raw);
    Ser2netServer::Tls files;
    files.key = tls.key.toStdString();
    files.cert = tls.cert.toStdString();
    files.clientAuth = tls.clientAuth;
    files.authDir = tls.authDir.toStdString();
    return launch(device, {accepter}, files);
}

bool Ser2net::startBoth(const QString &device)
{
    // The order fixes the indexes: portName() and port() use 0, rawPortName() uses 1, which after
    // start() does not exist, so that vector::at() throws.
    return launch(device, {Ser2netServer::Kind::Rfc2217, Ser2netServer::Kind::Raw}, {});
}

bool Ser2net::launch(const QString &device,
                     const std::vector<Ser2netServer::Kind> &kinds,
                     const Ser2netServer::Tls &files)
{
    // Assigning alone would build the new server before ending the old one.
    m_server.reset();
    if (!m_dir.isValid()) {
        m_error = m_dir.errorString();
        return false;
    }
    m_server = std::make_unique<Ser2netServer>(device.toStdString(), kinds,
                                               m_dir.path().toStdString(), std::string(), files);
    m_error = QString::fromStdString(m_server->error());
    return m_server->ok();
}

QString Ser2net::rawPortName() const
{
    return m_server ? QString::fromStdString(m_server->name(1)) : QString();
}

QString Ser2net::portName() const
{
    return m_server ? QString::fromStdString(m_server->name(0)) : QString();
}

quint16 Ser2net::port() const
{
    return m_server ? quint16(m_server->port(0)) : 0;
}

void Ser2net::kill()
{
    if (m_server)
        m_server->kill();
}
