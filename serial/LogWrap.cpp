/*
 * Finds where the rows of the log break, for hex by division and for text by adding up byte
 * advances. For text, breakTextRow runs layoutRow over a TextParagraph, which finds the
 * paragraph's end (a CR LF or the end of the line) and its break opportunities a window at a time,
 * as the layout asks for them. The paragraph keeps both answers, so rows laid out in ascending
 * order reuse them, while a step back before the window analyses again.
 */
#include "serial/LogWrap.h"

#include "serial/LogLine.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstring>

namespace serial {

namespace {

constexpr quint8 kSpace = 0x20;
constexpr quint8 kNoBreakSpace = 0xA0; // Windows-1251 A0 is U+00A0
constexpr quint8 kSoftHyphen = 0xAD;

// Both spaces are white space to Qt's layout; only the plain one is a place to break a word.
inline bool isSpace(quint8 b)
{
    return b == kSpace || b == kNoBreakSpace;
}

// Latin and Cyrillic letters: Unicode line break class AL, never part of a number.
const std::array<bool, 256> &letters()
{
    static const std::array<bool, 256> table = [] {
        std::array<bool, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const QChar c = textChar(quint8(b));
            t[b] = c.isLetter() &&
                   (c.script() == QChar::Script_Latin || c.script() == QChar::Script_Cyrillic);
        }
        return t;
    }();
    return table;
}

} // namespace

qsizetype hexBytesPerRow(const LogMetrics &metrics)
{
    const qint64 token = 2 * qint64(metrics.hexDigit) + metrics.space;
    if (token <= 0)
        return 1;
    // The last byte's space may hang over the edge, so one space is added to the width: with
    // digits 8 and space 4 wide, a width of 96 holds (96 + 4) / 20 = 5 bytes, not 4. A row too
    // narrow for one byte still gets one.
    return std::max<qsizetype>(1, (qint64(metrics.width) + metrics.space) / token);
}

// The scan for CR LF begins at clearTo, so no pair may start between start and clearTo: it would
// be missed. The minimum of 16 keeps some context on both sides of an analysed position.
TextParagraph::TextParagraph(QByteArrayView line,
                             qsizetype start,
                             qsizetype clearTo,
                             qsizetype window)
    : m_line(line)
    , m_start(start)
    , m_window(std::max<qsizetype>(window, 16))
    , m_scanned(std::max(start, clearTo))
{}

bool TextParagraph::atEnd(qsizetype i)
{
    while (m_end < 0 && m_scanned <= i) {
        const qsizetype to = std::min(m_line.size(), std::max(i + 1, m_scanned + m_window));
        const char *data = m_line.data();
        const char *from = data + m_scanned;
        while (const void *cr = std::memchr(from, '\r', data + to - from)) {
            const qsizetype j = static_cast<const char *>(cr) - data;
            // The LF is looked for in the whole line, not just up to the scanned part's end, so a
            // pair lying across two scans is found.
            if (j + 1 < m_line.size() && data[j + 1] == '\n') {
                m_end = j;
                break;
            }
            from = data + j + 1;
        }
        if (m_end < 0 && to == m_line.size())
            m_end = to;
        m_scanned = to;
    }
    return m_end >= 0 && i >= m_end;
}

// A break before a letter that follows a letter or a plain space does not depend on anything
// earlier, so an analysis may start or be cut here and still agree with one of the whole
// paragraph.
bool TextParagraph::restartsCleanly(qsizetype q) const
{
    const auto &letter = letters();
    return q > m_start && letter[byte(q)] && (letter[byte(q - 1)] || byte(q - 1) == kSpace);
}

// Answers hold for m_from < i <= m_to. The window's first position is left out because the
// boundary finder has not seen what precedes it.
bool TextParagraph::breakBefore(qsizetype i)
{
    if (i <= m_from || i > m_to)
        analyse(i);
    return m_breaks[i - m_windowStart];
}

// Starts at the nearest clean restart within half a window before i, else at the paragraph's start
// or half a window back. With a window of 16, i = 20 and no restart, bytes 12 to 27 are analysed
// and answers are kept up to 24.
void TextParagraph::analyse(qsizetype i)
{
    const qsizetype reach = m_window / 2;
    qsizetype p = -1;
    for (qsizetype q = i - 1; q > m_start && q >= i - reach; --q) {
        if (restartsCleanly(q)) {
            p = q;
            break;
        }
    }
    if (p < 0)
        p = i - m_start <= reach ? m_start : i - reach;
    atEnd(p + m_window);
    const qsizetype e = m_end >= 0 ? std::min(m_end, p + m_window) : p + m_window;

    m_text.resize(e - p);
    QChar *out = m_text.data();
    for (qsizetype k = p; k < e; ++k)
        *out++ = textChar(byte(k));
    m_analysed += e - p;
    // One entry more than there are bytes, since the end of the text is a boundary too.
    m_breaks.assign(e - p + 1, false);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, m_text);
    for (qsizetype b = finder.toNextBoundary(); b >= 0; b = finder.toNextBoundary())
        m_breaks[b] = true;

    m_windowStart = p;
    m_from = p;
    if (e == m_end) {
        m_to = e;
        return;
    }
    // Past the last clean restart the window's end may have changed the answers.
    m_to = std::max(i, e - reach / 2);
    for (qsizetype q = e - 1; q > i; --q) {
        if (restartsCleanly(q)) {
            m_to = q;
            break;
        }
    }
}

namespace {

struct Run
{
    qsizetype length = 0;
    qint64 width = 0;
};

// QTextLine::layout_helper's decisions for this alphabet: words end at a plain space or a break
// opportunity, spaces hang after the row, and a row whose first word does not fit is laid out
// again breaking anywhere. Trailing spaces wider than the row end it.
RowBreak layoutRow(TextParagraph &p, qsizetype from, const LogMetrics &m, bool anywhere)
{
    const qint64 width = m.width;
    Run line, word, spaces;
    qint64 softHyphen = 0;
    qsizetype pos = from;

    // The spaces here are those before the word. A word that does not fit leaves them uncommitted,
    // so they hang and the next row starts at the word: "ab cd" with advances of 10 and a width of
    // 45 needs 50, and gives 2 and 3.
    auto fullOtherwiseExtend = [&] {
        if (line.length && line.width + word.width + spaces.width + softHyphen > width)
            return true;
        line.length += word.length + spaces.length;
        line.width += word.width + spaces.width;
        word = spaces = Run{};
        return false;
    };

    bool full = false;
    while (!full && !p.atEnd(pos)) {
        softHyphen = 0;
        if (isSpace(p.byte(pos))) {
            while (!p.atEnd(pos) && isSpace(p.byte(pos))) {
                ++spaces.length;
                spaces.width += m.advance[p.byte(pos)];
                ++pos;
            }
            if (spaces.width > width) {
                spaces.width = width;
                full = true;
            }
            continue;
        }
        bool breakable = false;
        for (;;) {
            const quint8 b = p.byte(pos);
            ++word.length;
            word.width += b == kSoftHyphen ? 0 : m.advance[b]; // shown only at a row's end
            ++pos;
            // The plain space needs its own test: the break opportunity lies after spaces, not
            // before them.
            if (p.atEnd(pos) || p.byte(pos) == kSpace || p.breakBefore(pos)) {
                breakable = true;
                break;
            }
            if (anywhere)
                break;
            // The row's first word is already too wide: it will be broken anywhere.
            if (line.length == 0 && word.width + spaces.width > width)
                return layoutRow(p, from, m, true);
        }
        // Room for the hyphen is tested but not added to a row that goes on, because the next word
        // may still join it and keep the hyphen hidden.
        if (!p.atEnd(pos) && p.breakBefore(pos) && p.byte(pos - 1) == kSoftHyphen) {
            if (line.length)
                softHyphen = m.hyphen;
            else if (anywhere)
                word.width += m.hyphen;
        }
        if ((breakable || anywhere) && fullOtherwiseExtend()) {
            if (!anywhere)
                line.width += softHyphen;
            full = true;
        }
    }
    if (!full)
        fullOtherwiseExtend();
    // Nothing was committed: the paragraph is at its end, or the row began with spaces wider than
    // itself, which are all skipped.
    if (line.length == 0) {
        line.length = word.length;
        line.width = word.width;
    }
    // Happens once at most, as the second pass has anywhere set. That pass takes its first
    // character whatever its width, so a row moves forward even when nothing fits.
    if (!anywhere && line.width > width)
        return layoutRow(p, from, m, true);
    return {from + line.length, from + line.length + spaces.length};
}

} // namespace

// The second position returned is where the next row begins; from must not lie before the
// paragraph's start.
RowBreak breakTextRow(TextParagraph &paragraph, qsizetype from, const LogMetrics &metrics)
{
    return layoutRow(paragraph, from, metrics, false);
}

} // namespace serial
