#include "network/TcpTransport.h"

#include "network/TlsSession.h"

#include "serial/ComError.h"
#include "serial/PortSettings.h"

#include <QSslSocket>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <utility>

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

namespace network {

using serial::LinkFailure;
using serial::PortSettings;
using serial::RemoteName;

namespace {

// A network that goes away while bytes wait for the server shows as an error after this long
// without an acknowledgement, rather than after the kernel's many minutes; an idle connection is
// probed as often, so that a server gone away is noticed while nothing is sent either.
constexpr int kDeadPeerMs = 10000;
constexpr int kKeepAliveIdleS = 5;
constexpr int kKeepAliveIntervalS = 2;
constexpr int kKeepAliveProbes = 3;

void tuneSocket(qintptr fd)
{
#if defined(Q_OS_LINUX)
    const int on = 1;
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // a frame goes at once
    ::setsockopt(int(fd), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    const int idle = kKeepAliveIdleS;
    const int interval = kKeepAliveIntervalS;
    const int probes = kKeepAliveProbes;
    const unsigned int userTimeout = kDeadPeerMs;
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
#else
    Q_UNUSED(fd)
#endif
}

// A server that writes a reply in two pieces with Nagle's algorithm on holds the second until
// the first is acknowledged: acknowledged at once after each read, rather than after the
// kernel's delayed-acknowledgement wait. The kernel leaves quick mode on its own, so it is asked
// again every time.
void acknowledgeAtOnce(qintptr fd)
{
#if defined(Q_OS_LINUX)
    const int on = 1;
    if (fd >= 0)
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    Q_UNUSED(fd)
#endif
}

// What ser2net sends a client it refuses because the device is held (by a connection of another
// port, or of this one), before it closes the connection: a line of its own, never the device's,
// since the device is not opened for that client. Matched whole, and only as all the data of a
// connection that ended before the port opened, so that nothing a device sends is taken for it.
constexpr QByteArrayView kInUseRefusals[] = {"Port's device already in use\r\n",
                                             "Port already in use\r\n"};

bool beginsRefusal(QByteArrayView first)
{
    return !first.isEmpty() &&
           std::any_of(std::begin(kInUseRefusals), std::end(kInUseRefusals),
                       [first](QByteArrayView refusal) { return refusal.startsWith(first); });
}

enum class ServerEnd { Quiet, MoreToRead, Ended };

// What the kernel holds of a connection that the socket has not read yet, without reading it.
ServerEnd serverEnd(qintptr fd)
{
    if (fd < 0)
        return ServerEnd::Ended;
#if defined(Q_OS_UNIX)
    char byte = 0;
    const ssize_t n = ::recv(int(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return ServerEnd::MoreToRead;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        return ServerEnd::Ended;
#else
    Q_UNUSED(fd)
#endif
    return ServerEnd::Quiet;
}

} // namespace

TcpTransport::TcpTransport(const RemoteName &name, const QString &displayName, LinkEvents &events)
    : m_events(events)
    , m_name(name)
    , m_displayName(displayName)
    , m_socket(name.tls ? new QSslSocket(this) : new QTcpSocket(this))
    , m_connectTimer(this)
    , m_quietTimer(this)
    , m_retryTimer(this)
{
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &TcpTransport::connectToServer);
    m_quietTimer.setSingleShot(true);
    m_quietTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_quietTimer, &QTimer::timeout, this, [this] {
        // A refusal's end may wait behind a busy event loop as long as the quiet did: the
        // kernel knows whether it has come.
        if (beginsRefusal(m_first)) {
            switch (serverEnd(m_socket->socketDescriptor())) {
            case ServerEnd::Ended:
                failOpen(failure(LinkFailure::Kind::ClosedBeforeOpen));
                return;
            case ServerEnd::MoreToRead: // for the socket to read first
                m_quietTimer.start(kQuietMinMs);
                return;
            case ServerEnd::Quiet:
                break;
            }
        }
        if (!m_first.isEmpty()) { // held, and nothing after it: data
            m_firstSeen = true;
            deliver(std::exchange(m_first, {}));
        }
        finishOpen();
    });
    connect(m_socket, &QTcpSocket::hostFound, this, [this] { m_connectClock.start(); });
    m_socket->setReadBufferSize(kReadPiece);
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setTimerType(Qt::PreciseTimer); // a coarse one may end 5 % early
    m_connectTimer.setInterval(kConnectTimeoutMs);
    connect(&m_connectTimer, &QTimer::timeout, this, &TcpTransport::onTimeout);
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        tuneSocket(m_socket->socketDescriptor());
        m_roundTripMs = m_connectClock.isValid() ? m_connectClock.elapsed() : 0;
        if (m_tls) {
            m_silenceTimer.start(quietMs());
            return;
        }
        m_state = State::Negotiating;
        connected();
    });
    if (name.tls) {
        auto *socket = static_cast<QSslSocket *>(m_socket);
        m_tls = new TlsSession(socket, name, this);
        m_silenceTimer.setSingleShot(true);
        m_silenceTimer.setTimerType(Qt::PreciseTimer);
        connect(&m_silenceTimer, &QTimer::timeout, this, [this] {
            m_handshaking = true;
            // The handshake's flights and the server's messages after it (session tickets,
            // before its first data) are read inside the socket, where no read of ours asks
            // for the acknowledgement at once.
            acknowledgeAtOnce(m_socket->socketDescriptor());
            m_tls->start();
        });
        connect(socket, &QSslSocket::encrypted, this, &TcpTransport::onEncrypted);
        // What was encrypted has left the socket for the kernel. A write of ours puts the
        // kernel's acknowledgements back to delayed: while the open goes on (the handshake's
        // last flight written, the server's tickets and its first data to come), at once again.
        connect(socket, &QSslSocket::encryptedBytesWritten, this, [this] {
            if (m_state != State::Open)
                acknowledgeAtOnce(m_socket->socketDescriptor());
            pump();
            if (m_state == State::Open)
                m_events.outputMoved();
        });
    }
    connect(m_socket, &QTcpSocket::readyRead, this, &TcpTransport::onReadyRead);
    m_readTimer.setSingleShot(true);
    m_readTimer.setInterval(0);
    connect(&m_readTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Open && m_socket->bytesAvailable() > 0)
            readSocket();
    });
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        pump();
        if (m_state == State::Open)
            m_events.outputMoved();
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, &TcpTransport::onError);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        if (m_state == State::Open)
            failLine(failure(LinkFailure::Kind::ClosedByServer));
        else if (m_state != State::Closed)
            failOpen(tlsOpenFailure(QAbstractSocket::RemoteHostClosedError)
                         .value_or(failure(LinkFailure::Kind::ClosedBeforeOpen)));
    });
}

TcpTransport::~TcpTransport()
{
    m_socket->disconnect(this);
    close();
}

std::optional<LinkFailure> TcpTransport::useTls(const serial::TlsOptions &options)
{
    if (!m_tls)
        return std::nullopt;
    m_tls->setOptions(options);
    return m_tls->prepare(failure(LinkFailure::Kind::TlsFileUnusable));
}

bool TcpTransport::open(const PortSettings &)
{
    close();
    ++m_generation;
    m_losing = false;
    m_refusedClock.invalidate();
    connectToServer();
    return false;
}

void TcpTransport::connectToServer()
{
    m_firstSeen = false;
    m_first.clear();
    m_state = State::Connecting;
    if (m_tls)
        m_tls->reset();
    newConnection();
    m_connectTimer.start();
    m_connectClock.start();
    // The name is looked up in the background; the connect itself never blocks either.
    m_socket->connectToHost(m_name.host, m_name.port);
}

void TcpTransport::close()
{
    m_connectTimer.stop();
    m_quietTimer.stop();
    m_silenceTimer.stop();
    m_handshaking = false;
    m_gotBytes = false;
    m_readTimer.stop();
    m_retryTimer.stop();
    m_state = State::Closed;
    m_output.clear();
    clearInput();
    m_suspended = false;
    // abort() drops what the socket still holds and ends a lookup or connect under way at once.
    m_socket->abort();
}

void TcpTransport::connected()
{
    m_quietTimer.start(quietMs());
}

int TcpTransport::quietMs() const
{
    return int(
        std::clamp<qint64>(kQuietRoundTrips * m_roundTripMs, kQuietMinMs, kConnectTimeoutMs));
}

void TcpTransport::finishOpen()
{
    m_connectTimer.stop();
    m_quietTimer.stop();
    m_state = State::Open;
    const quint64 generation = m_generation;
    m_events.opened();
    // The server opened the device when the connection came: what the device sent while the
    // settings were answered came after its open, and is read as the first bytes.
    if (m_state == State::Open && generation == m_generation && bytesAvailable() > 0)
        m_events.readyRead();
}

LinkFailure TcpTransport::failure(LinkFailure::Kind kind) const
{
    LinkFailure failure;
    failure.kind = kind;
    failure.port = m_displayName;
    failure.host = m_name.host;
    failure.tcpPort = m_name.port;
    failure.timeoutSeconds = kConnectTimeoutMs / 1000;
    return failure;
}

void TcpTransport::failOpen(const LinkFailure &failure)
{
    if (m_state == State::Closed || m_state == State::Open)
        return;
    if (failure.kind == LinkFailure::Kind::ClosedBeforeOpen && refusedInUse()) {
        retryInUse();
        return;
    }
    if (m_holdOutput) {
        // What the read that failed it has answered still goes out, as it would have at once;
        // a server that has gone meanwhile takes none of it, and its going is no news now.
        const QSignalBlocker quiet(m_socket);
        m_holdOutput = false;
        pump();
    }
    close();
    m_events.failed(failure);
}

bool TcpTransport::refusedInUse() const
{
    const QByteArray said = m_first + m_input.sliced(m_inputHead);
    return std::find(std::begin(kInUseRefusals), std::end(kInUseRefusals), said) !=
           std::end(kInUseRefusals);
}

// Nothing of the line's has gone to the server: the port was not open yet.
void TcpTransport::retryInUse()
{
    if (!m_refusedClock.isValid()) {
        m_refusedClock.start();
        m_retryMs = kInUseRetryMs;
    }
    const qint64 left = kInUseWithinMs - m_refusedClock.elapsed();
    close();
    if (left <= 0) {
        m_events.failed(failure(LinkFailure::Kind::PortInUse));
        return;
    }
    m_retryTimer.start(int(qMin<qint64>(m_retryMs, left)));
    m_retryMs *= 2;
}

void TcpTransport::failLine(const LinkFailure &failure)
{
    if (m_state != State::Open || m_losing)
        return; // reported once: a second error of the same loss comes here too
    m_losing = true;
    const quint64 generation = m_generation;
    // What arrived before the end is still there to be read; not so for a server that broke
    // the rules, whose later bytes are not the device's.
    if (failure.lost() && m_socket->bytesAvailable() > 0)
        received(m_socket->readAll());
    m_output.clear();
    m_events.lost(failure);
    if (m_state == State::Open && generation == m_generation)
        close();
}

LinkFailure::Kind TcpTransport::openFailure(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return LinkFailure::Kind::Refused;
    case QAbstractSocket::HostNotFoundError:
        return LinkFailure::Kind::HostNotFound;
    case QAbstractSocket::RemoteHostClosedError:
        return LinkFailure::Kind::ClosedBeforeOpen;
    case QAbstractSocket::SocketTimeoutError:
        return LinkFailure::Kind::TimedOut;
    case QAbstractSocket::NetworkError:
        return LinkFailure::Kind::Unreachable;
    default:
        break;
    }
    return LinkFailure::Kind::ConnectFailed;
}

void TcpTransport::onError(QAbstractSocket::SocketError error)
{
    if (m_state == State::Open) {
        failLine(failure(error == QAbstractSocket::RemoteHostClosedError
                             ? LinkFailure::Kind::ClosedByServer
                             : LinkFailure::Kind::NetworkLost));
    } else if (m_state != State::Closed) {
        failOpen(tlsOpenFailure(error).value_or(failure(openFailure(error))));
    }
}

void TcpTransport::onTimeout()
{
    // A plain server passes a client's handshake on to its device, and nothing answers it.
    if (m_handshaking && m_state == State::Connecting)
        failOpen(failure(LinkFailure::Kind::NotTlsServer));
    else
        failOpen(failure(LinkFailure::Kind::TimedOut));
}

std::optional<LinkFailure> TcpTransport::tlsOpenFailure(QAbstractSocket::SocketError error) const
{
    if (!m_tls || !m_handshaking)
        return std::nullopt;
    if (m_tls->refusal())
        return m_tls->refusal();
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::SslInternalError:
        // A server that asks for a client's certificate and does not take the one given (or
        // none) ends the connection during or right after the handshake, before any data.
        if (!m_gotBytes) {
            LinkFailure refused = failure(LinkFailure::Kind::CertificateRefused);
            refused.file = m_tls->offersCertificate() ? m_tls->certificateFile() : QString();
            return refused;
        }
        return std::nullopt;
    case QAbstractSocket::SslHandshakeFailedError: {
        LinkFailure failed = failure(LinkFailure::Kind::TlsFailed);
        failed.detail = m_socket->errorString();
        return failed;
    }
    default:
        break;
    }
    return std::nullopt;
}

void TcpTransport::onEncrypted()
{
    if (m_state != State::Connecting)
        return;
    if (!m_tls->secured()) {
        failOpen(*m_tls->refusal());
        return;
    }
    acknowledgeAtOnce(m_socket->socketDescriptor());
    m_state = State::Negotiating;
    connected();
    if (m_state == State::Negotiating && m_socket->bytesAvailable() > 0)
        onReadyRead();
}

void TcpTransport::onReadyRead()
{
    if (m_state == State::Closed)
        return;
    if (m_tls && m_state == State::Connecting) {
        // Bytes before the handshake: a plain server's greeting. Bytes after it wait for the
        // certificate's judgement.
        if (!m_handshaking)
            failOpen(failure(LinkFailure::Kind::NotTlsServer));
        return;
    }
    if (m_tls && m_state == State::Open) {
        queueRead();
        return;
    }
    readSocket();
}

// QSslSocket tells of every TLS record as soon as it has decrypted it, and decrypts all it has
// read from the kernel before it returns to the event loop: the records of one read from the
// kernel are taken in together, once, rather than each on its own with a read, a delivery and a
// system call for the acknowledgement. A zero timer rather than a queued call: it needs no wake-up
// of the event loop, which is a system call too.
void TcpTransport::queueRead()
{
    if (!m_readTimer.isActive())
        m_readTimer.start();
}

void TcpTransport::readSocket()
{
    m_gotBytes = true;
    // While the port opens, what a read makes the transport answer goes out in one write once
    // the read has all been taken in. A server that has closed its end already answers the first
    // write with a reset, and a second write failing on that would end the socket before what
    // the server sent ahead of its close (a refusal among it) had been taken in.
    const bool opening = m_state != State::Open;
    m_holdOutput = opening;
    received(m_socket->readAll());
    m_holdOutput = false;
    if (opening)
        pump();
    if (m_state != State::Closed)
        acknowledgeAtOnce(m_socket->socketDescriptor());
}

// QTcpSocket reads from the kernel only from the event loop; a close comes before it has looked
// again. What the kernel holds at this moment follows what the socket has, read past the socket
// so that its state stays as it is (an end of the connection found here is found again by the
// socket). Only what is there now, and no more than one read of the socket takes: the socket is
// read at every pass of the event loop, so only a server faster than any serial line leaves more
// in the kernel, and a close must not wait on decoding it (nor on a read until the kernel is
// empty, which such a server never lets end).
void TcpTransport::takeInput()
{
    if (m_state != State::Open)
        return;
    QByteArray bytes = m_socket->readAll();
#if defined(Q_OS_UNIX) && defined(FIONREAD)
    // Over TLS what the kernel holds is encrypted and is the socket's to read: it stays.
    const int fd = m_tls ? -1 : int(m_socket->socketDescriptor());
    int queued = 0;
    if (fd >= 0 && ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) {
        queued = int(qMin<qint64>(queued, kReadPiece));
        const qsizetype had = bytes.size();
        bytes.resize(had + queued);
        const ssize_t n = ::recv(fd, bytes.data() + had, size_t(queued), MSG_DONTWAIT);
        bytes.resize(had + qMax<ssize_t>(n, 0));
    }
#endif
    if (!bytes.isEmpty())
        received(bytes);
}

bool TcpTransport::isNegotiation(QByteArrayView first)
{
    if (first.size() < 2 || static_cast<quint8>(first[0]) != telnet::kIac)
        return false;
    const auto verb = static_cast<quint8>(first[1]);
    return verb == telnet::kSb || (verb >= telnet::kWill && verb <= telnet::kDont);
}

// A raw port whose server negotiates Telnet as soon as the connection is there is an RFC 2217
// port: its negotiation is not the device's, and the open (or the line, where it came late)
// fails instead of passing it on.
void TcpTransport::received(const QByteArray &bytes)
{
    if (m_firstSeen) {
        deliver(bytes);
        return;
    }
    m_first += bytes;
    if (m_first.isEmpty() ||
        (m_first.size() < 2 && static_cast<quint8>(m_first.at(0)) == telnet::kIac))
        return; // IAC alone: the verb after it decides
    // The start of ser2net's in-use refusal waits for the rest and the end of the connection
    // (see kInUseRefusals); anything else after it, or the quiet's end, passes it on as data.
    if (m_state == State::Negotiating && beginsRefusal(m_first))
        return;
    m_firstSeen = true;
    const QByteArray first = std::exchange(m_first, {});
    if (isNegotiation(first)) {
        if (m_state == State::Open)
            failLine(failure(LinkFailure::Kind::SpeaksRfc2217));
        else
            failOpen(failure(LinkFailure::Kind::SpeaksRfc2217));
        return;
    }
    deliver(first);
    if (m_state == State::Negotiating)
        finishOpen();
}

void TcpTransport::deliver(const QByteArray &data)
{
    if (data.isEmpty() || (m_state != State::Open && m_state != State::Negotiating))
        return;
    m_input.append(data);
    if (m_state == State::Open)
        m_events.readyRead();
}

bool TcpTransport::write(const QByteArray &bytes)
{
    if (m_state != State::Open)
        return false;
    sendRaw(encode(bytes));
    return true;
}

void TcpTransport::sendRaw(const QByteArray &wire)
{
    m_output.append(wire);
    pump();
}

void TcpTransport::pump()
{
    while (!m_output.isEmpty() && !m_suspended && !m_holdOutput && m_state != State::Closed &&
           m_socket->state() == QAbstractSocket::ConnectedState && socketHolds() == 0) {
        const qsizetype n = qMin<qsizetype>(m_output.size(), kChunk);
        m_socket->write(m_output.constData(), n);
        m_output.remove(0, n);
        // Into the kernel now, not from the event loop after the window has repainted.
        m_socket->flush();
    }
}

// What the socket has been given and not passed to the kernel yet: over TLS, what waits to be
// encrypted and what has been.
qint64 TcpTransport::socketHolds() const
{
    qint64 held = m_socket->bytesToWrite();
    if (m_tls)
        held += static_cast<const QSslSocket *>(m_socket)->encryptedBytesToWrite();
    return held;
}

void TcpTransport::flush()
{
    pump();
}

void TcpTransport::setSuspended(bool suspended)
{
    m_suspended = suspended;
    pump();
}

qint64 TcpTransport::pendingOutput() const
{
    if (m_state == State::Closed)
        return 0;
    qint64 pending = m_output.size() + socketHolds();
#if defined(Q_OS_UNIX) && defined(TIOCOUTQ)
    // Bytes the kernel holds that the server has not acknowledged yet.
    int queued = 0;
    if (m_socket->socketDescriptor() >= 0 &&
        ::ioctl(int(m_socket->socketDescriptor()), TIOCOUTQ, &queued) == 0 && queued > 0)
        pending += queued;
#endif
    return pending;
}

qint64 TcpTransport::discardOutput()
{
    m_output.clear();
    return pendingOutput();
}

qint64 TcpTransport::read(char *buffer, qint64 maxSize)
{
    const qint64 n = qMin<qint64>(maxSize, bytesAvailable());
    if (n <= 0)
        return 0;
    memcpy(buffer, m_input.constData() + m_inputHead, size_t(n));
    m_inputHead += n;
    // Moving what is left to the front after every slice would copy a long reply over and over:
    // only once the part read is the larger one.
    if (m_inputHead == m_input.size())
        clearInput();
    else if (m_inputHead > m_input.size() / 2) {
        m_input.remove(0, m_inputHead);
        m_inputHead = 0;
    }
    return n;
}

void TcpTransport::clearInput()
{
    m_input.clear();
    m_inputHead = 0;
}

} // namespace network
