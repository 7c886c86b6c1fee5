/*
 * Runs a com port session on top of the TCP connection: it brings the server to agree to the asked
 * settings, then watches that it keeps them. open() builds the list m_asked and hands over to
 * TcpTransport; received() holds the first bytes until they prove to be Telnet, after which
 * receiveTelnet() puts each chunk through the codec. While the open is pending, checkAnswer()
 * ticks off entries of m_asked and negotiate() sends the settings once and finishes the open when
 * none is left unticked. Once open, checkOpenAnswer() compares later answers with the same list.
 * newConnection() clears what belongs to one connection, but keeps the commands and values asked
 * for.
 */
#include "network/Rfc2217Transport.h"

#include "serial/PortSettings.h"

#include <QtEndian>

namespace network {

using serial::LinkFailure;
using serial::ModemLines;
using serial::PortSettings;
using serial::RemoteName;

namespace {

// NoParity leaves the switch for the last return, so a value outside the listed ones is sent as no
// parity too. withAnswer() uses this mapping backwards, as it does the two below.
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
    // An empty answer has no first byte to read, so the settings stay as they were asked.
    if (value.isEmpty())
        return settings;
    const auto code = static_cast<quint8>(value.at(0));
    switch (setting) {
    case Setting::Speed:
        // Four bytes, highest first: 00 01 C2 00 gives 115200. An answer of another length leaves
        // the speed alone.
        if (value.size() == 4)
            settings.baudRate = qint32(qFromBigEndian<quint32>(value.constData()));
        break;
    case Setting::DataBits:
        // The enum's values are the bit counts themselves, so the range check is all the cast
        // needs.
        if (code >= 5 && code <= 8)
            settings.dataBits = QSerialPort::DataBits(code);
        break;
    case Setting::Parity:
        // Each parity is run through parityValue() until the code fits, so the two directions
        // cannot drift apart. A code that fits none leaves the parity unchanged.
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

Rfc2217Transport::Rfc2217Transport(const RemoteName &name,
                                   const QString &displayName,
                                   LinkEvents &events)
    : TcpTransport(name, displayName, events), m_greetingTimer(this), m_linesTimer(this)
{
    m_greetingTimer.setSingleShot(true);
    m_greetingTimer.setTimerType(Qt::PreciseTimer);
    m_greetingTimer.setInterval(kGreetingWaitMs);
    // Runs out when the server has not shown itself as Telnet in time; received() stops it on the
    // first negotiation.
    connect(&m_greetingTimer, &QTimer::timeout, this,
            [this] { failOpen(failure(LinkFailure::Kind::NotComPortServer)); });
    m_linesTimer.setSingleShot(true);
    m_linesTimer.setInterval(kModemLinesMs);
    connect(&m_linesTimer, &QTimer::timeout, this, &Rfc2217Transport::tellModemLines);
}

bool Rfc2217Transport::open(const PortSettings &settings)
{
    using namespace rfc2217;
    QByteArray baud(4, Qt::Uninitialized);
    // Fills all four bytes left uninitialised above: 9600 becomes 00 00 25 80.
    qToBigEndian<quint32>(quint32(settings.baudRate), baud.data());
    // In the order the com port option recommends: speed, data size, parity, stop size.
    using Setting = LinkFailure::Setting;
    m_settings = settings;
    // Must stand before TcpTransport::open(), since the sending and both checks of the answers
    // work from this list.
    m_asked = {
        {kSetBaudRate, baud, Setting::Speed},
        {kSetDataSize, byteValue(quint8(settings.dataBits)), Setting::DataBits},
        {kSetParity, byteValue(parityValue(settings.parity)), Setting::Parity},
        {kSetStopSize, byteValue(stopValue(settings.stopBits)), Setting::StopBits},
        {kSetControl, byteValue(flowValue(settings.flowControl)), Setting::FlowControl},
    };
    return TcpTransport::open(settings);
}

void Rfc2217Transport::newConnection()
{
    m_greetingTimer.stop();
    m_linesTimer.stop();
    // Option states agreed with one server connection mean nothing to the next, so the codec
    // starts afresh.
    m_codec = TelnetCodec{};
    m_greeted = false;
    m_greeting.clear();
    m_settingsSent = false;
    for (Asked &asked : m_asked)
        asked.answered = false;
    m_lines = {};
    m_toldLines = {};
}

std::optional<ModemLines> Rfc2217Transport::readModemLines()
{
    // No value means no open port, which differs from an open port with both lines off.
    if (!isOpen())
        return std::nullopt;
    return m_lines;
}

void Rfc2217Transport::close()
{
    // Both timers stop before the connection goes, so that a late greeting timeout cannot report a
    // failure for a port already closed.
    m_greetingTimer.stop();
    m_linesTimer.stop();
    TcpTransport::close();
}

void Rfc2217Transport::setModemLines(bool cts, bool dsr)
{
    m_lines = {cts, dsr};
    // Otherwise the state is only stored: before the open negotiate() takes it over, and during
    // the interval the timer's end picks it up.
    if (isOpen() && !m_linesTimer.isActive())
        tellModemLines();
}

// A change is told at once, and the next one no sooner than an interval later: the state it
// tells then is the last one.
void Rfc2217Transport::tellModemLines()
{
    // Also reached when the timer ends. If CTS comes on and is told, then drops and returns within
    // the interval, nothing differs at its end: no event, no restart, and the next change is told
    // at once.
    if (!isOpen() || (m_lines.cts == m_toldLines.cts && m_lines.dsr == m_toldLines.dsr))
        return;
    m_toldLines = m_lines;
    // Started before the event: a handler that closes the port stops it again through close(),
    // while a start afterwards would leave it running.
    m_linesTimer.start();
    events().modemLinesChanged(m_lines.cts, m_lines.dsr);
}

void Rfc2217Transport::connected()
{
    // Only the wait begins here; the first bytes go out from received(), once the server has
    // spoken.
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
    // Numbers under the offset are not a server's answers and pass unchecked. By RFC 2217 a speed
    // answer is 101, and 101 - 100 = 1 is the command that was asked.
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
            // Tells receiveTelnet() to drop the rest of the chunk, as the open has already failed.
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
    // Only Off fails the open. An option not settled yet falls through to the returns below, and
    // the next chunk brings the control back here.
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
    // Reports the change rather than failing the line itself, so that receiveTelnet() can first
    // deliver the data that came with it.
    if (message.command <= rfc2217::kServerOffset)
        return std::nullopt;
    const quint8 command = message.command - rfc2217::kServerOffset;
    for (const Asked &asked : m_asked) {
        if (asked.command != command || message.value == asked.value)
            continue;
        LinkFailure changed = failure(LinkFailure::Kind::SettingChanged);
        changed.setting = asked.setting;
        changed.asked = m_settings;
        // Asked for 9600 and now told 4800, this holds the asked settings with 4800 as the speed.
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
        // A lone FF waits for its verb, while any other first byte is judged at once.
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
        // The held bytes are the start of the Telnet stream, so they go through the codec as well;
        // the buffer is emptied first.
        receiveTelnet(std::exchange(m_greeting, {}));
        return;
    }
    receiveTelnet(bytes);
}

void Rfc2217Transport::receiveTelnet(const QByteArray &bytes)
{
    const TelnetCodec::Received in = m_codec.receive(bytes);
    // Replies leave before negotiate() runs, so the settings follow the option answers on the
    // wire.
    if (!in.reply.isEmpty())
        sendRaw(in.reply);
    // The first fault found on an open line, kept until the chunk's data is delivered.
    std::optional<LinkFailure> broken;
    for (const TelnetCodec::ComPortMessage &message : in.comPort) {
        if (state() == State::Negotiating && !checkAnswer(message))
            return;
        // An earlier message of this chunk may have told a modem line change, and its handler may
        // have closed the port.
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
    // Taken after negotiate(), which may have just opened the port, and before deliver(), whose
    // readers may close and reopen it: a fault of the old connection must not fail the new one.
    const quint64 generation = openCount();
    deliver(in.data);
    if (broken && state() == State::Open && generation == openCount())
        failLine(*broken);
}

} // namespace network
