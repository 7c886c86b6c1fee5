/*
 * Checks the simulator's parts in memory, with no pty and no waiting: bytes decoded into events,
 * events put into words, frames answered, and arguments parsed. A frame is a count byte of 1 to 10
 * followed by that many data bytes. Time reaches the decoder only as the time points passed to
 * feed() and expire(), so stalls are simulated by adding to a fixed start. Decoder results are
 * compared as whole lists, so an extra, missing or misplaced event fails a test as well.
 */
#include "devsim/FrameDecoder.h"
#include "devsim/FrameText.h"
#include "devsim/Options.h"
#include "devsim/Reply.h"

#include <gtest/gtest.h>

#include <string>

using namespace devsim;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The frame the program sends with all ten registers ticked and its fields as they start.
const Bytes kFullFrame = {0x0A, 0xC2, 0x80, 0x08, 0xC8, 0x40, 0x6F, 0x40, 0x4B, 0xA2, 0x80};
// The ten data bytes without the leading count, which is how a Frame holds them. This must stay
// below kFullFrame, because constants in one file are initialized from top to bottom.
const Bytes kFullRegisters(kFullFrame.begin() + 1, kFullFrame.end());

const Clock::time_point t0{};

// Builds the expected list in argument order, wrapping each Frame, BadCount or Incomplete in an
// Event so that it compares directly with what feed() returns.
template<class... E> std::vector<Event> events(E... e)
{
    return {Event{std::move(e)}...};
}

} // namespace

TEST(FrameDecoder, DecodesAFullFrameInOneRead)
{
    FrameDecoder decoder;
    EXPECT_EQ(decoder.feed(kFullFrame, t0), events(Frame{kFullRegisters}));
    // A completed frame leaves nothing pending, so there is no moment at which the decoder needs
    // to be woken.
    EXPECT_FALSE(decoder.deadline());
}

TEST(FrameDecoder, DecodesFramesBackToBack)
{
    FrameDecoder decoder;
    const Bytes bytes = {0x02, 0x2A, 0x62, 0x01, 0x55, 0x02, 0x11};
    // The last two bytes, 02 11, are a frame still short of one byte. They yield no event here,
    // and the 22 in the next read completes them.
    EXPECT_EQ(decoder.feed(bytes, t0), events(Frame{{0x2A, 0x62}}, Frame{{0x55}}));
    EXPECT_EQ(decoder.feed(Bytes{0x22}, t0 + 1ms), events(Frame{{0x11, 0x22}}));
}

TEST(FrameDecoder, JoinsAFrameSplitAcrossReads)
{
    // The cut runs from 1 to 10, so both reads get at least one byte: first the count alone, at
    // the end everything but the last register. The 40 ms between the reads stay within the
    // default gap of 50 ms.
    for (std::size_t cut = 1; cut < kFullFrame.size(); ++cut) {
        SCOPED_TRACE(cut);
        FrameDecoder decoder;
        const std::span<const std::uint8_t> all(kFullFrame);
        EXPECT_TRUE(decoder.feed(all.first(cut), t0).empty());
        EXPECT_EQ(decoder.feed(all.subspan(cut), t0 + 40ms), events(Frame{kFullRegisters}));
    }
}

TEST(FrameDecoder, GapCountsFromTheLastByteNotTheFrameStart)
{
    FrameDecoder decoder;
    EXPECT_TRUE(decoder.feed(Bytes{0x03}, t0).empty());
    EXPECT_TRUE(decoder.feed(Bytes{0xAA}, t0 + 40ms).empty());
    EXPECT_TRUE(decoder.feed(Bytes{0xBB}, t0 + 80ms).empty());
    // The last byte came at 80 ms, and the default gap of 50 ms puts the deadline at 130 ms.
    // Counted from the frame's start it would have passed at 50 ms, before BB arrived.
    EXPECT_EQ(decoder.deadline(), t0 + 130ms);
    EXPECT_FALSE(decoder.expire(t0 + 130ms)); // a stall of exactly the gap is still allowed
    EXPECT_EQ(decoder.feed(Bytes{0xCC}, t0 + 130ms), events(Frame{{0xAA, 0xBB, 0xCC}}));
}

TEST(FrameDecoder, DropsAFrameThatStallsLongerThanTheGap)
{
    FrameDecoder decoder(20ms);
    EXPECT_TRUE(decoder.feed(Bytes{0x03, 0xAA}, t0).empty());
    EXPECT_FALSE(decoder.expire(t0 + 20ms));
    // Incomplete carries the announced count and the data bytes that did arrive: 3 were promised
    // and only AA came. Reporting it also clears the frame, so the later expire() returns nothing.
    EXPECT_EQ(decoder.expire(t0 + 21ms), Event(Incomplete{3, {0xAA}}));
    EXPECT_FALSE(decoder.deadline());
    EXPECT_FALSE(decoder.expire(t0 + 100ms));

    // Bytes that come after the stall start a new frame even if nobody asked for the expiry.
    EXPECT_TRUE(decoder.feed(Bytes{0x0A}, t0 + 200ms).empty());
    // The 100 ms since 0A exceed the 20 ms gap, so feed() itself reports the stalled frame, with
    // no data bytes, before it reads the new ones. Otherwise 01 and 55 would be taken as the first
    // two of ten registers.
    EXPECT_EQ(decoder.feed(Bytes{0x01, 0x55}, t0 + 300ms),
              events(Incomplete{10, {}}, Frame{{0x55}}));
}

TEST(FrameDecoder, ResetDropsThePendingFrameAtOnce)
{
    FrameDecoder decoder;
    EXPECT_FALSE(decoder.reset());
    decoder.feed(Bytes{0x02, 0x2A}, t0);
    EXPECT_EQ(decoder.reset(), Event(Incomplete{2, {0x2A}}));
    // Had the old frame survived the reset, 01 would have completed it as 2A 01 and 55 would have
    // been read as a bad count.
    EXPECT_EQ(decoder.feed(Bytes{0x01, 0x55}, t0), events(Frame{{0x55}}));
}

TEST(FrameDecoder, SkipsABadCountAndResyncsOnTheNextByte)
{
    for (const std::uint8_t bad : {0x00, 0x0B, 0x80, 0xFF}) {
        SCOPED_TRACE(int(bad));
        FrameDecoder decoder;
        // The same value is refused as a count but accepted as data: after the bad byte, 01 starts
        // a frame whose single data byte is that value again. 0B is 11, the first count above the
        // range.
        EXPECT_EQ(decoder.feed(Bytes{bad, 0x01, bad}, t0), events(BadCount{bad}, Frame{{bad}}));
    }
    FrameDecoder decoder;
    EXPECT_EQ(decoder.feed(Bytes{0x00, 0x0B, 0x0A}, t0), events(BadCount{0x00}, BadCount{0x0B}));
    EXPECT_TRUE(decoder.deadline()); // 0A is a good count: a frame of ten has begun
}

// Only a frame of ten gets register names and a PLL value, which is R3 as the high byte and R4 as
// the low one: 08 C8 is 8 * 256 + 200 = 2248. Shorter frames number their bytes instead, as the
// frame of nine shows.
TEST(FrameText, EachEventIsOneLineNamingItsBytes)
{
    const struct
    {
        Event event;
        const char *line;
    } cases[] = {
        {Frame{kFullRegisters},
         "frame 10: R1=C2 R2=80 R3=08 R4=C8 R5=40 R6=6F R7=40 R8=4B R9=A2 R10=80 PLL=2248"},
        {Frame{{0, 0, 0xFF, 0x01, 0, 0, 0, 0, 0, 0x0F}},
         "frame 10: R1=00 R2=00 R3=FF R4=01 R5=00 R6=00 R7=00 R8=00 R9=00 R10=0F PLL=65281"},
        {Frame{{0x2A, 0x62}}, "frame 2: #1=2A #2=62"},
        {Frame{{0, 1, 2, 3, 4, 5, 6, 7, 8}},
         "frame 9: #1=00 #2=01 #3=02 #4=03 #5=04 #6=05 #7=06 #8=07 #9=08"},
        {BadCount{0x0B}, "framing error: count 0B is not 1..10, byte skipped"},
        {Incomplete{10, {0xC2, 0x80, 0x08}},
         "incomplete frame: count 0A, 3 of 10 bytes (C2 80 08), dropped"},
        {Incomplete{2, {}}, "incomplete frame: count 02, 0 of 2 bytes, dropped"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(describe(c.event), c.line);
}

// Mode names are case sensitive, while hex digits may be in either case. The hex form needs at
// least one byte, an even number of digits and no spaces; anything else gives nullopt.
TEST(Reply, AModeIsOkEchoNoneOrHexOfWholeBytes)
{
    const struct
    {
        const char *text;
        std::optional<ReplyMode> mode;
    } cases[] = {
        {"ok", ReplyMode{ReplyMode::Kind::Ok, {}}},
        {"echo", ReplyMode{ReplyMode::Kind::Echo, {}}},
        {"none", ReplyMode{ReplyMode::Kind::None, {}}},
        {"hex:41420D", ReplyMode{ReplyMode::Kind::Fixed, {0x41, 0x42, 0x0D}}},
        {"hex:00ff", ReplyMode{ReplyMode::Kind::Fixed, {0x00, 0xFF}}},
        {"hex:", std::nullopt},
        {"hex:414", std::nullopt},
        {"hex:4G", std::nullopt},
        {"hex:41 42", std::nullopt},
        {"OK", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseReplyMode(c.text), c.mode);
    }
}

TEST(Reply, OkCountsTheFrameEchoRepeatsItNoneSaysNothing)
{
    const auto bytes = [](const std::string &text) {
        return Bytes(text.begin(), text.end());
    };
    const Frame full{kFullRegisters};
    const Frame two{{0x2A, 0x62}};
    EXPECT_EQ(replyTo(full, {ReplyMode::Kind::Ok, {}}), bytes("OK 10\r\n"));
    EXPECT_EQ(replyTo(two, {ReplyMode::Kind::Ok, {}}), bytes("OK 2\r\n"));
    // The echo includes the count byte, so it equals all eleven bytes sent and not just the ten
    // registers.
    EXPECT_EQ(replyTo(full, {ReplyMode::Kind::Echo, {}}), kFullFrame);
    // A fixed reply ignores the frame's content, and its 00 byte is sent like any other instead of
    // ending the reply.
    EXPECT_EQ(replyTo(two, {ReplyMode::Kind::Fixed, {0x41, 0x00}}), (Bytes{0x41, 0x00}));
    EXPECT_TRUE(replyTo(two, {ReplyMode::Kind::None, {}}).empty());
}

// The arguments mix "--name value" with "--name=value", as both forms must work. A flood delay of
// 0 is valid, unlike a gap or a flood of 0.
TEST(Options, EveryOptionIsTakenAndTheRestHaveDefaults)
{
    const auto parsed = parseOptions({"--link", "/tmp/dev", "--gap=20", "--reply", "hex:0D0A",
                                      "--split", "30", "--flood=1000", "--flood-delay", "0"});
    // This has to be an ASSERT: std::get below would throw if the arguments had been refused.
    ASSERT_TRUE(std::holds_alternative<Options>(parsed));
    const auto &options = std::get<Options>(parsed);
    EXPECT_EQ(options.link, "/tmp/dev");
    EXPECT_EQ(options.gap, 20ms);
    EXPECT_EQ(options.reply, (ReplyMode{ReplyMode::Kind::Fixed, {0x0D, 0x0A}}));
    EXPECT_EQ(options.split, 30ms);
    EXPECT_EQ(options.flood, 1000u);
    EXPECT_EQ(options.floodDelay, 0ms);

    const auto defaults = std::get<Options>(parseOptions({}));
    EXPECT_FALSE(defaults.help);
    EXPECT_FALSE(defaults.version);
    EXPECT_EQ(defaults.gap, 50ms);
    EXPECT_EQ(defaults.reply.kind, ReplyMode::Kind::Ok);
    EXPECT_EQ(defaults.split, 0ms);
    // A flood of 0 exists only as the default; given explicitly it is refused, as the next test
    // shows.
    EXPECT_EQ(defaults.flood, 0u);
}

// The cases cover values out of range, a unit after the number, a missing or empty value, unknown
// names, a stray positional argument, --link together with --port, and a value given to a plain
// flag. Only the refusal is checked, not the wording of the error.
TEST(Options, RejectsBadArguments)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--gap", "0"},   {"--gap", "20ms"},
        {"--gap"},        {"--split", "-1"},
        {"--flood", "0"}, {"--reply", "ack"},
        {"--port", ""},   {"--speed", "9600"},
        {"/dev/ttyS0"},   {"--link", "/tmp/a", "--port", "/dev/ttyS0"},
        {"--version=2"},  {"--help=all"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args.front());
        EXPECT_TRUE(std::holds_alternative<OptionError>(parseOptions(args)));
    }
}
