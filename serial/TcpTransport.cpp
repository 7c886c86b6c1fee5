#include "serial/TcpTransport.h"

#include "serial/ComError.h"
#include "serial/PortSettings.h"

#include <QtEndian>

#include <algorithm>
#include <utility>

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

// The settings with the one that a server answered set to its answer, where the answer is a
// value the settings can hold.
PortSettings
withAnswer(PortSettings settings, LinkFailure::Setting setting, const QByteArray &value)
{
    using Setting = LinkFailure::Setting;
    if (value.isEmpty())
        return settings;
    const auto code = static_cast<quint8>(value.at(0));
    switch (setting) {
    case Setting::Speed:
        if (value.size() == 4)
            settings.baudRate = qint32(qFromBigEndian<quint32>(value.constData()));
        break;
    case Setting::DataBits:
        if (code >= 5 && code <= 8)
            settings.dataBits = QSerialPort::DataBits(code);
        break;
    case Setting::Parity:
        for (const QSerialPort::Parity parity :
             {QSerialPort::NoParity, QSerialPort::EvenParity, QSerialPort::OddParity,
              QSerialPort::MarkParity, QSerialPort::SpaceParity})
            if (parityValue(parity) == code)
                settings.parity = parity;
        break;
    case Setting::StopBits:
        for (const QSerialPort::StopBits bits :
             {QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop})
            if (stopValue(bits) == code)
                settings.stopBits = bits;
        break;
    case Setting::FlowControl:
        for (const QSerialPort::FlowControl flow :
             {QSerialPort::NoFlowControl, QSerialPort::HardwareControl,
              QSerialPort::SoftwareControl})
            if (flowValue(flow) == code)
                settings.flowControl = flow;
        break;
    }
    return settings;
}

} // namespace

TcpTransport::TcpTransport(const RemoteName &name, const QString &displayName, QObject *parent)
    : Transport(parent)
    , m_name(name)
    , m_displayName(displayName)
    , m_socket(this)
    , m_connectTimer(this)
    , m_quietTimer(this)
{
    m_quietTimer.setSingleShot(true);
    m_quietTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_quietTimer, &QTimer::timeout, this, [this] {
        if (!m_first.isEmpty()) { // an IAC alone, and nothing after it: data
            m_firstSeen = true;
            deliver(std::exchange(m_first, {}));
        }
        finishOpen();
    });
    connect(&m_socket, &QTcpSocket::hostFound, this, [this] { m_connectClock.start(); });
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
            failLine(failure(LinkFailure::Kind::ClosedByServer));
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
    m_firstSeen = false;
    m_first.clear();
    m_state = State::Connecting;
    m_connectTimer.start();
    m_connectClock.start();
    // The name is looked up in the background; the connect itself never blocks either.
    m_socket.connectToHost(m_name.host, m_name.port);
    return false;
}

void TcpTransport::close()
{
    m_connectTimer.stop();
    m_quietTimer.stop();
    m_state = State::Closed;
    m_output.clear();
    clearInput();
    m_suspended = false;
    // abort() drops what the socket still holds and ends a lookup or connect under way at once.
    m_socket.abort();
}

void TcpTransport::connected()
{
    const qint64 roundTrip = m_connectClock.isValid() ? m_connectClock.elapsed() : 0;
    m_quietTimer.start(
        int(std::clamp<qint64>(kQuietRoundTrips * roundTrip, kQuietMinMs, kConnectTimeoutMs)));
}

void TcpTransport::finishOpen()
{
    m_connectTimer.stop();
    m_quietTimer.stop();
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

void TcpTransport::failLine(const LinkFailure &failure)
{
    if (m_state != State::Open || m_losing)
        return; // reported once: a second error of the same loss comes here too
    m_losing = true;
    const quint64 generation = m_generation;
    // What arrived before the end is still there to be read; not so for a server that broke
    // the rules, whose later bytes are not the device's.
    if (failure.lost() && m_socket.bytesAvailable() > 0)
        received(m_socket.readAll());
    m_output.clear();
    emit lost(failure);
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
    if (m_state != State::Closed)
        acknowledgeAtOnce(m_socket.socketDescriptor());
}

// QTcpSocket reads from the kernel only from the event loop; a close comes before it has looked
// again. What the kernel holds at this moment follows what the socket has, read past the socket
// so that its state stays as it is (an end of the connection found here is found again by the
// socket). Only what is there now: a server that keeps sending would never let a read until
// the kernel is empty end.
void TcpTransport::takeInput()
{
    if (m_state != State::Open)
        return;
    QByteArray bytes = m_socket.readAll();
#if defined(Q_OS_UNIX) && defined(FIONREAD)
    const int fd = int(m_socket.socketDescriptor());
    int queued = 0;
    if (fd >= 0 && ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) {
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
    : TcpTransport(name, displayName, parent), m_greetingTimer(this), m_linesTimer(this)
{
    m_greetingTimer.setSingleShot(true);
    m_greetingTimer.setTimerType(Qt::PreciseTimer);
    m_greetingTimer.setInterval(kGreetingWaitMs);
    connect(&m_greetingTimer, &QTimer::timeout, this,
            [this] { failOpen(failure(LinkFailure::Kind::NotComPortServer)); });
    m_linesTimer.setSingleShot(true);
    m_linesTimer.setInterval(kModemLinesMs);
    connect(&m_linesTimer, &QTimer::timeout, this, &Rfc2217Transport::tellModemLines);
}

bool Rfc2217Transport::open(const PortSettings &settings)
{
    using namespace rfc2217;
    m_codec = TelnetCodec{};
    m_greeted = false;
    m_greeting.clear();
    m_settingsSent = false;
    m_lines = {};
    m_toldLines = {};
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

void Rfc2217Transport::close()
{
    m_greetingTimer.stop();
    m_linesTimer.stop();
    TcpTransport::close();
}

void Rfc2217Transport::setModemLines(bool cts, bool dsr)
{
    m_lines = {cts, dsr};
    if (isOpen() && !m_linesTimer.isActive())
        tellModemLines();
}

// A change is told at once, and the next one no sooner than an interval later: the state it
// tells then is the last one.
void Rfc2217Transport::tellModemLines()
{
    if (!isOpen() || (m_lines.cts == m_toldLines.cts && m_lines.dsr == m_toldLines.dsr))
        return;
    m_toldLines = m_lines;
    m_linesTimer.start();
    emit modemLinesChanged(m_lines.cts, m_lines.dsr);
}

void Rfc2217Transport::connected()
{
    m_greetingTimer.start();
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
    // The settings are asked once the bytes are known to pass unchanged: a server that refuses
    // that is asked nothing.
    if (m_codec.local(kComPort) == State::On && m_codec.binary() && !m_settingsSent)
        sendSettings();
    if (!m_settingsSent || !m_codec.binary())
        return;
    for (const Asked &asked : m_asked) {
        if (!asked.answered)
            return;
    }
    m_toldLines = m_lines; // the port reads them at the open
    finishOpen();
}

// Once open, the settings stand: a server that answers one again with another value has changed
// the device's line under the port.
std::optional<LinkFailure>
Rfc2217Transport::checkOpenAnswer(const TelnetCodec::ComPortMessage &message) const
{
    if (message.command <= rfc2217::kServerOffset)
        return std::nullopt;
    const quint8 command = message.command - rfc2217::kServerOffset;
    for (const Asked &asked : m_asked) {
        if (asked.command != command || message.value == asked.value)
            continue;
        LinkFailure changed = failure(LinkFailure::Kind::SettingChanged);
        changed.setting = asked.setting;
        changed.asked = m_settings;
        changed.answered = withAnswer(m_settings, asked.setting, message.value);
        return changed;
    }
    return std::nullopt;
}

void Rfc2217Transport::received(const QByteArray &bytes)
{
    if (!m_greeted) {
        if (state() != State::Negotiating)
            return;
        m_greeting += bytes;
        // IAC alone: the verb after it decides.
        if (m_greeting.isEmpty() ||
            (m_greeting.size() < 2 && static_cast<quint8>(m_greeting.at(0)) == telnet::kIac))
            return;
        if (!isNegotiation(m_greeting)) {
            failOpen(failure(LinkFailure::Kind::NotComPortServer));
            return;
        }
        m_greeted = true;
        m_greetingTimer.stop();
        sendRaw(m_codec.start());
        receiveTelnet(std::exchange(m_greeting, {}));
        return;
    }
    receiveTelnet(bytes);
}

void Rfc2217Transport::receiveTelnet(const QByteArray &bytes)
{
    const TelnetCodec::Received in = m_codec.receive(bytes);
    if (!in.reply.isEmpty())
        sendRaw(in.reply);
    std::optional<LinkFailure> broken;
    for (const TelnetCodec::ComPortMessage &message : in.comPort) {
        if (state() == State::Negotiating && !checkAnswer(message))
            return;
        if (state() == State::Closed)
            return;
        if (state() == State::Open && !broken)
            broken = checkOpenAnswer(message);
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
    if (m_codec.looping()) {
        if (state() == State::Negotiating) {
            failOpen(failure(LinkFailure::Kind::ServerLoops));
            return;
        }
        if (!broken)
            broken = failure(LinkFailure::Kind::ServerLoops);
    }
    if (state() == State::Negotiating)
        negotiate();
    else if (state() == State::Open && !broken && !m_codec.binary())
        broken = failure(LinkFailure::Kind::BinaryWithdrawn);
    const quint64 generation = openCount();
    deliver(in.data);
    if (broken && state() == State::Open && generation == openCount())
        failLine(*broken);
}

} // namespace serial
