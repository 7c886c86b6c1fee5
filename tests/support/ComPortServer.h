#pragma once

#include "network/TelnetCodec.h" // the option and command codes it is told of

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>
#include <set>
#include <vector>

// A com port server (RFC 2217) of the tests' own on 127.0.0.1, for what ser2net on a pty cannot
// show. It offers and asks for BINARY and SUPPRESS-GO-AHEAD and asks for COM-PORT-OPTION at once,
// unless told to refuse one of them; answers each setting with the value asked for unless told
// another; sends whatever the test gives it (modem state notifications, malformed Telnet); and
// records what the client sent: the data with IAC undoubled, every com port command and every
// option negotiation, each in the order it came.
class ComPortServer : public QObject
{
public:
    struct Command
    {
        quint8 command = 0;
        QByteArray value; // with IAC undoubled
        bool operator==(const Command &) const = default;
    };

    ComPortServer();

    QString portName() const;
    // Answers command with value instead of what was asked.
    void answer(quint8 command, const QByteArray &value) { m_answers[command] = value; }
    // The option is neither offered nor asked for, and refused whichever way the client asks.
    void refuse(quint8 option) { m_refused.insert(option); }
    // Takes the connection and says nothing at all: no negotiation, no answers.
    void silent() { m_greet = false; }
    // Data the device sends as soon as the connection is there, before any setting is answered.
    void hello(const QByteArray &data) { m_hello = data; }
    void send(const QByteArray &wire);

    QByteArray data() const { return m_data; }
    std::vector<Command> commands() const { return m_commands; }
    // IAC WILL/WONT/DO/DONT and the option, three bytes each, as the client sent them.
    QByteArray negotiation() const { return m_negotiation; }
    bool connected() const { return m_client && m_client->state() == QTcpSocket::ConnectedState; }

private:
    void onRead();
    void negotiated(quint8 verb, quint8 option);
    void subnegotiation(const QByteArray &sb);

    QTcpServer m_server;
    QTcpSocket *m_client = nullptr;
    QByteArray m_in;
    QByteArray m_data;
    QByteArray m_negotiation;
    std::vector<Command> m_commands;
    std::map<quint8, QByteArray> m_answers;
    std::set<quint8> m_refused;
    bool m_greet = true;
    QByteArray m_hello;
};
