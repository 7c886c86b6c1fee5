#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <vector>

namespace network {

// Telnet's command bytes and the options a serial port over the network needs.
namespace telnet {
inline constexpr quint8 kSe = 240;
inline constexpr quint8 kNop = 241;
inline constexpr quint8 kSb = 250;
inline constexpr quint8 kWill = 251;
inline constexpr quint8 kWont = 252;
inline constexpr quint8 kDo = 253;
inline constexpr quint8 kDont = 254;
inline constexpr quint8 kIac = 255;

inline constexpr quint8 kBinary = 0; // eight bits as they are, no CR NUL / CR LF rules
inline constexpr quint8 kEcho = 1;
inline constexpr quint8 kSuppressGoAhead = 3;
inline constexpr quint8 kComPort = 44;
} // namespace telnet

// The com port option's commands as the client sends them; the server answers each with the same
// code plus kServerOffset and the value the port now has.
namespace rfc2217 {
inline constexpr quint8 kSignature = 0;
inline constexpr quint8 kSetBaudRate = 1;
inline constexpr quint8 kSetDataSize = 2;
inline constexpr quint8 kSetParity = 3;
inline constexpr quint8 kSetStopSize = 4;
inline constexpr quint8 kSetControl = 5;
inline constexpr quint8 kNotifyLineState = 6;
inline constexpr quint8 kNotifyModemState = 7;
inline constexpr quint8 kFlowControlSuspend = 8;
inline constexpr quint8 kFlowControlResume = 9;
inline constexpr quint8 kSetLineStateMask = 10;
inline constexpr quint8 kSetModemStateMask = 11;
inline constexpr quint8 kPurgeData = 12;
inline constexpr quint8 kServerOffset = 100;

// SET-PARITY values
inline constexpr quint8 kParityNone = 1;
inline constexpr quint8 kParityOdd = 2;
inline constexpr quint8 kParityEven = 3;
inline constexpr quint8 kParityMark = 4;
inline constexpr quint8 kParitySpace = 5;
// SET-STOPSIZE values
inline constexpr quint8 kStopOne = 1;
inline constexpr quint8 kStopTwo = 2;
inline constexpr quint8 kStopOneAndHalf = 3;
// SET-CONTROL values for outbound flow control (the ones a server applies to both directions)
inline constexpr quint8 kFlowNone = 1;
inline constexpr quint8 kFlowXonXoff = 2;
inline constexpr quint8 kFlowHardware = 3;
// NOTIFY-MODEMSTATE bits
inline constexpr quint8 kModemCts = 0x10;
inline constexpr quint8 kModemDsr = 0x20;
inline constexpr quint8 kModemDeltaCts = 0x01;
inline constexpr quint8 kModemDeltaDsr = 0x02;
} // namespace rfc2217

// One Telnet connection's byte stream, without a socket: bytes from the server go in and come
// out as the data they carry, the answers owed to the server's negotiation, and the com port
// option's messages; data for the server goes out with its IAC bytes doubled.
//
// Options are negotiated by the Q method of RFC 1143 without its queue (this side never changes
// its mind once it has asked): the client offers and asks for BINARY and SUPPRESS-GO-AHEAD both
// ways, offers COM-PORT-OPTION, and refuses every other option. Answers are sent only on a change
// of state, so two sides that both ask never loop; an option refused once is refused for good,
// and an offer of it repeated is not answered again. A server that keeps negotiating one option
// (more than kMaxNegotiation commands for it, on one side) is looping: from then on nothing is
// answered at all, and looping() says so.
//
// Everything between IAC SB and IAC SE belongs to the subnegotiation, never to the data. One
// longer than kMaxSubnegotiation is dropped whole; one cut off by another command (IAC followed
// by anything but SE or IAC) is dropped and the command taken as it is.
//
// Data passes as it is received: with BINARY both ways nothing is added after a CR, and before
// BINARY is agreed the client sends no data.
class TelnetCodec
{
public:
    static constexpr int kMaxSubnegotiation = 512;
    static constexpr int kMaxNegotiation = 16;

    enum class OptionState { Off, Asked, On };

    struct ComPortMessage
    {
        quint8 command = 0; // as the server sent it: an answer is the client's code + 100
        QByteArray value;

        bool operator==(const ComPortMessage &) const = default;
    };

    struct Received
    {
        QByteArray data;
        QByteArray reply; // negotiation answers owed to the server, to send as they are
        std::vector<ComPortMessage> comPort;
    };

    // The first bytes of the connection: the offers and requests above.
    QByteArray start();
    Received receive(QByteArrayView bytes);

    // Data for the server with IAC doubled.
    static QByteArray encodeData(QByteArrayView data);
    // IAC SB COM-PORT-OPTION command value IAC SE, with IAC doubled inside the value.
    static QByteArray comPortCommand(quint8 command, QByteArrayView value);

    // This side's option (WILL): whether the server agreed to it.
    OptionState local(quint8 option) const { return stateOf(m_us[option]); }
    // The server's option (DO): whether it agreed to use it.
    OptionState remote(quint8 option) const { return stateOf(m_him[option]); }
    // BINARY agreed both ways: bytes go through exactly.
    bool binary() const;

    // The server has negotiated one option more often than any sane exchange needs.
    bool looping() const { return m_looping; }

    // For tests only: the subnegotiations dropped for their length since the start.
    struct TestProbe
    {
        int droppedSubnegotiations = 0;
    };
    TestProbe testProbe() const { return {m_dropped}; }

private:
    enum class Q : quint8 { No, Yes, WantNo, WantYes };
    enum class Parse { Data, Iac, Option, Sb, SbIac };

    static OptionState stateOf(Q q);
    static bool wantLocal(quint8 option);
    static bool wantRemote(quint8 option);
    void command(quint8 verb, quint8 option, QByteArray &reply);
    void subnegotiation(Received &out);
    static void appendCommand(QByteArray &out, quint8 verb, quint8 option);

    std::array<Q, 256> m_us{};
    std::array<Q, 256> m_him{};
    std::array<bool, 256> m_refusedUs{};
    std::array<bool, 256> m_refusedHim{};
    std::array<quint8, 256> m_countUs{};
    std::array<quint8, 256> m_countHim{};
    bool m_looping = false;
    Parse m_parse = Parse::Data;
    quint8 m_verb = 0;
    QByteArray m_sb;
    bool m_sbTooLong = false;
    int m_dropped = 0;
};

} // namespace network
