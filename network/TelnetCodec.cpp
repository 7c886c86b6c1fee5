/*
 * Splits the server's Telnet stream into serial data, negotiation replies and com port messages,
 * and builds the bytes for the way back. receive() runs a state machine that hands each verb and
 * option to command() and each finished subnegotiation to subnegotiation(). The parser's state
 * lives in members, so a sequence cut between two calls resumes where it stopped, and chunks must
 * come in order. start() and command() share the option tables: m_us for this side, m_him for the
 * server. The encoders are static and touch none of this.
 */
#include "network/TelnetCodec.h"

namespace network {

using namespace telnet;

namespace {

void appendEscaped(QByteArray &out, QByteArrayView bytes)
{
    for (const char c : bytes) {
        out.append(c);
        if (static_cast<quint8>(c) == kIac)
            out.append(c);
    }
}

} // namespace

TelnetCodec::OptionState TelnetCodec::stateOf(Q q)
{
    switch (q) {
    case Q::Yes:
        return OptionState::On;
    case Q::WantYes:
        return OptionState::Asked;
    case Q::No:
    case Q::WantNo:
        break;
    }
    return OptionState::Off;
}

bool TelnetCodec::wantLocal(quint8 option)
{
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

bool TelnetCodec::wantRemote(quint8 option)
{
    return option == kBinary || option == kSuppressGoAhead;
}

bool TelnetCodec::binary() const
{
    return m_us[kBinary] == Q::Yes && m_him[kBinary] == Q::Yes;
}

void TelnetCodec::appendCommand(QByteArray &out, quint8 verb, quint8 option)
{
    out.append(static_cast<char>(kIac));
    out.append(static_cast<char>(verb));
    out.append(static_cast<char>(option));
}

QByteArray TelnetCodec::start()
{
    QByteArray out;
    // On a fresh object this gives 15 bytes: 255 251 0, 255 253 0, 255 251 3, 255 253 3, 255 251
    // 44. With the state at WantYes, command() takes the server's agreement as an answer and sends
    // nothing back.
    for (const quint8 option : {kBinary, kSuppressGoAhead, kComPort}) {
        if (m_us[option] == Q::No) {
            m_us[option] = Q::WantYes;
            appendCommand(out, kWill, option);
        }
        if (wantRemote(option) && m_him[option] == Q::No) {
            m_him[option] = Q::WantYes;
            appendCommand(out, kDo, option);
        }
    }
    return out;
}

// RFC 1143's tables for one side: an answer only where the state changes, so that two sides
// which both ask do not answer each other for ever.
void TelnetCodec::command(quint8 verb, quint8 option, QByteArray &reply)
{
    if (m_looping)
        return;
    // WILL and WONT speak of the server's side, DO and DONT of this one, so the verb picks the
    // table, the counter and the pair of replies.
    const bool remoteSide = verb == kWill || verb == kWont;
    const bool enable = verb == kWill || verb == kDo;
    quint8 &count = remoteSide ? m_countHim[option] : m_countUs[option];
    // The 17th command for one option on one side stops here before its state changes. m_looping
    // then blocks later calls, so no quint8 counter gets past 17 and wraps.
    if (++count > kMaxNegotiation) {
        m_looping = true;
        return;
    }
    Q &q = remoteSide ? m_him[option] : m_us[option];
    bool &refused = remoteSide ? m_refusedHim[option] : m_refusedUs[option];
    const bool wanted = remoteSide ? wantRemote(option) : wantLocal(option);
    const quint8 agree = remoteSide ? kDo : kWill;
    const quint8 refuse = remoteSide ? kDont : kWont;

    if (enable) {
        switch (q) {
        case Q::No:
            // DO 1 (echo) is unwanted: the first is answered IAC WONT 1, a second gets nothing.
            if (wanted) {
                q = Q::Yes;
                appendCommand(reply, agree, option);
            } else if (!refused) {
                // Refused once and for good: the same offer made again gets no second answer.
                refused = true;
                appendCommand(reply, refuse, option);
            }
            break;
        case Q::Yes:
            break;
        case Q::WantNo: // our refusal answered by an offer: the option stays off
            q = Q::No;
            break;
        case Q::WantYes:
            q = Q::Yes;
            break;
        }
    } else {
        switch (q) {
        case Q::No:
            break;
        case Q::Yes:
            q = Q::No;
            appendCommand(reply, refuse, option);
            break;
        case Q::WantNo:
        // A refusal of our own request is already the answer, so nothing goes back; a later offer
        // finds No and is judged afresh.
        case Q::WantYes:
            q = Q::No;
            break;
        }
    }
}

void TelnetCodec::subnegotiation(Received &out)
{
    if (m_sbTooLong) {
        ++m_dropped;
        return;
    }
    // Only the com port option has subnegotiations here, and only once it is agreed.
    if (m_sb.size() < 2 || static_cast<quint8>(m_sb.at(0)) != kComPort || m_us[kComPort] != Q::Yes)
        return;
    // m_sb holds option, command, value: 44 101 0 0 37 128 gives command 101 and a value of four
    // bytes.
    out.comPort.push_back({static_cast<quint8>(m_sb.at(1)), m_sb.mid(2)});
}

TelnetCodec::Received TelnetCodec::receive(QByteArrayView bytes)
{
    Received out;
    out.data.reserve(bytes.size());
    // Each branch must set m_parse: the call from SbIac relies on it to leave the subnegotiation.
    const auto afterIac = [&](quint8 b) {
        switch (b) {
        case kIac:
            out.data.append(static_cast<char>(b));
            m_parse = Parse::Data;
            break;
        case kWill:
        case kWont:
        case kDo:
        case kDont:
            m_verb = b;
            m_parse = Parse::Option;
            break;
        case kSb:
            m_sb.clear();
            m_sbTooLong = false;
            m_parse = Parse::Sb;
            break;
        default: // NOP, GA, DM, BRK, AYT and the rest carry nothing for a serial line
            m_parse = Parse::Data;
            break;
        }
    };

    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (m_parse == Parse::Data) {
            // Runs of plain data go over whole.
            const qsizetype iac = bytes.indexOf(static_cast<char>(kIac), i);
            const qsizetype end = iac < 0 ? size : iac;
            out.data.append(bytes.sliced(i, end - i));
            if (iac < 0)
                break;
            // i rests on the IAC and the loop's ++i steps past it. For 41 FF FF 42 the runs are 41
            // and 42, afterIac() adds one FF between them, and the data is 41 FF 42.
            i = iac;
            m_parse = Parse::Iac;
            continue;
        }
        const char c = bytes[i];
        const auto b = static_cast<quint8>(c);
        switch (m_parse) {
        case Parse::Data:
            break;
        case Parse::Iac:
            afterIac(b);
            break;
        case Parse::Option:
            command(m_verb, b, out.reply);
            m_parse = Parse::Data;
            break;
        case Parse::Sb:
            if (b == kIac) {
                m_parse = Parse::SbIac;
            } else if (m_sb.size() < kMaxSubnegotiation) {
                m_sb.append(c);
            } else {
                // The state stays Sb, so the excess is swallowed up to IAC SE instead of passing
                // as data. The 512 bytes include option and command, leaving 510 for the value.
                m_sbTooLong = true;
            }
            break;
        case Parse::SbIac:
            if (b == kSe) {
                subnegotiation(out);
                m_sb.clear();
                m_parse = Parse::Data;
            } else if (b == kIac) {
                if (m_sb.size() < kMaxSubnegotiation)
                    m_sb.append(c);
                else
                    m_sbTooLong = true;
                m_parse = Parse::Sb;
            } else {
                // Cut off by another command: the subnegotiation is lost, the command stands.
                m_sb.clear();
                afterIac(b);
            }
            break;
        }
    }
    return out;
}

QByteArray TelnetCodec::encodeData(QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size() + data.size() / 16 + 1);
    appendEscaped(out, data);
    return out;
}

QByteArray TelnetCodec::comPortCommand(quint8 command, QByteArrayView value)
{
    QByteArray out;
    out.append(static_cast<char>(kIac));
    out.append(static_cast<char>(kSb));
    out.append(static_cast<char>(kComPort));
    out.append(static_cast<char>(command));
    // Only the value is escaped; the command byte goes out as given, so it must not be 255.
    appendEscaped(out, value);
    out.append(static_cast<char>(kIac));
    out.append(static_cast<char>(kSe));
    return out;
}

} // namespace network
