/*
 * Tests the log's model without a window: LogStore keeps the bytes and maps between bytes and
 * characters, LogRows wraps them into rows for given metrics, and TextParagraph with BreakCache
 * finds the places where text may break. Expected values come from written-out rows, from the line
 * functions, from Qt's own boundary finder, or from a second run done in one piece. Bytes are
 * appended, then located, which counts their characters, then wrapped; the last two take a budget
 * and are repeated until nothing is left. Probe counters show how much work was done.
 */
#include "receivelog/LogLine.h"
#include "receivelog/LogRows.h"
#include "receivelog/LogStore.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTextBoundaryFinder>

#include <ostream>
#include <string>
#include <vector>

using namespace receivelog;

namespace {

// Widths are in 1/64 pixel, so a character is 384 units and a row of 30 has 11520.
constexpr qint32 kCell = 6 * 64; // the memo's font: 6 pixels a character
constexpr int kColumns = 30;     // 180 pixels of room

// Metrics made by hand, so the expected rows do not depend on the fonts installed. Each byte gets
// the same advance, and the width holds exactly the given number of columns with nothing to spare.
LogMetrics monospace(int columns = kColumns)
{
    LogMetrics m;
    m.advance.fill(kCell);
    m.hexDigit = kCell;
    m.space = kCell;
    m.width = columns * kCell;
    return m;
}

// Takes ints because values above 0x7F, such as 0xC2, would be a narrowing error in a list of char
// where char is signed.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// The log's rows as the texts they show, hanging spaces as '_'.
std::vector<std::string> rowTexts(const LogRows &rows)
{
    // Characters from textLength on are those that hang at the row's end. Marking them shows in
    // the expected texts whether a space belongs to the row's visible part or hangs: "OK " is not
    // the same as "OK_".
    std::vector<std::string> texts;
    for (const LogRow &row : rows.rows(0, rows.rowCount())) {
        QString t = rows.text(row);
        for (qsizetype i = row.textLength; i < t.size(); ++i)
            t[i] = QLatin1Char('_');
        texts.push_back(t.toStdString());
    }
    return texts;
}

// A store with its rows, always wrapped to the end. The store must be declared before the rows,
// which are constructed from it and destroyed before it.
struct Log
{
    LogStore store;
    LogRows rows{store};

    explicit Log(const LogMetrics &metrics = monospace()) { rows.setMetrics(metrics); }
    // Does all steps at once with an unlimited budget: the line is stored, its characters counted,
    // its rows made. Tests about budgets use a store and rows of their own instead.
    void append(const QByteArray &b, LogMode mode = LogMode::Text)
    {
        store.append(b, mode);
        store.locateLines(std::numeric_limits<qint64>::max());
        rows.wrap(std::numeric_limits<qint64>::max());
    }
};

// The same bytes for the same seed on each run. The alphabet must have at least one character.
QByteArray noise(int size, QByteArrayView alphabet, quint32 seed)
{
    QRandomGenerator random(seed);
    const int n = int(alphabet.size());
    QByteArray b(size, Qt::Uninitialized);
    for (char &c : b)
        c = alphabet[random.bounded(n)];
    return b;
}

} // namespace

TEST(LogStoreTest, aLineReadsAsTheLogLineFunctionsShowIt)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    // All 256 values in order contain no pair, as LF comes before CR. This tail adds them: a pair,
    // an x, a lone CR before another pair, a lone LF and a CR at the end. Its eight bytes show as
    // six characters.
    all.append("\r\nx\r\r\n\n\r");
    LogStore store;
    store.append(all, LogMode::Text);
    store.append(all, LogMode::Hex);
    store.append("OK", LogMode::Text);
    const QString expected = textLine(all) + u'\n' + hexLine(all) + u'\n' + QStringLiteral("OK");
    EXPECT_EQ(store.characterCount(), expected.size());
    EXPECT_EQ(store.text(0, store.characterCount()), expected);
    QRandomGenerator random(7);
    // Ranges from any offset to any later one, the empty range and the end of the text included,
    // so that cuts fall inside hex triples, at line breaks and across all three lines.
    for (int i = 0; i < 200; ++i) {
        const qint64 from = random.bounded(int(expected.size()) + 1);
        const qint64 to = from + random.bounded(int(expected.size() - from) + 1);
        ASSERT_EQ(store.text(from, to), expected.mid(from, to - from)) << from << " " << to;
    }
    EXPECT_EQ(store.lineAt(0), 0);
    EXPECT_EQ(store.lineAt(store.lineLength(0)), 0); // its '\n'
    EXPECT_EQ(store.lineAt(store.lineStart(1)), 1);
    // The offset one past the last character still belongs to the last line, so a caret at the end
    // of the text has a line.
    EXPECT_EQ(store.lineAt(store.characterCount()), 2);
}

TEST(LogStoreTest, offsetsInALongLineCountItsCrLfPairsAcrossTheIndex)
{
    // Pairs everywhere, one of them cut by the index stride.
    QByteArray line = noise(3 * LogStore::kIndexStride + 100, "ab\r\n", 11);
    // Puts CR in the last byte of the first stride and LF in the first byte of the second, so at
    // least one pair is cut whatever the random bytes are.
    line[LogStore::kIndexStride - 1] = '\r';
    line[LogStore::kIndexStride] = '\n';
    LogStore store;
    store.append(line, LogMode::Text);
    const QString expected = textLine(line);
    ASSERT_EQ(store.lineLength(0), expected.size());
    for (qint64 offset : {qint64(0), qint64(1), qint64(LogStore::kIndexStride) - 40,
                          qint64(2 * LogStore::kIndexStride), qint64(expected.size()) - 1}) {
        // Goes from character to byte and back. The pairs before an offset make the two differ,
        // and a miscounted one would shift all that follows. At the last offset only one character
        // is left of the 30 asked for, so the text has to stop at the end as mid does.
        const qsizetype byte = store.byteOfChar(0, offset);
        EXPECT_EQ(store.charOfByte(0, byte), offset);
        EXPECT_EQ(store.text(offset, offset + 30), expected.mid(offset, 30));
    }
}

// One CR LF pair in a long text line, split across the end of a word of the pair counter (eight
// bytes), across the end of a counting chunk (the index stride), or neither: one character, a
// line break, however the counting was cut up.
TEST(LogStoreTest, aCrLfPairSplitAcrossACountingBoundaryIsOnePair)
{
    constexpr qsizetype kStride = LogStore::kIndexStride;
    // Byte 3 lies inside a word of eight, 7 and 15 end one, the two positions ending in - 1 close
    // a stride, and kStride + 7 ends the first word of the second stride.
    for (const qsizetype cr :
         {qsizetype(3), qsizetype(7), qsizetype(15), kStride - 1, kStride + 7, 2 * kStride - 1}) {
        QByteArray line(2 * kStride + 20, 'a');
        line[cr] = '\r';
        line[cr + 1] = '\n';
        // A budget of one byte forces the smallest steps the store takes; the unlimited one counts
        // the line in a single call. Both have to end with the same numbers.
        for (const qint64 budget : {qint64(1), std::numeric_limits<qint64>::max()}) {
            LogStore store;
            store.append(line, LogMode::Text);
            while (store.locateLines(budget)) {
            }
            SCOPED_TRACE("CR at " + std::to_string(cr) + ", budget " + std::to_string(budget));
            EXPECT_EQ(store.lineLength(0), line.size() - 1);
            EXPECT_EQ(store.text(cr - 1, cr + 2), QStringLiteral("a\na"));
            // The pair takes two bytes but one character, so from here on a character's index is
            // one less than its byte's: with CR at 7, byte 9 is character 8. The checks around
            // this one test the same shift in the other direction and at the line's last byte.
            EXPECT_EQ(store.charOfByte(0, cr + 2), cr + 1);
            EXPECT_EQ(store.byteOfChar(0, cr + 1), cr + 2);
            EXPECT_EQ(store.charOfByte(0, line.size() - 1), line.size() - 2);
        }
    }
}

// A reply that ends in CR and the next that starts with LF are two lines: the LF is a control
// picture of the second, not the end of a pair. Short lines share a block, so the byte before a
// line's first is the last of the line before; the first LF falls in the word-at-a-time count
// (eight bytes or more) or in the byte-by-byte rest.
TEST(LogStoreTest, aCrEndingOneReplyAndAnLfStartingTheNextAreNoPair)
{
    // The second reply has 1, 3, 11 or 5001 bytes, so its first LF is met by each way of counting
    // and also in a line much longer than a word.
    for (const QByteArray &next : {QByteArray("\n"), QByteArray("\nOK"), QByteArray("\n0123456789"),
                                   QByteArray("\n") + QByteArray(5000, 'x')}) {
        for (const LogMode before : {LogMode::Text, LogMode::Hex}) {
            SCOPED_TRACE(std::to_string(next.size()) + " bytes after a " +
                         (before == LogMode::Text ? "text" : "hex") + " line");
            LogStore store;
            store.append("OK\r", before);
            store.append(next, LogMode::Text);
            const QString first = before == LogMode::Text ? textLine("OK\r") : hexLine("OK\r");
            // One character for each byte: had the LF been joined to the CR before it, the line
            // would be one short and the offsets checked below would be shifted.
            EXPECT_EQ(store.lineLength(1), next.size());
            EXPECT_EQ(store.characterCount(), first.size() + 1 + next.size());
            EXPECT_EQ(store.text(0, store.characterCount()), first + u'\n' + textLine(next));
            EXPECT_EQ(store.charOfByte(1, 1), 1);
            EXPECT_EQ(store.byteOfChar(1, 1), 1);
        }
    }
}

TEST(LogStoreTest, locatingWaitsForItsBudgetUnlessAnOffsetIsAskedFor)
{
    LogStore store;
    store.append(QByteArray(1 << 20, 'a'), LogMode::Text);
    store.append(QByteArray(10, 'b'), LogMode::Hex);
    // Appending a long text line only stores it. The hex line's length needs no counting, but
    // lines are located in order and it has to wait behind the text line.
    EXPECT_EQ(store.locatedLines(), 0);
    // True means there is more to do. One stride of the first line has been counted, and a line
    // counted in part is not yet located.
    EXPECT_TRUE(store.locateLines(LogStore::kIndexStride));
    EXPECT_EQ(store.locatedLines(), 0);
    // Asking for the total finishes the count whatever budget was given before: 1048576 characters
    // of text, a line break, and ten hex bytes at three characters.
    EXPECT_EQ(store.characterCount(), (1 << 20) + 1 + 30);
    EXPECT_EQ(store.locatedLines(), 2);
}

TEST(LogStoreTest, keepsLittleMoreThanTheBytes)
{
    LogStore big;
    big.append(QByteArray(1 << 20, 'x'), LogMode::Hex);
    big.append(QByteArray(1 << 20, 'x'), LogMode::Text);
    // Called for its effect: it makes the store count the text line, so that whatever it keeps for
    // this is there when the bytes are measured.
    big.characterCount();
    EXPECT_LT(double(big.testProbe().bytesKept) / big.testProbe().bytesLogged, 1.01);

    LogStore small; // replies of ten bytes: the line record is most of the cost
    for (int i = 0; i < 10000; ++i)
        small.append(QByteArray(10, 'y'), LogMode::Text);
    // Ten bytes of data and at most 48 of bookkeeping for each reply, 580000 bytes in all.
    EXPECT_LT(small.testProbe().bytesKept, 10000 * (10 + 48));
}

// One line and the rows it must give, written as rowTexts writes them, with '_' for a hanging
// space. The metrics come last and have a default, so that only cases with unusual widths need to
// name them.
struct WrapCase
{
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char *name;
    QByteArray bytes;
    LogMode mode;
    std::vector<std::string> rows;
    LogMetrics metrics = monospace();
};

// GoogleTest finds this by its name and signature and prints the case with it; otherwise a failure
// would show the raw bytes of the struct.
void PrintTo(const WrapCase &c, std::ostream *out)
{
    *out << c.name;
}

class WrapTest : public testing::TestWithParam<WrapCase>
{
};

TEST_P(WrapTest, rowsBreakWhereTheTextViewBreaksThem)
{
    Log log(GetParam().metrics);
    log.append(GetParam().bytes, GetParam().mode);
    EXPECT_EQ(rowTexts(log.rows), GetParam().rows);
}

const std::string k30 = "the quick brown fox jumps over";

// The memo's font with one letter twice as wide as the others, as a glyph from another font is.
LogMetrics wideW()
{
    // W takes two columns: after 28 letters it ends exactly at the 30th, after 29 it would need a
    // 31st and moves to the next row.
    LogMetrics m = monospace();
    m.advance['W'] = 2 * kCell;
    return m;
}

// A space before a break is marked as hanging even when there was room for it, as in "the quick
// brown fox jumps_", which is 26 columns. At the end of a line it counts as text if it fits: ten
// hex bytes end in a plain space, and an eleventh turns that space into a hanging one. A word is
// split only if it is longer than a row by itself, and then it starts on a row of its own.
INSTANTIATE_TEST_SUITE_P(
    Rows,
    WrapTest,
    testing::Values(
        WrapCase{"short", "OK", LogMode::Text, {"OK"}},
        WrapCase{"exactlyOneRow", QByteArray::fromStdString(k30), LogMode::Text, {k30}},
        WrapCase{"exactlyOneRowAndASpace",
                 QByteArray::fromStdString(k30 + " "),
                 LogMode::Text,
                 {k30 + "_"}},
        WrapCase{"oneCharacterMoreThanARow",
                 QByteArray::fromStdString(k30 + "s"),
                 LogMode::Text,
                 {"the quick brown fox jumps_", "overs"}},
        WrapCase{"aWideLetterFillsTheRow",
                 QByteArray(28, 'a') + "W",
                 LogMode::Text,
                 {std::string(28, 'a') + "W"},
                 wideW()},
        WrapCase{"aWideLetterPastTheRow",
                 QByteArray(29, 'a') + "W",
                 LogMode::Text,
                 {std::string(29, 'a'), "W"},
                 wideW()},
        WrapCase{"wordsWrap",
                 "the quick brown fox jumps over the lazy dog",
                 LogMode::Text,
                 {k30 + "_", "the lazy dog"}},
        WrapCase{"wordLongerThanARow",
                 "ab ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
                 LogMode::Text,
                 {"ab_", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd", "efghijklmnopqrstuvwxyz"}},
        WrapCase{"spacesHangPastTheRow",
                 "0123456789012345678901234567     next",
                 LogMode::Text,
                 {"0123456789012345678901234567_____", "next"}},
        WrapCase{"spacesWiderThanARowEndIt",
                 QByteArray("a") + QByteArray(40, ' ') + "b",
                 LogMode::Text,
                 {"a" + std::string(40, '_'), "b"}},
        WrapCase{"crLfBreaksTheLine", "T=25\r\nU=3.3V\r", LogMode::Text, {"T=25", "U=3.3V\u240D"}},
        WrapCase{"crLfAtTheEndLeavesAnEmptyRow", "OK\r\n", LogMode::Text, {"OK", ""}},
        WrapCase{"breakAfterAHyphen",
                 "aaaaaaaaaaaaaaaaaaaaaaaaaa-bbbbbbbb",
                 LogMode::Text,
                 {"aaaaaaaaaaaaaaaaaaaaaaaaaa-", "bbbbbbbb"}},
        WrapCase{"noBreakAtANoBreakSpace",
                 QByteArray("aaaaaaaaaaaaaaaaaaaaaaaaa bb\xA0"
                            "cc"),
                 LogMode::Text,
                 {"aaaaaaaaaaaaaaaaaaaaaaaaa_", "bb\u00A0cc"}},
        WrapCase{"cyrillicWords",
                 "\xCF\xF0\xE8\xE2\xE5\xF2 \xCF\xF0\xE8\xE2\xE5\xF2 \xCF\xF0\xE8\xE2\xE5\xF2 "
                 "\xCF\xF0\xE8\xE2\xE5\xF2 \xCF\xF0\xE8\xE2\xE5\xF2",
                 LogMode::Text,
                 {"Привет Привет Привет Привет_", "Привет"}},
        WrapCase{"hexShort", bytes({0x41, 0x42, 0x0D}), LogMode::Hex, {"41 42 0D "}},
        WrapCase{"hexTenBytesFillARow",
                 bytes({0x0A, 0xC2, 0x80, 0x1E, 0x22, 0x58, 0x07, 0x4B, 0x4B, 0xA2}),
                 LogMode::Hex,
                 {"0A C2 80 1E 22 58 07 4B 4B A2 "}},
        WrapCase{"hexWraps",
                 bytes({0x0A, 0xC2, 0x80, 0x1E, 0x22, 0x58, 0x07, 0x4B, 0x4B, 0xA2, 0xC1}),
                 LogMode::Hex,
                 {"0A C2 80 1E 22 58 07 4B 4B A2_", "C1 "}}),
    [](const testing::TestParamInfo<WrapCase> &info) { return std::string(info.param.name); });

TEST(LogRowsTest, aRowLongerThanTheRoomKeepsItsLastSpaceHanging)
{
    // Ten bytes need 3 * 10 - 1 = 29 columns when the last space may hang. Counting that space as
    // text would put only nine bytes in the row.
    Log log(monospace(29)); // 29 columns: ten bytes, the last space past the room
    log.append(QByteArray(10, '\x11'), LogMode::Hex);
    EXPECT_EQ(rowTexts(log.rows), std::vector<std::string>{"11 11 11 11 11 11 11 11 11 11_"});
}

TEST(LogRowsTest, linesFollowEachOtherRowByRow)
{
    Log log;
    log.append("first");
    log.append(QByteArray(25, '\x55'), LogMode::Hex);
    log.append("a\r\nb");
    // Ten rows are asked for and six exist. "first" with its line break takes offsets 0 to 5, the
    // 75 hex characters start at 6 and fill rows of 30, 30 and 15, their break is at 81, and "a"
    // and "b" start at 82 and 84.
    const std::vector<LogRow> rows = log.rows.rows(0, 10);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[1].line, 1);
    EXPECT_EQ(rows[1].offset, 6);
    EXPECT_EQ(rows[3].offset, 6 + 60);
    EXPECT_EQ(rows[4].offset, 6 + 75 + 1);
    EXPECT_EQ(rows[5].offset, 6 + 75 + 1 + 2);
    for (const LogRow &row : rows)
        EXPECT_EQ(log.rows.text(row), log.store.text(row.offset, row.offset + row.length));
    EXPECT_EQ(log.rows.rows(4, 10).front(), rows[4]);
}

TEST(LogRowsTest, aLongTextLineIsWrappedABudgetAtATime)
{
    // Cut before the digits, which would otherwise be read as part of the \xAD escape. There is no
    // CR among the characters, so the line is one paragraph and each byte is one character.
    const QByteArray line = noise(1 << 20,
                                  "abcdefgh  ijk-/.,\xC0\xE0\xA0\xAD"
                                  "012(",
                                  3);
    LogStore store;
    LogRows rows(store);
    rows.setMetrics(monospace());
    store.append(line, LogMode::Text);
    store.append("next", LogMode::Text);
    store.locateLines(std::numeric_limits<qint64>::max());

    constexpr qint64 kBudget = 64 * 1024;
    int calls = 0;
    qint64 before = 0;
    qint64 visible = 0;
    while (rows.wrap(kBudget)) {
        ++calls;
        // A call ends with a whole row, so it may pass its budget by a few rows' worth of bytes
        // but no more.
        EXPECT_LE(rows.testProbe().bytesWrapped - before, kBudget + 4 * kColumns);
        EXPECT_GT(rows.rowCount(), visible); // rows show as they are done
        before = rows.testProbe().bytesWrapped;
        visible = rows.rowCount();
    }
    // A line of 1 MB is sixteen budgets of 64 KB. The call that finishes returns false and is not
    // counted, which leaves fifteen.
    EXPECT_GE(calls, 15);
    // The sum is exactly the line and the four bytes of "next": going on after a pause wraps no
    // byte a second time.
    EXPECT_EQ(rows.testProbe().bytesWrapped, line.size() + 4);

    // The same rows as one uninterrupted pass makes, each found again from a checkpoint.
    Log whole;
    whole.append(line);
    whole.append("next");
    ASSERT_EQ(rows.rowCount(), whole.rows.rowCount());
    const std::vector<LogRow> all = whole.rows.rows(0, whole.rows.rowCount());
    EXPECT_EQ(rows.rows(0, rows.rowCount()), all);
    // Looks up single rows at the start, in the middle and at the end. Each may lay out no more
    // rows than lie between two checkpoints, even in a line of this length.
    for (qint64 r : {qint64(0), qint64(31), qint64(32), qint64(12345), qint64(all.size()) - 1}) {
        const qint64 laidOut = rows.testProbe().rowsLaidOut;
        ASSERT_EQ(rows.rows(r, 1).front(), all[r]);
        EXPECT_LE(rows.testProbe().rowsLaidOut - laidOut, LogRows::kCheckpointRows);
    }
}

TEST(LogRowsTest, breakOpportunitiesTakenInWindowsAreQtsForTheWholeParagraph)
{
    // Every byte; letters among the digits and signs whose breaks depend on what came before.
    QByteArray any;
    // CR is left out because a pair would become one character; without it, byte i is character i
    // and Qt's positions can be used for the bytes directly.
    for (int b = 0; b < 256; ++b)
        if (b != '\r')
            any.append(char(b));
    const QByteArray alphabets[] = {
        any, "abc def-ghi/jk.l,m(n)o$p%q 12 3/4 5-6 7.8 \xAD\xA0\xC0\xE0!?\"'",
        "abc\xE0\xE1\xE2 1/2-3.5(4)%$\xA0\xAD\x96\x97\xB0\xB1\xB9\x85\x82\x84\x88\x89"};
    for (quint32 seed = 1; seed <= 90; ++seed) {
        const QByteArray bytes = noise(600, alphabets[seed % 3], seed);
        const QString text = textLine(bytes);
        QTextBoundaryFinder qt(QTextBoundaryFinder::Line, text);
        // In order, as rows are wrapped, and in any order, as rows are looked up.
        BreakCache inOrderCache, anyOrderCache;
        // The window of 128 bytes is much shorter than the 600 of the text, so the breaks come
        // from several windows. Each paragraph has its own cache: with a shared one the random
        // lookups could be answered from what the ordered ones had left there.
        TextParagraph inOrder(bytes, 0, inOrderCache, 0, 128);
        TextParagraph anyOrder(bytes, 0, anyOrderCache, 0, 128);
        QRandomGenerator random(seed);
        for (qsizetype i = 1; i < bytes.size(); ++i) {
            qt.setPosition(i);
            ASSERT_EQ(inOrder.breakBefore(i), qt.isAtBoundary())
                << "before " << i << " in " << bytes.toHex(' ').toStdString();
            // From 1 to 599, as in the ordered loop: the question is whether a break is allowed
            // before a byte, and the first byte has nothing in front of it.
            const qsizetype j = 1 + random.bounded(int(bytes.size()) - 1);
            qt.setPosition(j);
            ASSERT_EQ(anyOrder.breakBefore(j), qt.isAtBoundary())
                << "before " << j << " in " << bytes.toHex(' ').toStdString();
        }
    }
}

TEST(LogRowsTest, windowsOfBreakAnalysisGiveTheWholeParagraphsBreaks)
{
    const char *alphabets[] = {
        "abc def-ghi/jk.l,m(n)o$p%q 12 3/4 5-6 7.8 \xAD\xA0\xC0\xE0!?\"'",
        "1234567890/-.,$%() ",
        "ab12/- ",
    };
    for (quint32 seed = 1; seed <= 30; ++seed) {
        const QByteArray paragraph = noise(3000, alphabets[seed % 3], seed);
        // Odd seeds use 30 columns and even ones 7, which is so narrow that many words have to be
        // split.
        LogMetrics m = monospace(seed % 2 ? 30 : 7);
        std::vector<qsizetype> small, large;
        BreakCache cache;
        TextParagraph windowed(paragraph, 0, cache, 0, 64);
        TextParagraph whole(paragraph, 0, cache, 0, 1 << 20);
        // Each row starts where the one before said the next begins, so a single wrong break would
        // shift what follows. The list of these starts is what the two paragraphs are compared by.
        for (qsizetype at = 0; !windowed.atEnd(at);) {
            at = breakTextRow(windowed, at, m).next;
            small.push_back(at);
        }
        for (qsizetype at = 0; !whole.atEnd(at);) {
            at = breakTextRow(whole, at, m).next;
            large.push_back(at);
        }
        ASSERT_EQ(small, large) << "seed " << seed;
    }
}

// Text met again takes its break opportunities from what was kept of it, at any width; other
// text at the same place in its line is analysed as its own.
TEST(LogRowsTest, textSeenBeforeWrapsAsTheFirstTimeWithoutAnalysingItAgain)
{
    QByteArray first;
    while (first.size() < 6000)
        first += "lorem ipsum dolor sit amet, consectetur-adipiscing elit 3.14/2 ";
    QByteArray other = first;
    // Twelve bytes replaced by twelve, so the lines have the same length and differ only in the
    // middle; what was kept of the first applies to the rest.
    other.replace(3000, 12, "(1/2)-3.5 ab");
    // The rows of a line in a log that has seen nothing else, and so can have nothing kept from
    // another line.
    auto alone = [](const QByteArray &line, int columns) {
        Log log(monospace(columns));
        log.append(line);
        return rowTexts(log.rows);
    };
    // The change has to move a break; otherwise the comparison at the end would also pass if this
    // line were given the first one's breaks.
    ASSERT_NE(alone(other, 17), alone(first, 17));

    Log log(monospace(17));
    log.append(first);
    const qint64 analysed = log.rows.testProbe().breaks.bytesAnalysed;
    EXPECT_GT(analysed, 0);
    log.append(first);
    EXPECT_EQ(log.rows.testProbe().breaks.bytesAnalysed, analysed);
    log.append(other);
    EXPECT_GT(log.rows.testProbe().breaks.bytesAnalysed, analysed);
    // New analysis is needed around the changed bytes but must stay under half of the line, or the
    // kept parts were not used.
    EXPECT_LT(log.rows.testProbe().breaks.bytesAnalysed, analysed + other.size() / 2);

    // Every line as it wraps alone, at the width the log had and at another one.
    for (int columns : {17, 23}) {
        // New metrics drop the rows, which are then made again from the same three lines. Break
        // opportunities do not depend on the width, so those kept at 17 columns have to be right
        // at 23 as well.
        log.rows.setMetrics(monospace(columns));
        log.rows.wrap(std::numeric_limits<qint64>::max());
        std::vector<std::string> expected;
        for (const QByteArray *line : {&first, &first, &other}) {
            const std::vector<std::string> rows = alone(*line, columns);
            expected.insert(expected.end(), rows.begin(), rows.end());
        }
        EXPECT_EQ(rowTexts(log.rows), expected) << columns << " columns";
    }
    EXPECT_LE(log.rows.testProbe().breaks.bytesHeld, BreakCache::kMaxBytes);
}

// A CR that ends one window of the paragraph's scan and the LF that starts the next are a pair:
// the paragraph ends at the CR.
TEST(LogRowsTest, aCrLfPairSplitAcrossScanWindowsEndsTheParagraph)
{
    constexpr qsizetype kScanWindow = 64;
    // With windows of 64 bytes the CR is at 10, inside the first, or at 63, 127 and 319, the last
    // byte of the first, second and fifth.
    for (const qsizetype cr :
         {qsizetype(10), kScanWindow - 1, 2 * kScanWindow - 1, 5 * kScanWindow - 1}) {
        // The alphabet has neither CR nor LF, so the pair set below is the only one in the line.
        QByteArray line = noise(8 * kScanWindow, "abc def", quint32(cr));
        line[cr] = '\r';
        line[cr + 1] = '\n';
        BreakCache cache;
        TextParagraph paragraph(line, 0, cache, 0, kScanWindow);
        qsizetype end = 0;
        // Steps byte by byte to the first place reported as the end, so an end found too early
        // fails the test as well as one found too late.
        while (!paragraph.atEnd(end))
            ++end;
        EXPECT_EQ(end, cr);
        TextParagraph next(line, cr + 2, cache, 0, kScanWindow); // the next runs to the line's end
        EXPECT_FALSE(next.atEnd(line.size() - 1));
        EXPECT_TRUE(next.atEnd(line.size()));
    }
}

TEST(LogRowsTest, aHexLineOfAnyLengthIsArithmetic)
{
    Log log;
    log.append(QByteArray((10 << 20) + 6, '\x42'), LogMode::Hex);
    // Ten bytes to a row: 10485766 bytes are 1048576 full rows and one with the remaining six. The
    // zero counters show that neither counting nor finding a row went through the bytes.
    EXPECT_EQ(log.rows.rowCount(), (10 << 20) / 10 + 1);
    EXPECT_EQ(log.rows.testProbe().bytesWrapped, 0);
    const LogRow last = log.rows.rows(log.rows.rowCount() - 1, 5).front();
    EXPECT_EQ(log.rows.text(last), QStringLiteral("42 42 42 42 42 42 "));
    EXPECT_EQ(log.rows.testProbe().rowsLaidOut, 0);
}

TEST(LogRowsTest, newMetricsWrapAgain)
{
    Log log;
    log.append("the quick brown fox jumps over the lazy dog");
    log.rows.setMetrics(monospace(10));
    // Rows made for the old width are dropped at once and none are shown until wrap is called
    // again; the bytes stay in the store.
    EXPECT_EQ(log.rows.rowCount(), 0);
    log.rows.wrap(std::numeric_limits<qint64>::max());
    // At ten columns "jumps over" fills its row and the space after it hangs, while "dog" would
    // need twelve columns after "the lazy" and gets its own row.
    EXPECT_EQ(rowTexts(log.rows), (std::vector<std::string>{"the quick_", "brown fox_",
                                                            "jumps over_", "the lazy_", "dog"}));
}
