/*
 * Checks the path from a typed register field to the bytes that go out. Hex text is parsed to a
 * number, RegisterBank keeps the low byte of it, and Frame puts the ticked registers behind a
 * count byte. Bit rows are a second view of the same byte. Most cases sit in tables, and a trace
 * names the row that failed.
 */
#include "registers/Frame.h"
#include "registers/HexText.h"
#include "registers/RegisterBank.h"

#include <gtest/gtest.h>

#include <optional>

using namespace registers;

namespace {

struct HexCase
{
    const char *text;
    // Empty when the text must be refused; otherwise the full 32-bit value, before any cut to a
    // byte.
    std::optional<std::uint32_t> value;
};

// Nothing is trimmed and no sign or prefix is taken. The limit is eight digits counted after the
// leading zeros, so 19 characters can still be valid.
const HexCase kHexCases[] = {
    {"C2", 0xC2},
    {"c2", 0xC2},
    {"0C2", 0xC2},
    {"0", 0},
    {"00000000000000000FF", 0xFF}, // leading zeros never count as digits
    {"1ff", 0x1FF},
    {"FFFFFFFF", 0xFFFFFFFF},
    {"12345678", 0x12345678},
    {"", std::nullopt},
    {" C2", std::nullopt},
    {"C2 ", std::nullopt},
    {"C 2", std::nullopt},
    {"G1", std::nullopt},
    {"-1", std::nullopt},
    {"+1", std::nullopt},
    {"$C2", std::nullopt},
    {"0x1F", std::nullopt},
    {"123456789", std::nullopt}, // nine significant digits
    {"\xD0\x90", std::nullopt},  // a Cyrillic letter
};

} // namespace

TEST(HexField, ConvertsAsDollarHex)
{
    for (const auto &c : kHexCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseHexField(c.text), c.value);
    }
}

TEST(HexField, ErrorQuotesTheTextWithItsDollar)
{
    EXPECT_EQ(conversionError("G1"), "'$G1' is not a valid integer value");
    EXPECT_EQ(conversionError(""), "'$' is not a valid integer value");
    EXPECT_EQ(conversionError(" C2"), "'$ C2' is not a valid integer value");
    using namespace std::string_literals;
    // The s suffix keeps the length of the literal; as a plain C string it would end at the NUL.
    EXPECT_EQ(conversionError("4\0G1"s), "'$4\0G1' is not a valid integer value"s); // NUL and all
}

TEST(HexField, WritesTwoUpperCaseDigits)
{
    EXPECT_EQ(toHex2(0x0C), "0C");
    EXPECT_EQ(toHex2(0x00), "00");
    EXPECT_EQ(toHex2(0xAB), "AB");
}

TEST(BitRow, BoxZeroIsBitSeven)
{
    // 0xC2 is 1100 0010, so boxes 0, 1 and 6 are ticked.
    const BitRow c2 = {true, true, false, false, false, false, true, false};
    EXPECT_EQ(bitsOf(0xC2), c2);
    EXPECT_EQ(byteOf(c2), 0xC2);
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(byteOf(bitsOf(static_cast<std::uint8_t>(v))), v);
}

TEST(RegisterBank, KeepsTheLowByteOfLargeValues)
{
    RegisterBank bank;
    // The first and last fields are wider than a byte: 1ff leaves FF and FFFFFF80 leaves 80,
    // without an error.
    std::array<std::string, kRegisterCount> texts{"1ff", "80", "08", "C8", "40",
                                                  "6F",  "40", "4B", "A2", "FFFFFF80"};
    EXPECT_FALSE(bank.loadFields(texts));
    EXPECT_EQ(bank.at(0), 0xFF);
    EXPECT_EQ(bank.at(9), 0x80);
}

TEST(RegisterBank, StopsAtTheFirstBadFieldKeepingWhatCameBefore)
{
    RegisterBank bank;
    // A value found in none of the fields, so a row still holding 0x11 was not written.
    for (int row = 0; row < kRegisterCount; ++row)
        bank.set(row, 0x11);
    // Rows 4 and 6 are both bad. Only row 4, counted from zero, is reported, and the valid 6F
    // between them is not loaded either.
    std::array<std::string, kRegisterCount> texts{"C2", "80", "08", "C8", "4 0",
                                                  "6F", "zz", "4B", "A2", "80"};
    const auto error = bank.loadFields(texts);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->row, 4);
    EXPECT_EQ(error->message, "'$4 0' is not a valid integer value");
    const std::array<std::uint8_t, kRegisterCount> expected{0xC2, 0x80, 0x08, 0xC8, 0x11,
                                                            0x11, 0x11, 0x11, 0x11, 0x11};
    EXPECT_EQ(bank.values(), expected);
}

namespace {

const std::array<std::uint8_t, kRegisterCount> kInitial{0xC2, 0x80, 0x08, 0xC8, 0x40,
                                                        0x6F, 0x40, 0x4B, 0xA2, 0x80};
constexpr SendMask kAll{true, true, true, true, true, true, true, true, true, true};
constexpr SendMask kNone{};

struct FrameCase
{
    const char *name;
    std::array<std::uint8_t, kRegisterCount> values;
    SendMask ticked;
    std::vector<std::uint8_t> bytes;
};

// The count byte equals the number of ticked registers and not the number of nonzero ones. With
// nothing ticked the frame has no bytes at all, not even a zero count.
const FrameCase kFrameCases[] = {
    {"all ten, start-up values",
     kInitial,
     kAll,
     {0x0A, 0xC2, 0x80, 0x08, 0xC8, 0x40, 0x6F, 0x40, 0x4B, 0xA2, 0x80}},
    {"R3 and R4 only",
     {0, 0, 0x2A, 0x62, 0, 0, 0, 0, 0, 0},
     {false, false, true, true, false, false, false, false, false, false},
     {0x02, 0x2A, 0x62}},
    {"R10 alone",
     kInitial,
     {false, false, false, false, false, false, false, false, false, true},
     {0x01, 0x80}},
    {"gaps keep register order",
     kInitial,
     {true, false, false, false, false, false, true, false, false, true},
     {0x03, 0xC2, 0x40, 0x80}},
    {"a zero register is still sent",
     {},
     {true, false, false, false, false, false, false, false, false, false},
     {0x01, 0x00}},
    {"nothing ticked", kInitial, kNone, {}},
};

} // namespace

TEST(Frame, CountByteThenTheTickedRegistersInOrder)
{
    for (const FrameCase &c : kFrameCases) {
        SCOPED_TRACE(c.name);
        const Frame frame(c.values, c.ticked);
        EXPECT_EQ(frame.bytes(), c.bytes);
        EXPECT_EQ(frame.empty(), c.bytes.empty());
        // The count byte is framing: only the register bytes count as sent.
        EXPECT_EQ(frame.countedBytes(), c.bytes.empty() ? 0 : int(c.bytes.size()) - 1);
        if (!c.bytes.empty()) {
            // The size includes the count byte itself, so 11 bytes start with 0x0A.
            EXPECT_EQ(c.bytes.front(), c.bytes.size() - 1);
        }
    }
}
