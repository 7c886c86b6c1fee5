#include "serial/TcpTransport.h"

#include "serial/ComError.h"
#include "serial/PortSettings.h"

#include <QtEndian>

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

namespace serial {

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

quint8 parityValue(QSerialPort::Parity parity)
{
    switch (parity) {
    case QSerialPort::EvenParity:
        return rfc2217::kParityEven;
    case QSerialPort::OddParity:
        return rfc2217::kParityOdd;
    case QSerialPort::MarkParity:
        return rfc2217::kParityMark;
    case QSerialPort::SpaceParity:
        return rfc2217::kParitySpace;
    case QSerialPort::NoParity:
        break;
    }
    return rfc2217::kParityNone;
}

quint8 stopValue(QSerialPort::StopBits stopBits)
{
    switch (stopBits) {
    case QSerialPort::TwoStop:
        return rfc2217::kStopTwo;
    case QSerialPort::OneAndHalfStop:
        return rfc2217::kStopOneAndHalf;
    case QSerialPort::OneStop:
        break;
    }
    return rfc2217::kStopOne;
}

quint8 flowValue(QSerialPort::FlowControl flow)
{
    switch (flow) {
    case QSerialPort::HardwareControl:
        return rfc2217::kFlowHardware;
    case QSerialPort::SoftwareControl:
        return rfc2217::kFlowXonXoff;
    case QSerialPort::NoFlowControl:
        break;
    }
    return rfc2217::kFlowNone;
}

QByteArray byteValue(quint8 value)
{
    return QByteArray(1, static_cast<char>(value));
}

} // namespace

TcpTransport::TcpTransport(const RemoteName &name, const QString &displayName, QObject *parent)
    : Transport(parent)
    , m_name(name)
    , m_displayName(displayName)
    , m_socket(this)
    , m_connectTimer(this)
{
    m_socket.setReadBufferSize(kReadPiece);
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setTimerType(Qt::PreciseTimer); // a coarse one may end 5 % early
    m_connectTimer.setInterval(kConnectTimeoutMs);
    connect(&m_connectTimer, &QTimer::timeout, this, &TcpTransport::onTimeout);
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        m_state = State::Negotiating;
        tuneSocket(m_socket.socketDescriptor());
        connected();
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &TcpTransport::onReadyRead);
    connect(&m_socket, &QTcpSocket::bytesWritten, this, [this] {
        pump();
        if (m_state == State::Open)
            emit outputMoved();
    });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &TcpTransport::onError);
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
        if (m_state == State::Open)
            loseLine(LinkFailure::Kind::ClosedByServer);
        else if (m_state != State::Closed)
            failOpen(failure(LinkFailure::Kind::ClosedBeforeOpen));
    });
}

TcpTransport::~TcpTransport()
{
    m_socket.disconnect(this);
    close();
}

bool TcpTransport::open(const PortSettings &)
{
    close();
    ++m_generation;
    m_losing = false;
    m_state = State::Connecting;
    m_connectTimer.start();
    // The name is looked up in the background; the connect itself never blocks either.
    m_socket.connectToHost(m_name.host, m_name.port);
    return false;
}

void TcpTransport::close()
{
    m_connectTimer.stop();
    m_state = State::Closed;
    m_output.clear();
    clearInput();
    m_suspended = false;
    // abort() drops what the socket still holds and ends a lookup or connect under way at once.
    m_socket.abort();
}

void TcpTransport::connected()
{
    finishOpen();
}

void TcpTransport::finishOpen()
{
    m_connectTimer.stop();
    m_state = State::Open;
    const quint64 generation = m_generation;
    emit opened();
    // The server opened the device when the connection came: what the device sent while the
    // settings were answered came after its open, and is read as the first bytes.
    if (m_state == State::Open && generation == m_generation && bytesAvailable() > 0)
        emit readyRead();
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
    close();
    emit failed(failure);
}

void TcpTransport::loseLine(LinkFailure::Kind kind)
{
    if (m_state != State::Open || m_losing)
        return; // reported once: a second error of the same loss comes here too
    m_losing = true;
    const quint64 generation = m_generation;
    // What arrived before the end is still there to be read.
    if (m_socket.bytesAvailable() > 0)
        received(m_socket.readAll());
    m_output.clear();
    emit lost(failure(kind));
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
        loseLine(error == QAbstractSocket::RemoteHostClosedError ? LinkFailure::Kind::ClosedByServer
                                                                 : LinkFailure::Kind::NetworkLost);
    } else if (m_state != State::Closed) {
        failOpen(failure(openFailure(error)));
    }
}

void TcpTransport::onTimeout()
{
    failOpen(failure(LinkFailure::Kind::TimedOut));
}

void TcpTransport::onReadyRead()
{
    if (m_state == State::Closed)
        return;
    received(m_socket.readAll());
}

// QTcpSocket reads from the kernel only from the event loop; a close comes before it has looked
// again. What the kernel holds follows what the socket has, read past the socket so that its
// state stays as it is (an end of the connection found here is found again by the socket).
void TcpTransport::takeInput()
{
    if (m_state != State::Open)
        return;
    QByteArray bytes = m_socket.readAll();
#ifdef Q_OS_UNIX
    char buffer[16384];
    ssize_t n = 0;
    while ((n = ::recv(int(m_socket.socketDescriptor()), buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        bytes.append(buffer, n);
#endif
    if (!bytes.isEmpty())
        received(bytes);
}

void TcpTransport::received(const QByteArray &bytes)
{
    deliver(bytes);
}

void TcpTransport::deliver(const QByteArray &data)
{
    if (data.isEmpty() || (m_state != State::Open && m_state != State::Negotiating))
        return;
    m_input.append(data);
    if (m_state == State::Open)
        emit readyRead();
}

void TcpTransport::write(const QByteArray &bytes)
{
    if (m_state != State::Open)
        throw EComError::closedPort();
    sendRaw(encode(bytes));
}

void TcpTransport::sendRaw(const QByteArray &wire)
{
    m_output.append(wire);
    pump();
}

void TcpTransport::pump()
{
    while (!m_output.isEmpty() && !m_suspended && m_state != State::Closed &&
           m_socket.state() == QAbstractSocket::ConnectedState && m_socket.bytesToWrite() == 0) {
        const qsizetype n = qMin<qsizetype>(m_output.size(), kChunk);
        m_socket.write(m_output.constData(), n);
        m_output.remove(0, n);
        // Into the kernel now, not from the event loop after the window has repainted.
        m_socket.flush();
    }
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
    qint64 pending = m_output.size() + m_socket.bytesToWrite();
#if defined(Q_OS_UNIX) && defined(TIOCOUTQ)
    // Bytes the kernel holds that the server has not acknowledged yet.
    int queued = 0;
    if (m_socket.socketDescriptor() >= 0 &&
        ::ioctl(int(m_socket.socketDescriptor()), TIOCOUTQ, &queued) == 0 && queued > 0)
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

Rfc2217Transport::Rfc2217Transport(const RemoteName &name,
                                   const QString &displayName,
                                   QObject *parent)
    : TcpTransport(name, displayName, parent)
{}

bool Rfc2217Transport::open(const PortSettings &settings)
{
    using namespace rfc2217;
    m_codec = TelnetCodec{};
    m_settingsSent = false;
    m_lines = {};
    QByteArray baud(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(settings.baudRate), baud.data());
    // In the order the com port option recommends: speed, data size, parity, stop size.
    using Setting = LinkFailure::Setting;
    m_settings = settings;
    m_asked = {
        {kSetBaudRate, baud, Setting::Speed},
        {kSetDataSize, byteValue(quint8(settings.dataBits)), Setting::DataBits},
        {kSetParity, byteValue(parityValue(settings.parity)), Setting::Parity},
        {kSetStopSize, byteValue(stopValue(settings.stopBits)), Setting::StopBits},
        {kSetControl, byteValue(flowValue(settings.flowControl)), Setting::FlowControl},
    };
    return TcpTransport::open(settings);
}

std::optional<ModemLines> Rfc2217Transport::readModemLines()
{
    if (!isOpen())
        return std::nullopt;
    return m_lines;
}

void Rfc2217Transport::setModemLines(bool cts, bool dsr)
{
    if (cts == m_lines.cts && dsr == m_lines.dsr)
        return;
    m_lines = {cts, dsr};
    if (isOpen())
        emit modemLinesChanged(cts, dsr);
}

void Rfc2217Transport::connected()
{
    sendRaw(m_codec.start());
}

void Rfc2217Transport::sendSettings()
{
    m_settingsSent = true;
    QByteArray wire;
    for (const Asked &asked : m_asked)
        wire += TelnetCodec::comPortCommand(asked.command, asked.value);
    // Not waited for: a server need not answer the mask.
    wire += TelnetCodec::comPortCommand(rfc2217::kSetModemStateMask, byteValue(kModemMask));
    sendRaw(wire);
}

bool Rfc2217Transport::checkAnswer(const TelnetCodec::ComPortMessage &message)
{
    if (message.command < rfc2217::kServerOffset)
        return true;
    const quint8 command = message.command - rfc2217::kServerOffset;
    for (Asked &asked : m_asked) {
        if (asked.command != command || asked.answered)
            continue;
        // The answer is the value the server's port now has.
        if (message.value != asked.value) {
            LinkFailure refused = failure(LinkFailure::Kind::SettingRefused);
            refused.setting = asked.setting;
            refused.asked = m_settings;
            failOpen(refused);
            return false;
        }
        asked.answered = true;
        break;
    }
    return true;
}

void Rfc2217Transport::negotiate()
{
    using telnet::kBinary;
    using telnet::kComPort;
    using State = TelnetCodec::OptionState;
    if (m_codec.local(kComPort) == State::Off) {
        failOpen(failure(LinkFailure::Kind::NotComPortServer));
        return;
    }
    if (m_codec.local(kBinary) == State::Off || m_codec.remote(kBinary) == State::Off) {
        failOpen(failure(LinkFailure::Kind::NoBinary));
        return;
    }
    if (m_codec.local(kComPort) == State::On && !m_settingsSent)
        sendSettings();
    if (!m_settingsSent || !m_codec.binary())
        return;
    for (const Asked &asked : m_asked) {
        if (!asked.answered)
            return;
    }
    finishOpen();
}

void Rfc2217Transport::received(const QByteArray &bytes)
{
    const TelnetCodec::Received in = m_codec.receive(bytes);
    if (!in.reply.isEmpty())
        sendRaw(in.reply);
    for (const TelnetCodec::ComPortMessage &message : in.comPort) {
        if (state() == State::Negotiating && !checkAnswer(message))
            return;
        if (state() == State::Closed)
            return;
        switch (message.command) {
        case rfc2217::kServerOffset + rfc2217::kNotifyModemState:
            if (!message.value.isEmpty()) {
                const auto lines = static_cast<quint8>(message.value.at(0));
                setModemLines(lines & rfc2217::kModemCts, lines & rfc2217::kModemDsr);
            }
            break;
        case rfc2217::kServerOffset + rfc2217::kFlowControlSuspend:
            setSuspended(true);
            break;
        case rfc2217::kServerOffset + rfc2217::kFlowControlResume:
            setSuspended(false);
            break;
        default:
            break;
        }
    }
    if (state() == State::Negotiating)
        negotiate();
    deliver(in.data);
}

} // namespace serial
