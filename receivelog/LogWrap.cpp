#include "receivelog/LogWrap.h"

#include "receivelog/LogLine.h"

#include <QHashFunctions>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstring>

namespace receivelog {

namespace {

// What Qt's character properties say of the character each byte shows.
struct ByteClasses
{
    // White space that QTextLayout breaks a row at and lets hang after it. A no-break space is
    // white space too, but the layout keeps it inside the word, with the word's break
    // opportunities.
    std::array<bool, 256> space{};
    // A Latin or Cyrillic letter: never part of a number, so where one follows a letter or a
    // space, nothing before it changes the line breaks after it.
    std::array<bool, 256> letter{};
};

const ByteClasses &classes()
{
    static const ByteClasses table = [] {
        ByteClasses c;
        for (int b = 0; b < 256; ++b) {
            const QChar ch = textChar(quint8(b));
            c.space[b] = ch.isSpace() && ch.decompositionTag() != QChar::NoBreak;
            c.letter[b] = ch.isLetter() && (ch.script() == QChar::Script_Latin ||
                                            ch.script() == QChar::Script_Cyrillic);
        }
        return c;
    }();
    return table;
}

} // namespace

qsizetype hexBytesPerRow(const LogMetrics &metrics)
{
    const qint64 token = 2 * qint64(metrics.hexDigit) + metrics.space;
    if (token <= 0)
        return 1;
    return std::max<qsizetype>(1, (qint64(metrics.width) + metrics.space) / token);
}

qsizetype BreakCache::heldFor(qsizetype pieceSize)
{
    // The piece and its answers, and about what their records and allocations take beside.
    return 2 * pieceSize + 1 + 192;
}

const std::vector<quint8> &BreakCache::breaks(QByteArrayView piece)
{
    const size_t hash = qHash(piece);
    for (auto [it, end] = m_byHash.equal_range(hash); it != end; ++it) {
        const Entries::iterator e = it->second;
        if (e->bytes.size() == piece.size() &&
            std::memcmp(e->bytes.constData(), piece.data(), size_t(piece.size())) == 0) {
            m_entries.splice(m_entries.begin(), m_entries, e);
            return e->breaks;
        }
    }

    const qsizetype n = piece.size();
    m_text.resize(n);
    char16_t *text = reinterpret_cast<char16_t *>(m_text.data());
    const std::array<char16_t, 256> &chars = textChars();
    for (qsizetype i = 0; i < n; ++i)
        text[i] = chars[quint8(piece[i])];
    m_attributes.resize(n + 1); // QTextBoundaryFinder's work space: one byte a character
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, m_text.constData(), n,
                               m_attributes.data(), qsizetype(m_attributes.size()));
    std::vector<quint8> breaks(n + 1, false);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        breaks[at] = true;
    m_analysed += n;

    const qsizetype size = heldFor(n);
    if (size > kMaxBytes) {
        m_oversized = std::move(breaks);
        return m_oversized;
    }
    while (!m_entries.empty() && m_held + size > kMaxBytes) {
        const Entries::iterator oldest = std::prev(m_entries.end());
        for (auto [it, end] = m_byHash.equal_range(oldest->hash); it != end; ++it) {
            if (it->second == oldest) {
                m_byHash.erase(it);
                break;
            }
        }
        m_held -= heldFor(oldest->bytes.size());
        m_entries.erase(oldest);
    }
    m_held += size;
    m_entries.push_front(Entry{hash, piece.toByteArray(), std::move(breaks)});
    m_byHash.emplace(hash, m_entries.begin());
    return m_entries.front().breaks;
}

void BreakCache::clear()
{
    m_entries.clear();
    m_byHash = {};
    m_oversized = {};
    m_held = 0;
    m_text = QString();
    m_attributes = {};
}

TextParagraph::TextParagraph(
    QByteArrayView line, qsizetype start, BreakCache &cache, qsizetype clearTo, qsizetype window)
    : m_line(line)
    , m_start(start)
    , m_cache(&cache)
    , m_window(std::max<qsizetype>(window, 16))
    , m_scanned(std::max(start, clearTo))
{}

bool TextParagraph::scan(qsizetype i)
{
    while (m_end < 0 && m_scanned <= i) {
        const qsizetype to = std::min(m_line.size(), std::max(i + 1, m_scanned + m_window));
        const char *data = m_line.data();
        const char *from = data + m_scanned;
        while (const void *cr = std::memchr(from, '\r', data + to - from)) {
            const qsizetype j = static_cast<const char *>(cr) - data;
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

bool TextParagraph::restartsCleanly(qsizetype q) const
{
    const ByteClasses &c = classes();
    return q > m_start && c.letter[byte(q)] && (c.letter[byte(q - 1)] || c.space[byte(q - 1)]);
}

void TextParagraph::analyse(qsizetype i)
{
    const qsizetype reach = m_window / 2;
    const qsizetype behind = std::min(kLookBehind, reach / 2);
    qsizetype p = -1;
    qsizetype keep = 0; // answers of the piece before that are kept, up to p
    if (m_toRestarts && i == m_to + 1) {
        p = m_to;
        keep = std::min(behind, m_to - m_from);
    } else {
        // Some way before i where it can, so that a row laid out again from its start (its first
        // word too wide for it) does not need another piece.
        for (qsizetype q = i - 1 - behind; q > m_start && q >= i - reach; --q) {
            if (restartsCleanly(q)) {
                p = q;
                break;
            }
        }
        for (qsizetype q = i - 1; p < 0 && q > m_start && q > i - 1 - behind; --q) {
            if (restartsCleanly(q))
                p = q;
        }
        if (p < 0)
            p = i - m_start <= reach ? m_start : i - reach;
    }
    atEnd(p + m_window);
    qsizetype e = m_end >= 0 ? std::min(m_end, p + m_window) : p + m_window;

    // The piece ends at the first clean restart a piece's length on, and holds the letter there.
    const qsizetype least = p + m_window / kPieceDivisor;
    qsizetype to = -1;
    bool restarts = false;
    for (qsizetype q = std::max(least, i); q < e; ++q) {
        if (restartsCleanly(q)) {
            to = q;
            e = q + 1;
            restarts = true;
            break;
        }
    }
    if (to < 0 && e == m_end) {
        to = e;
    } else if (to < 0) {
        // Past the last clean restart the window's end may have changed the answers.
        to = std::max(i, e - reach / 2);
        for (qsizetype q = e - 1; q > i; --q) {
            if (restartsCleanly(q)) {
                to = q;
                restarts = true;
                break;
            }
        }
    }

    const std::vector<quint8> &breaks = m_cache->breaks(m_line.sliced(p, e - p));
    const qsizetype from = p - keep;
    m_next.resize(to - from + 1);
    if (keep > 0)
        std::copy_n(m_breaks.begin() + (from - m_from), keep + 1, m_next.begin());
    std::copy_n(breaks.begin() + 1, to - p, m_next.begin() + keep + 1);
    std::swap(m_breaks, m_next);
    m_from = from;
    m_to = to;
    m_toRestarts = restarts;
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
    const std::array<bool, 256> &space = classes().space;
    const qint64 width = m.width;
    Run line, word, spaces;
    qsizetype pos = from;

    auto fullOtherwiseExtend = [&] {
        if (line.length && line.width + word.width + spaces.width > width)
            return true;
        line.length += word.length + spaces.length;
        line.width += word.width + spaces.width;
        word = spaces = Run{};
        return false;
    };

    bool full = false;
    while (!full && !p.atEnd(pos)) {
        if (space[p.byte(pos)]) {
            while (!p.atEnd(pos) && space[p.byte(pos)]) {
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
            ++word.length;
            word.width += m.advance[p.byte(pos)];
            ++pos;
            if (p.atEnd(pos) || space[p.byte(pos)] || p.breakBefore(pos)) {
                breakable = true;
                break;
            }
            if (anywhere)
                break;
            // The row's first word is already too wide: it will be broken anywhere.
            if (line.length == 0 && word.width + spaces.width > width)
                return layoutRow(p, from, m, true);
        }
        if ((breakable || anywhere) && fullOtherwiseExtend())
            full = true;
    }
    if (!full)
        fullOtherwiseExtend();
    if (line.length == 0) {
        line.length = word.length;
        line.width = word.width;
    }
    if (!anywhere && line.width > width)
        return layoutRow(p, from, m, true);
    return {from + line.length, from + line.length + spaces.length};
}

} // namespace

RowBreak breakTextRow(TextParagraph &paragraph, qsizetype from, const LogMetrics &metrics)
{
    qint64 width = 0;
    qsizetype pos = from;
    while (!paragraph.atEnd(pos)) {
        width += metrics.advance[paragraph.byte(pos)];
        if (width > metrics.width)
            return layoutRow(paragraph, from, metrics, false);
        ++pos;
    }
    return {pos, pos};
}

} // namespace receivelog
