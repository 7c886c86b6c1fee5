#pragma once

#include <QByteArrayView>
#include <QString>

#include <array>
#include <list>
#include <unordered_map>
#include <vector>

namespace receivelog {

// What wrapping the log needs to know of its font, in 1/64 pixel as Qt's text layout counts.
// The font is monospaced, so a hex line wraps by arithmetic; a text line's characters may still
// differ (a glyph from a fallback font), so each byte has its own advance.
struct LogMetrics
{
    std::array<qint32, 256> advance{}; // of the character each byte shows as in a text line
    qint32 hexDigit = 0;
    qint32 space = 0;
    qint32 width = 0; // the room a row has

    bool operator==(const LogMetrics &) const = default;
};

// A row of a hex line ends after as many "HH " as fit, the last space hanging past the width.
qsizetype hexBytesPerRow(const LogMetrics &metrics);

// Qt's line break opportunities of pieces of text, kept by the pieces' bytes. A piece's
// opportunities depend on its bytes alone, and replies repeat: a piece met again is looked up
// instead of analysed again. The cache holds up to kMaxBytes of pieces, their answers and their
// records, the least recently used going first.
class BreakCache
{
public:
    static constexpr qsizetype kMaxBytes = 256 * 1024;

    // Whether a line may break before each byte of piece, taken as a paragraph of its own, and
    // after its last: piece.size() + 1 answers. Valid until the next call.
    const std::vector<quint8> &breaks(QByteArrayView piece);
    void clear();

    // For tests only: the bytes Qt's line breaking went through, and the memory the cache holds.
    struct TestProbe
    {
        qint64 bytesAnalysed = 0;
        qsizetype bytesHeld = 0;
    };
    TestProbe testProbe() const { return {m_analysed, m_held}; }

private:
    struct Entry
    {
        size_t hash = 0;
        QByteArray bytes;
        std::vector<quint8> breaks;
    };
    using Entries = std::list<Entry>;
    static qsizetype heldFor(qsizetype pieceSize);

    Entries m_entries; // the most recently used first
    std::unordered_multimap<size_t, Entries::iterator> m_byHash;
    std::vector<quint8> m_oversized; // the answers for a piece too long to keep
    qsizetype m_held = 0;
    QString m_text; // the piece's characters, for Qt's line breaking
    std::vector<unsigned char> m_attributes;
    qint64 m_analysed = 0; // for testProbe()
};

// One paragraph of a text line: the bytes from start up to the next CR LF pair or the line's
// end, whichever comes first; the end is found as reading gets there.
//
// Break opportunities inside a word (after a hyphen, around a slash, ...) are the ones Qt's
// QTextBoundaryFinder finds and QTextLayout breaks at: Unicode's line breaking, whose rule for
// numbers looks back an unbounded distance. They are taken over pieces of the paragraph, each
// one starting and ending where nothing on the other side can matter: at a letter that follows
// a letter or a space. A piece read in order starts where the one before it ended, so that where
// pieces begin follows from the bytes, and the same text gives the same pieces for the cache.
// Only a paragraph without any such place for half a window (digits and signs only) is cut
// anyway.
class TextParagraph
{
public:
    static constexpr qsizetype kWindow = 4096;
    // A piece is at least a window / kPieceDivisor long where the bytes allow.
    static constexpr qsizetype kPieceDivisor = 8;
    // A piece looked up out of order begins this far before the byte it is made for where it
    // can, and a piece taken in order keeps this much of the one before: rows are far shorter, so
    // a row laid out again from its start finds its answers still there.
    static constexpr qsizetype kLookBehind = 256;

    // No CR LF pair starts in [start, clearTo): a paragraph taken up in its middle need not be
    // searched again from its start.
    TextParagraph(QByteArrayView line,
                  qsizetype start,
                  BreakCache &cache,
                  qsizetype clearTo = 0,
                  qsizetype window = kWindow);

    qsizetype start() const { return m_start; }
    bool atEnd(qsizetype i)
    {
        if (m_end >= 0)
            return i >= m_end;
        return i >= m_scanned && scan(i);
    }
    quint8 byte(qsizetype i) const { return quint8(m_line[i]); }
    // Whether the line may break before byte i (start < i < end) other than at a space.
    bool breakBefore(qsizetype i)
    {
        if (i <= m_from || i > m_to)
            analyse(i);
        return m_breaks[i - m_from];
    }

private:
    bool scan(qsizetype i);
    bool restartsCleanly(qsizetype q) const;
    void analyse(qsizetype i);

    QByteArrayView m_line;
    qsizetype m_start;
    BreakCache *m_cache;
    qsizetype m_window;
    qsizetype m_end = -1;    // known once found
    qsizetype m_scanned = 0; // no CR LF pair starts in [m_start, m_scanned)
    // The answers in hand hold for (m_from, m_to]; m_breaks[k] is the one for m_from + k. The
    // last of them is at a clean restart when m_toRestarts.
    qsizetype m_from = 0;
    qsizetype m_to = -1;
    bool m_toRestarts = false;
    std::vector<quint8> m_breaks;
    std::vector<quint8> m_next; // where the next answers are put together
};

// Where a row of a text paragraph that starts at byte from ends: [from, textEnd) is its text and
// [textEnd, next) the spaces hanging after it; next is where the following row starts, or the
// paragraph's end. The breaks are the ones QTextLayout makes in the word wrap mode of the
// memo (WrapAtWordBoundaryOrAnywhere): at spaces and break opportunities, and a word longer than
// the row anywhere. A row that holds the rest of its paragraph ends there, whatever the breaks:
// no break opportunity is looked for.
struct RowBreak
{
    qsizetype textEnd = 0;
    qsizetype next = 0;
};
RowBreak breakTextRow(TextParagraph &paragraph, qsizetype from, const LogMetrics &metrics);

} // namespace receivelog
