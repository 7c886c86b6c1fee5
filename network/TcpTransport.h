#pragma once

#include "network/Link.h"
#include "network/TelnetCodec.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

namespace network {

class TlsSession;

// A port across the network as raw TCP: every byte of the connection is a byte of the line, and
// the line settings stay as the server has them.
//
// A server that speaks first speaks within about a round trip of the connection: a com port
// server's Telnet negotiation does. So the open finishes once data has come, or once the server
// has stayed quiet for kQuietRoundTrips round trips (the connect's own time, at least
// kQuietMinMs); Telnet negotiation first fails it, without a byte sent. Negotiation as the first
// bytes after that fails the open line.
//
// Over TLS ("+tls" in the name) the socket is a QSslSocket and the same bytes pass through it
// decrypted: nothing before the server has shown it waits for a client's handshake (a TLS
// server never speaks first: bytes within kQuietRoundTrips round trips of the connect are a
// plain server's, and fail the open), nothing of data before the handshake has finished with a
// certificate TlsSession trusts. A server that refuses the client's certificate (or wants one)
// ends the connection within about a round trip of the handshake's end, before the raw port's
// quiet has passed.
//
// Name lookup and connecting run in the background (QTcpSocket's own); an open that has not
// finished within kConnectTimeoutMs fails. Output is given to the socket in pieces of at most
// kChunk bytes and the next piece only once the socket has passed the last one to the kernel,
// so that what has not been given yet can still be taken back.
class TcpTransport : public QObject, public Link
{
    Q_OBJECT

public:
    static constexpr int kConnectTimeoutMs = 5000;
    // How long an RFC 2217 port waits for the server's first bytes once connected: a com port
    // server negotiates as soon as a client connects, and nothing goes to a server before it
    // has shown that it speaks Telnet.
    static constexpr int kGreetingWaitMs = 2000;
    static constexpr int kQuietRoundTrips = 3;
    static constexpr int kQuietMinMs = 10;
    static constexpr int kChunk = 4096;
    // The most the socket reads from the kernel at one event: a flood is taken in pieces that
    // each leave the event loop free again soon, rather than in one large copy.
    static constexpr qint64 kReadPiece = 256 * 1024;
    // A server whose device another client holds refuses the connection (ser2net does so
    // too for a moment after the last client has gone: it lets the device go on a timer, after
    // it has closed that client's connection). The open tries again, after kInUseRetryMs and
    // twice as long each time after that, for at most kInUseWithinMs after the first refusal.
    static constexpr int kInUseRetryMs = 10;
    static constexpr int kInUseWithinMs = 1000;

    TcpTransport(const serial::RemoteName &name, const QString &displayName, LinkEvents &events);
    ~TcpTransport() override;

    std::optional<serial::LinkFailure> useTls(const serial::TlsOptions &options) override;

    bool open(const serial::PortSettings &settings) override;
    void close() override;
    bool isOpen() const override { return m_state == State::Open; }
    bool write(const QByteArray &bytes) override;
    void flush() override;
    qint64 pendingOutput() const override;
    qint64 discardOutput() override;
    qint64 bytesAvailable() const override { return m_input.size() - m_inputHead; }
    qint64 read(char *buffer, qint64 maxSize) override;
    void clearInput() override;
    void takeInput() override;
    std::optional<serial::ModemLines> readModemLines() override { return std::nullopt; }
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
    // Each connection of an open starts here, the first and each one that follows a refusal:
    // what was learnt of an earlier one is forgotten.
    virtual void newConnection() {}

    LinkEvents &events() const { return m_events; }
    void sendRaw(const QByteArray &wire);
    void deliver(const QByteArray &data);
    void finishOpen();
    serial::LinkFailure failure(serial::LinkFailure::Kind kind) const;
    void failOpen(const serial::LinkFailure &failure);
    // The open line fails: lost() is emitted once, then the transport closes.
    void failLine(const serial::LinkFailure &failure);
    void setSuspended(bool suspended);
    State state() const { return m_state; }
    // Counts the opens: a receiver of a signal may have closed and opened again meanwhile.
    quint64 openCount() const { return m_generation; }
    // Whether the first bytes of a connection are Telnet negotiation (IAC and a verb or SB).
    static bool isNegotiation(QByteArrayView first);

private:
    void connectToServer();
    bool refusedInUse() const;
    void retryInUse();
    void pump();
    void onReadyRead();
    void queueRead();
    // Takes in what the socket holds.
    void readSocket();
    void onError(QAbstractSocket::SocketError error);
    void onTimeout();
    void firstBytes(const QByteArray &bytes);
    void onEncrypted();
    // Why an open over TLS that has started its handshake failed when the socket reports error
    // or the connection ends, or nothing where plain TCP's reason stands.
    std::optional<serial::LinkFailure> tlsOpenFailure(QAbstractSocket::SocketError error) const;
    qint64 socketHolds() const;
    static serial::LinkFailure::Kind openFailure(QAbstractSocket::SocketError error);

    LinkEvents &m_events;
    serial::RemoteName m_name;
    QString m_displayName;
    QTcpSocket *m_socket;        // a child: a QSslSocket over TLS
    TlsSession *m_tls = nullptr; // a child, over TLS
    QTimer m_silenceTimer;       // over TLS: the server's quiet before the handshake
    bool m_handshaking = false;
    bool m_gotBytes = false; // bytes have come since the connection was up
    QTimer m_readTimer;      // over TLS: the socket's decrypted records wait to be taken in
    QTimer m_connectTimer;
    State m_state = State::Closed;
    QByteArray m_output; // not given to the socket yet
    QByteArray m_input;
    qsizetype m_inputHead = 0; // read up to here: a long reply is read in slices from the front
    bool m_suspended = false;
    bool m_holdOutput = false; // a read while opening is being taken in
    bool m_losing = false;
    bool m_firstSeen = false; // raw TCP: the connection's first bytes have been looked at
    QByteArray m_first;       // raw TCP: the first bytes, while an IAC alone or a refusal's start
    QTimer m_quietTimer;      // raw TCP: the server's quiet after the connect
    QElapsedTimer m_connectClock;
    qint64 m_roundTripMs = 0; // the connect's own time
    // How long a server that speaks first may take to: kQuietRoundTrips round trips.
    int quietMs() const;
    QTimer m_retryTimer;          // while it runs, a refused open waits to try again
    QElapsedTimer m_refusedClock; // since the open's first refusal
    int m_retryMs = kInUseRetryMs;
    quint64 m_generation = 0;
};

} // namespace network
