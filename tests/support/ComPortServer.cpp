/*
 * Plays the server end of an RFC 2217 connection on loopback, scripted by the test and recording
 * what the client sends. A new connection gets the greeting, and from then on onRead sorts the
 * arriving bytes into data, option negotiations and com port commands. What refuse, silent and
 * hello set shapes the greeting only if it is set before the client connects, because the greeting
 * is built at that moment.
 */
#include "ComPortServer.h"

#include <utility>

using namespace network;

namespace {

QByteArray command(quint8 verb, quint8 option)
{
    QByteArray out(1, char(telnet::kIac));
    out.append(char(verb));
    out.append(char(option));
    return out;
}

} // namespace

ComPortServer::ComPortServer()
{
    // Port 0 lets the system pick a free port, which portName reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        m_client = m_server.nextPendingConnection();
        if (m_greet) {
            QByteArray greeting;
            for (const quint8 option : {telnet::kBinary, telnet::kSuppressGoAhead}) {
                if (!m_refused.count(option))
                    greeting += command(telnet::kWill, option) + command(telnet::kDo, option);
            }
            if (!m_refused.count(telnet::kComPort))
                greeting += command(telnet::kDo, telnet::kComPort);
            m_client->write(greeting + m_hello);
        }
        connect(m_client, &QTcpSocket::readyRead, this, [this] { onRead(); });
    });
}

QString ComPortServer::portName() const
{
    return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_server.serverPort());
}

void ComPortServer::send(const QByteArray &wire)
{
    if (!m_client)
        return;
    m_client->write(wire);
    m_client->flush();
}

void ComPortServer::onRead()
{
    m_in += m_client->readAll();
    while (!m_in.isEmpty()) {
        const qsizetype iac = m_in.indexOf('\xFF');
        if (iac < 0) {
            m_data += std::exchange(m_in, {});
            break;
        }
        m_data += m_in.left(iac);
        m_in.remove(0, iac);
        // A lone IAC at the end of a read stays in m_in until its verb arrives; the breaks below
        // keep cut sequences the same way.
        if (m_in.size() < 2)
            break;
        const auto verb = quint8(m_in[1]);
        if (verb == telnet::kIac) {
            m_data += '\xFF';
            m_in.remove(0, 2);
        } else if (verb == telnet::kSb) {
            const qsizetype end = m_in.indexOf(QByteArray("\xFF\xF0", 2));
            if (end < 0)
                break;
            // For FF FA 2C 01 00 00 25 80 FF F0, end is 8, so the body is the six bytes from 2C to
            // 80 and ten bytes leave m_in.
            const QByteArray sb = m_in.mid(2, end - 2).replace("\xFF\xFF", "\xFF");
            m_in.remove(0, end + 2);
            subnegotiation(sb);
        } else if (verb >= telnet::kWill && verb <= telnet::kDont) {
            if (m_in.size() < 3)
                break;
            const auto option = quint8(m_in[2]);
            m_in.remove(0, 3);
            negotiated(verb, option);
        } else {
            m_in.remove(0, 2);
        }
    }
}

// The greeting already agreed to what is not refused: only a refusal is owed.
void ComPortServer::negotiated(quint8 verb, quint8 option)
{
    // Recorded ahead of the return, so a silent server still logs what the client asked.
    m_negotiation += command(verb, option);
    if (!m_greet || !m_refused.count(option))
        return;
    if (verb == telnet::kWill)
        m_client->write(command(telnet::kDont, option));
    else if (verb == telnet::kDo)
        m_client->write(command(telnet::kWont, option));
}

void ComPortServer::subnegotiation(const QByteArray &sb)
{
    if (sb.size() < 2 || quint8(sb[0]) != telnet::kComPort)
        return;
    const auto code = quint8(sb[1]);
    m_commands.push_back({code, sb.mid(2)});
    // Codes above the settings are recorded but get no reply; a setting such as 1 is answered as
    // 101.
    if (!m_greet || m_refused.count(telnet::kComPort) || code > rfc2217::kSetControl)
        return;
    const QByteArray value = m_answers.count(code) ? m_answers[code] : sb.mid(2);
    m_client->write(TelnetCodec::comPortCommand(code + rfc2217::kServerOffset, value));
}
