#include "Ser2net.h"

bool Ser2net::start(const QString &kind, const QString &device)
{
    m_server.reset();
    if (!m_dir.isValid()) {
        m_error = m_dir.errorString();
        return false;
    }
    const auto accepter =
        kind == QLatin1String("rfc2217") ? Ser2netServer::Kind::Rfc2217 : Ser2netServer::Kind::Raw;
    m_server = std::make_unique<Ser2netServer>(device.toStdString(),
                                               std::vector<Ser2netServer::Kind>{accepter},
                                               m_dir.path().toStdString());
    m_error = QString::fromStdString(m_server->error());
    return m_server->ok();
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
