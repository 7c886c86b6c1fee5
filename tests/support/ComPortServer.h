#pragma once

#include "serial/TelnetCodec.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>
#include <utility>

// A com port server (RFC 2217) of the tests' own on 127.0.0.1, for what ser2net on a pty cannot
// show: it agrees to every option, answers each setting with the value asked for unless told
// another, sends whatever the test gives it (modem state notifications, malformed Telnet) and
// keeps the data it receives with IAC undoubled.
class ComPortServer : public QObject
{
public:
    ComPortServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_client = m_server.nextPendingConnection();
            if (m_greet)
                m_client->write(QByteArray::fromHex("FFFB00FFFD00FFFB03FFFD03FFFD2C") + m_hello);
            connect(m_client, &QTcpSocket::readyRead, this, [this] { onRead(); });
        });
    }
    QString portName() const
    {
        return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_server.serverPort());
    }
    // Answers command with value instead of what was asked.
    void answer(quint8 command, const QByteArray &value) { m_answers[command] = value; }
    void silent() { m_greet = false; }
    // Data the device sends as soon as the connection is there, before any setting is answered.
    void hello(const QByteArray &data) { m_hello = data; }
    void send(const QByteArray &wire)
    {
        if (!m_client)
            return;
        m_client->write(wire);
        m_client->flush();
    }
    QByteArray data() const { return m_data; }
    bool connected() const { return m_client && m_client->state() == QTcpSocket::ConnectedState; }

private:
    void onRead()
    {
        m_in += m_client->readAll();
        // Com port commands out of the stream; plain data kept (with IAC undoubled).
        while (!m_in.isEmpty()) {
            const qsizetype iac = m_in.indexOf('\xFF');
            if (iac < 0) {
                m_data += std::exchange(m_in, {});
                break;
            }
            m_data += m_in.left(iac);
            m_in.remove(0, iac);
            if (m_in.size() < 2)
                break;
            const auto verb = quint8(m_in[1]);
            if (verb == serial::telnet::kIac) {
                m_data += '\xFF';
                m_in.remove(0, 2);
            } else if (verb == serial::telnet::kSb) {
                const qsizetype end = m_in.indexOf(QByteArray("\xFF\xF0", 2));
                if (end < 0)
                    break;
                const QByteArray sb = m_in.mid(2, end - 2).replace("\xFF\xFF", "\xFF");
                m_in.remove(0, end + 2);
                if (sb.size() >= 2 && quint8(sb[0]) == serial::telnet::kComPort) {
                    const auto command = quint8(sb[1]);
                    const QByteArray value =
                        m_answers.count(command) ? m_answers[command] : sb.mid(2);
                    if (command <= serial::rfc2217::kSetControl)
                        m_client->write(serial::TelnetCodec::comPortCommand(
                            command + serial::rfc2217::kServerOffset, value));
                }
            } else {
                if (m_in.size() < 3)
                    break;
                m_in.remove(0, 3);
            }
        }
    }

    QTcpServer m_server;
    QTcpSocket *m_client = nullptr;
    QByteArray m_in;
    QByteArray m_data;
    std::map<quint8, QByteArray> m_answers;
    bool m_greet = true;
    QByteArray m_hello;
};
