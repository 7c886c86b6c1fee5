#include "network/TelnetCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

using namespace network;
using Message = TelnetCodec::ComPortMessage;
using State = TelnetCodec::OptionState;

namespace {

// "FF FA 2C" -> the three bytes; text in quotes passes as it is: "'AB' 0D" -> 41 42 0D.
QByteArray bytes(const std::string &written)
{
    QByteArray out;
    bool quoted = false;
    std::string hex;
    for (const char c : written) {
        if (c == '\'') {
            quoted = !quoted;
        } else if (quoted) {
            out.append(c);
        } else if (c != ' ') {
            hex += c;
            if (hex.size() == 2) {
                out.append(QByteArray::fromHex(QByteArray::fromStdString(hex)));
                hex.clear();
            }
        }
    }
    return out;
}

std::string hexOf(const QByteArray &b)
{
    return b.toHex(' ').toUpper().toStdString();
}

// What the server sent once the client's first bytes are out: it agrees to COM-PORT-OPTION.
const char *const kComPortOn = "FF FD 2C ";

struct Case
{
    const char *name;
    std::string in;
    std::string data;
    std::string reply;
    std::vector<Message> comPort;
};

// The case's name in ctest's list and in a failure, not its bytes in memory.
void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

const std::vector<Case> kCases = {
    {"data passes exact, CR followed by NUL, LF or nothing",
     "'A' 0D 00 0D 0A 0D 00 01 7F FE",
     "41 0D 00 0D 0A 0D 00 01 7F FE",
     "",
     {}},
    {"a doubled IAC is one FF", "FF FF 'A' FF FF FF FF", "FF 41 FF FF", "", {}},
    {"options not wanted are refused",
     "FF FB 01 FF FD 18 FF FB 05",
     "",
     "FF FE 01 FF FC 18 FF FE 05",
     {}},
    {"a refusal of what is off is not answered", "FF FC 01 FF FE 18", "", "", {}},
    {"an offer refused once is not answered again",
     "FF FB 01 FF FD 18 FF FB 01 FF FD 18 FF FB 01",
     "",
     "FF FE 01 FF FC 18",
     {}},
    {"agreement to what was asked is not answered",
     "FF FB 00 FF FD 00 FF FB 03 FF FD 03 FF FD 2C",
     "",
     "",
     {}},
    {"an offer of what is on already is not answered again",
     "FF FB 00 FF FD 00 FF FB 03 FF FD 03 FF FD 2C FF FB 00 FF FD 00 FF FB 03 FF FD 03 FF FD 2C",
     "",
     "",
     {}},
    {"the greeting of a ser2net server is agreed to, its ECHO refused",
     "FF FB 03 FF FD 03 FF FB 01 FF FE 01 FF FD 00 FF FB 00 FF FD 2C",
     "",
     "FF FE 01",
     {}},
    {"an option agreed and withdrawn is acknowledged",
     "FF FB 00 FF FC 00 FF FD 03 FF FE 03",
     "",
     "FF FE 00 FF FC 03",
     {}},
    {"a com port answer is a message, what follows it data",
     std::string(kComPortOn) + "FF FA 2C 65 00 00 25 80 FF F0 'x'",
     "78",
     "",
     {{101, bytes("00 00 25 80")}}},
    {"a doubled IAC inside a subnegotiation is one FF of its value",
     std::string(kComPortOn) + "FF FA 2C 65 00 01 FF FF FF F0",
     "",
     "",
     {{101, bytes("00 01 FF")}}},
    {"a modem state and a signature are a message each",
     std::string(kComPortOn) + "FF FA 2C 6B 30 FF F0 FF FA 2C 64 'srv' FF F0",
     "",
     "",
     {{107, bytes("30")}, {100, bytes("'srv'")}}},
    {"a subnegotiation cut off by a command: dropped, the command stands",
     std::string(kComPortOn) + "FF FA 2C 65 00 FF FB 01 'A'",
     "41",
     "FF FE 01",
     {}},
    {"a subnegotiation of the com port before it is agreed is ignored",
     "FF FA 2C 6B 30 FF F0 'A'",
     "41",
     "",
     {}},
    {"a subnegotiation of another option is ignored", "FF FA 18 01 FF F0 'A'", "41", "", {}},
    {"an empty subnegotiation and one with no command are ignored",
     std::string(kComPortOn) + "FF FA FF F0 FF FA 2C FF F0 'A'",
     "41",
     "",
     {}},
    {"NOP, GA, DM, AYT and a stray SE carry nothing",
     "'A' FF F1 'B' FF F9 FF F2 FF F6 'C' FF F0",
     "41 42 43",
     "",
     {}},
};

// The case's words as one identifier for ctest's list: "a doubled IAC is one FF" ->
// aDoubledIacIsOneFf.
std::string identifier(const char *words)
{
    std::string id;
    std::string word;
    auto flush = [&] {
        if (word.empty())
            return;
        const bool capitals =
            std::none_of(word.begin(), word.end(), [](unsigned char c) { return std::islower(c); });
        for (std::size_t i = 0; i < word.size(); ++i) {
            const auto c = static_cast<unsigned char>(word[i]);
            if (i == 0)
                id += char(id.empty() ? std::tolower(c) : std::toupper(c));
            else
                id += char(capitals ? std::tolower(c) : c);
        }
        word.clear();
    };
    for (const char *c = words; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)))
            word += *c;
        else
            flush();
    }
    flush();
    return id;
}

class TelnetReceive : public testing::TestWithParam<Case>
{
};

TEST_P(TelnetReceive, WholeAndByteByByte)
{
    const Case &c = GetParam();
    SCOPED_TRACE(c.name);
    const QByteArray in = bytes(c.in);

    TelnetCodec whole;
    whole.start();
    const TelnetCodec::Received r = whole.receive(in);
    EXPECT_EQ(hexOf(r.data), hexOf(bytes(c.data)));
    EXPECT_EQ(hexOf(r.reply), hexOf(bytes(c.reply)));
    EXPECT_EQ(r.comPort, c.comPort);

    // A TCP stream may split anywhere: every byte on its own gives the same.
    TelnetCodec split;
    split.start();
    QByteArray data, reply;
    std::vector<Message> comPort;
    for (const char b : in) {
        TelnetCodec::Received part = split.receive(QByteArrayView(&b, 1));
        data += part.data;
        reply += part.reply;
        comPort.insert(comPort.end(), part.comPort.begin(), part.comPort.end());
    }
    EXPECT_EQ(hexOf(data), hexOf(r.data));
    EXPECT_EQ(hexOf(reply), hexOf(r.reply));
    EXPECT_EQ(comPort, r.comPort);
}

INSTANTIATE_TEST_SUITE_P(Table,
                         TelnetReceive,
                         testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) {
                             return identifier(info.param.name);
                         });

TEST(TelnetCodec, StartAsksOnceAndStatesFollowTheAnswers)
{
    TelnetCodec codec;
    EXPECT_EQ(hexOf(codec.start()), "FF FB 00 FF FD 00 FF FB 03 FF FD 03 FF FB 2C");
    EXPECT_EQ(hexOf(codec.start()), ""); // already asked
    EXPECT_EQ(codec.local(telnet::kComPort), State::Asked);
    EXPECT_FALSE(codec.binary());

    codec.receive(bytes("FF FD 00 FF FB 00 FF FE 2C"));
    EXPECT_TRUE(codec.binary());
    EXPECT_EQ(codec.local(telnet::kComPort), State::Off); // refused
    // The refusal stands: a com port answer is not taken.
    EXPECT_TRUE(codec.receive(bytes("FF FA 2C 65 00 00 25 80 FF F0")).comPort.empty());
    // Offered again later, it is taken.
    EXPECT_EQ(hexOf(codec.receive(bytes("FF FD 2C")).reply), "FF FB 2C");
    EXPECT_EQ(codec.local(telnet::kComPort), State::On);
}

// A server that negotiates without end (offering a refused option again and again, or taking
// BINARY back and offering it anew) gets a bounded number of answers and is seen to loop, in
// whatever pieces its bytes come.
TEST(TelnetCodec, AServerThatKeepsNegotiatingGetsFewAnswersAndIsSeenToLoop)
{
    const QByteArray refusedForEver = bytes("FF FB 01").repeated(10000);
    const QByteArray toggled = bytes("FF FC 00 FF FB 00").repeated(10000);
    for (const QByteArray &flood : {refusedForEver, toggled}) {
        for (const qsizetype piece : {flood.size(), qsizetype(1), qsizetype(7)}) {
            TelnetCodec codec;
            codec.start();
            codec.receive(bytes("FF FB 00 FF FD 00"));
            QByteArray reply;
            for (qsizetype at = 0; at < flood.size(); at += piece)
                reply += codec
                             .receive(QByteArrayView(flood).sliced(
                                 at, std::min(piece, flood.size() - at)))
                             .reply;
            EXPECT_TRUE(codec.looping());
            EXPECT_LE(reply.size(), 3 * TelnetCodec::kMaxNegotiation);
            if (flood == refusedForEver) {
                EXPECT_EQ(hexOf(reply), "FF FE 01");
            }
        }
    }
    // An ordinary exchange is not a loop.
    TelnetCodec codec;
    codec.start();
    codec.receive(bytes("FF FB 03 FF FD 03 FF FB 01 FF FE 01 FF FD 00 FF FB 00 FF FD 2C"));
    EXPECT_FALSE(codec.looping());
}

TEST(TelnetCodec, ALongSubnegotiationIsDroppedWithoutGrowing)
{
    TelnetCodec codec;
    codec.start();
    codec.receive(bytes(kComPortOn));
    // A megabyte after IAC SB with no IAC SE: none of it is data, nothing of it is kept.
    QByteArray flood = bytes("FF FA 2C 65");
    flood.append(QByteArray(1 << 20, 'A'));
    TelnetCodec::Received r = codec.receive(flood);
    EXPECT_TRUE(r.data.isEmpty());
    r = codec.receive(bytes("FF F0 'B' FF FA 2C 65 00 00 25 80 FF F0"));
    EXPECT_EQ(hexOf(r.data), "42");
    EXPECT_EQ(codec.testProbe().droppedSubnegotiations, 1);
    ASSERT_EQ(r.comPort.size(), 1u); // the next one is read again
    EXPECT_EQ(r.comPort[0], (Message{101, bytes("00 00 25 80")}));
}

// A subnegotiation of kMaxSubnegotiation bytes between IAC SB and IAC SE (a doubled IAC counting
// as one) is read; one byte more and it is dropped.
TEST(TelnetCodec, ASubnegotiationAsLongAsTheCapIsReadAndOneByteMoreDropped)
{
    struct Row
    {
        int length;
        char last; // the value's last byte: an IAC goes doubled on the wire
        bool kept;
    };
    for (const Row row : {Row{511, 'A', true}, Row{512, 'A', true}, Row{513, 'A', false},
                          Row{512, '\xFF', true}, Row{513, '\xFF', false}}) {
        SCOPED_TRACE(std::to_string(row.length) + (row.last == 'A' ? " plain" : " ending in IAC"));
        TelnetCodec codec;
        codec.start();
        codec.receive(bytes(kComPortOn));
        // COM-PORT-OPTION and the command are the first two bytes of the length.
        const QByteArray value = QByteArray(row.length - 3, 'v') + row.last;
        const TelnetCodec::Received r = codec.receive(
            TelnetCodec::comPortCommand(rfc2217::kServerOffset + rfc2217::kSignature, value) + "x");
        EXPECT_EQ(hexOf(r.data), "78");
        EXPECT_EQ(codec.testProbe().droppedSubnegotiations, row.kept ? 0 : 1);
        if (row.kept) {
            ASSERT_EQ(r.comPort.size(), 1u);
            EXPECT_EQ(r.comPort[0].value.size(), value.size());
            EXPECT_EQ(r.comPort[0].value, value);
        } else {
            EXPECT_TRUE(r.comPort.empty());
        }
    }
}

TEST(TelnetCodec, OutgoingIacIsDoubled)
{
    EXPECT_EQ(hexOf(TelnetCodec::encodeData(bytes("FF 0D 00 0D FF FF"))),
              "FF FF 0D 00 0D FF FF FF FF");
    EXPECT_EQ(hexOf(TelnetCodec::comPortCommand(rfc2217::kSetBaudRate, bytes("00 00 FF 00"))),
              "FF FA 2C 01 00 00 FF FF 00 FF F0");
}

} // namespace
