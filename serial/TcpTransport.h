#pragma once

#include "serial/TelnetCodec.h"
#include "serial/Transport.h"

#include <QTcpSocket>
#include <QTimer>

namespace serial {

// A port across the network as raw TCP: every byte of the connection is a byte of the line, and
// the line settings stay as the server has them.
//
// Name lookup and connecting run in the background (QTcpSocket's own); an open that has not
// finished within kConnectTimeoutMs fails. Output is given to the socket in pieces of at most
// kChunk bytes and the next piece only once the socket has passed the last one to the kernel,
// so that what has not been given yet can still be taken back.
class TcpTransport : public Transport
{
    Q_OBJECT

public:
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kChunk = 4096;
    // The most the socket reads from the kernel at one event: a flood is taken in pieces that
    // each leave the event loop free again soon, rather than in one large copy.
    static constexpr qint64 kReadPiece = 256 * 1024;

    TcpTransport(const RemoteName &name, const QString &displayName, QObject *parent = nullptr);
    ~TcpTransport() override;

    bool open(const PortSettings &settings) override;
    void close() override;
    bool isOpen() const override { return m_state == State::Open; }
    void write(const QByteArray &bytes) override;
    void flush() override;
    qint64 pendingOutput() const override;
    qint64 discardOutput() override;
    qint64 bytesAvailable() const override { return m_input.size() - m_inputHead; }
    qint64 read(char *buffer, qint64 maxSize) override;
    void clearInput() override;
    void takeInput() override;
    std::optional<ModemLines> readModemLines() override { return std::nullopt; }
    bool notifiesModemLines() const override { return false; }
    bool hasSettings() const override { return false; }

protected:
    enum class State { Closed, Connecting, Negotiating, Open };

    // The connection is up: a raw port is open now; Telnet starts negotiating.
    virtual void connected();
    // Bytes from the socket.
    virtual void received(const QByteArray &bytes);
    // Bytes for the line as they go on the wire.
    virtual QByteArray encode(const QByteArray &bytes) { return bytes; }

    void sendRaw(const QByteArray &wire);
    void deliver(const QByteArray &data);
    void finishOpen();
    LinkFailure failure(LinkFailure::Kind kind) const;
    void failOpen(const LinkFailure &failure);
    void setSuspended(bool suspended);
    State state() const { return m_state; }

private:
    void pump();
    void onReadyRead();
    void onError(QAbstractSocket::SocketError error);
    void onTimeout();
    static LinkFailure::Kind openFailure(QAbstractSocket::SocketError error);
    void loseLine(LinkFailure::Kind kind);

    RemoteName m_name;
    QString m_displayName;
    QTcpSocket m_socket;
    QTimer m_connectTimer;
    State m_state = State::Closed;
    QByteArray m_output; // not given to the socket yet
    QByteArray m_input;
    qsizetype m_inputHead = 0; // read up to here: a long reply is read in slices from the front
    bool m_suspended = false;
    bool m_losing = false;
    quint64 m_generation = 0;
};

// A port across the network as Telnet with the com port option (RFC 2217): the line settings go
// to the server's real port, and the open finishes only once the server has answered every one
// of them with the value asked for and agreed to BINARY both ways. CTS and DSR come from the
// server's modem state notifications; DTR and RTS are never asked for, since a server whose port
// has no modem lines never answers for them.
class Rfc2217Transport : public TcpTransport
{
    Q_OBJECT

public:
    // The modem lines the lamps show, and their changes.
    static constexpr quint8 kModemMask =
        rfc2217::kModemCts | rfc2217::kModemDsr | rfc2217::kModemDeltaCts | rfc2217::kModemDeltaDsr;

    Rfc2217Transport(const RemoteName &name, const QString &displayName, QObject *parent = nullptr);

    bool open(const PortSettings &settings) override;
    std::optional<ModemLines> readModemLines() override;
    bool notifiesModemLines() const override { return true; }
    bool hasSettings() const override { return true; }

protected:
    void connected() override;
    void received(const QByteArray &bytes) override;
    QByteArray encode(const QByteArray &bytes) override { return TelnetCodec::encodeData(bytes); }

private:
    struct Asked
    {
        quint8 command;
        QByteArray value;
        LinkFailure::Setting setting;
        bool answered = false;
    };

    void sendSettings();
    void setModemLines(bool cts, bool dsr);
    bool checkAnswer(const TelnetCodec::ComPortMessage &message);
    void negotiate();

    TelnetCodec m_codec;
    std::vector<Asked> m_asked;
    PortSettings m_settings; // as asked for at the open
    bool m_settingsSent = false;
    ModemLines m_lines;
};

} // namespace serial
