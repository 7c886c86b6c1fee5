/*
 * Stores received bytes in order and maps between byte positions and character offsets of the text
 * they show as. append() just files the bytes away; locateLines() later walks the lines in order,
 * counting CR LF pairs to fix each line's start and length, and leaves a pair index behind for
 * long text lines. Queries about offsets not yet known finish that walk through locateAll(), so
 * these const methods can change the mutable locating state and take time in proportion to the
 * bytes left.
 */
#include "receivelog/LogStore.h"

#include "receivelog/LogLine.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace receivelog {

namespace {

constexpr qsizetype kBlockSize = 64 * 1024;
// Lines from this size on keep their own buffer instead of being copied into a shared block.
constexpr qsizetype kOwnBlock = 4 * 1024;

// Bytes of x equal to the byte repeated in pattern have their top bit set, all others are 0.
inline quint64 bytesEqual(quint64 x, quint64 pattern)
{
    // t has a zero byte where x matches. Adding 7F to a byte's low seven bits sets its top bit
    // unless they are all 0, and cannot carry into the next byte (7F + 7F = FE). A byte 00 of t
    // ends as ~7F = 80, a byte 07 as ~FF = 00.
    constexpr quint64 low7 = 0x7F7F7F7F7F7F7F7FULL;
    const quint64 t = x ^ pattern;
    return ~(((t & low7) + low7) | t | low7);
}

// The LFs in [from, to) that follow a CR, eight bytes at a time; the byte before from is read
// when from > 0.
qint64 countPairs(const char *data, qsizetype from, qsizetype to)
{
    // A pair belongs to the range that holds its LF, so the counts of adjacent ranges add up even
    // when the cut falls between CR and LF.
    qint64 pairs = 0;
    qsizetype i = from;
    quint64 previous = i > 0 ? quint8(data[i - 1]) : 0;
    for (; i + 8 <= to; i += 8) {
        quint64 x;
        std::memcpy(&x, data + i, 8);
        const quint64 before = (x << 8) | previous; // little-endian: byte k is data[i + k - 1]
        const quint64 hits =
            bytesEqual(x, 0x0A0A0A0A0A0A0A0AULL) & bytesEqual(before, 0x0D0D0D0D0D0D0D0DULL);
        // Each hit becomes a 1 in its own byte, and the multiplication sums the bytes into the top
        // one.
        pairs += qint64(((hits >> 7) * 0x0101010101010101ULL) >> 56);
        previous = x >> 56;
    }
    for (; i < to; ++i)
        pairs += i > 0 && data[i] == '\n' && data[i - 1] == '\r';
    return pairs;
}

} // namespace

void LogStore::append(QByteArray bytes, LogMode mode)
{
    if (bytes.isEmpty())
        return;
    Line line;
    line.size = quint32(bytes.size());
    line.mode = mode;
    if (bytes.size() >= kOwnBlock) {
        m_blocks.push_back(std::move(bytes));
        line.block = quint32(m_blocks.size() - 1);
    } else {
        // What gets here is shorter than kOwnBlock, so it fits an empty block. Long buffers pushed
        // in between do no harm, as m_sharedBlock keeps the index of the block being filled.
        if (m_sharedBlock < 0 || m_blocks[m_sharedBlock].size() + bytes.size() > kBlockSize) {
            m_blocks.emplace_back();
            m_blocks.back().reserve(kBlockSize);
            m_sharedBlock = qsizetype(m_blocks.size() - 1);
        }
        QByteArray &block = m_blocks[m_sharedBlock];
        line.block = quint32(m_sharedBlock);
        line.offset = quint32(block.size());
        block.append(bytes); // within the reserved room: the block never moves
    }
    m_bytesLogged += line.size;
    m_lines.push_back(line);
}

// The locating state must go with the lines: a leftover m_located would pass new lines off as
// located while their start and length are still 0.
void LogStore::clear()
{
    m_blocks.clear();
    m_sharedBlock = -1;
    m_lines.clear();
    m_pairIndex.clear();
    m_bytesLogged = 0;
    m_located = 0;
    m_locatedBytes = 0;
    m_locatedPairs = 0;
}

QByteArrayView LogStore::bytes(qsizetype line) const
{
    const Line &l = m_lines[line];
    return QByteArrayView(m_blocks[l.block].constData() + l.offset, l.size);
}

bool LogStore::locateLines(qint64 budget) const
{
    while (m_located < lineCount()) {
        const Line &line = m_lines[m_located];
        // The 1 is the '\n' between lines: after a first hex line of 2 bytes, 6 characters long,
        // the next line starts at 7.
        line.start =
            m_located == 0 ? 0 : m_lines[m_located - 1].start + m_lines[m_located - 1].length + 1;
        if (line.mode == LogMode::Hex) {
            line.length = 3 * qint64(line.size);
        } else {
            const char *data = bytes(m_located).data();
            while (m_locatedBytes < qsizetype(line.size)) {
                // The scan position stays in the members, so the next call resumes here. The
                // budget is tested once per stride and can be overrun by less than one stride.
                if (budget <= 0)
                    return true;
                // Up to the next stride, so that the index entry there can be written.
                const qsizetype to = std::min<qsizetype>(
                    line.size, (m_locatedBytes / kIndexStride + 1) * kIndexStride);
                m_locatedPairs += countPairs(data, m_locatedBytes, to);
                budget -= to - m_locatedBytes;
                m_locatedBytes = to;
                // Entry k - 1 counts the pairs in the first k strides. A line of exactly one
                // stride gets no entry, as no byte follows it.
                if (to % kIndexStride == 0 && to < qsizetype(line.size))
                    m_pairIndex[m_located].push_back(quint32(m_locatedPairs));
            }
            line.length = qint64(line.size) - m_locatedPairs;
        }
        ++m_located;
        m_locatedBytes = 0;
        m_locatedPairs = 0;
    }
    return false;
}

void LogStore::locateAll() const
{
    locateLines(std::numeric_limits<qint64>::max());
}

qint64 LogStore::characterCount() const
{
    if (m_lines.empty())
        return 0;
    locateAll();
    return m_lines.back().start + m_lines.back().length;
}

qint64 LogStore::lineStart(qsizetype line) const
{
    if (line >= m_located)
        locateAll();
    return m_lines[line].start;
}

qint64 LogStore::lineLength(qsizetype line) const
{
    if (line >= m_located)
        locateAll();
    return m_lines[line].length;
}

qsizetype LogStore::lineAt(qint64 offset) const
{
    if (m_lines.empty())
        return 0;
    locateAll();
    // The first line whose '\n' (at start + length) is at or after offset.
    auto it = std::lower_bound(m_lines.begin(), m_lines.end(), offset,
                               [](const Line &l, qint64 o) { return l.start + l.length < o; });
    return it == m_lines.end() ? lineCount() - 1 : qsizetype(it - m_lines.begin());
}

qint64 LogStore::pairsBefore(qsizetype line, qsizetype byte) const
{
    const char *data = bytes(line).data();
    qsizetype from = 0;
    qint64 pairs = 0;
    if (auto it = m_pairIndex.find(line); it != m_pairIndex.end() && byte >= kIndexStride) {
        // A line of exactly two strides has one entry, so the quotient 2 for its end must be
        // capped to 1.
        const qsizetype k = std::min<qsizetype>(byte / kIndexStride, it->second.size());
        from = k * kIndexStride;
        pairs = it->second[k - 1];
    }
    return pairs + countPairs(data, from, byte);
}

qint64 LogStore::charOfByte(qsizetype line, qsizetype byte) const
{
    if (line >= m_located)
        locateAll();
    if (m_lines[line].mode == LogMode::Hex)
        return 3 * qint64(byte);
    return qint64(byte) - pairsBefore(line, byte);
}

qsizetype LogStore::byteOfChar(qsizetype line, qint64 offset) const
{
    if (line >= m_located)
        locateAll();
    if (m_lines[line].mode == LogMode::Hex)
        return qsizetype(offset / 3);
    const QByteArrayView b = bytes(line);
    qsizetype byte = 0;
    qint64 ch = 0;
    if (auto it = m_pairIndex.find(line); it != m_pairIndex.end()) {
        // The last stride whose first byte's offset is not past the one asked for.
        const std::vector<quint32> &index = it->second;
        // lo ends as the number of indexed strides that start at or before offset. With 100 pairs
        // in the first stride, byte 65536 is at offset 65436, so a search for 65500 starts there
        // and has 64 characters to walk.
        qsizetype lo = 0, hi = qsizetype(index.size());
        while (lo < hi) {
            const qsizetype mid = (lo + hi) / 2;
            if (qint64(mid + 1) * kIndexStride - index[mid] <= offset)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo > 0) {
            byte = lo * kIndexStride;
            ch = qint64(byte) - index[lo - 1];
            if (b[byte] == '\n' && b[byte - 1] == '\r')
                ++byte; // the stride cut a pair: its character started before
        }
    }
    while (ch < offset && byte < b.size()) {
        byte += b[byte] == '\r' && byte + 1 < b.size() && b[byte + 1] == '\n' ? 2 : 1;
        ++ch;
    }
    return byte;
}

QString LogStore::text(qint64 from, qint64 to) const
{
    from = std::max<qint64>(from, 0);
    to = std::min(to, characterCount());
    QString out;
    if (from >= to)
        return out;
    out.reserve(to - from);
    for (qsizetype line = lineAt(from); line < lineCount() && from < to; ++line) {
        const Line &l = m_lines[line];
        const qint64 begin = from - l.start;
        const qint64 end = std::min(to - l.start, l.length);
        const QByteArrayView b = bytes(line);
        if (l.mode == LogMode::Hex) {
            for (qint64 c = begin; c < end; ++c) {
                const auto byte = quint8(b[c / 3]);
                const int part = int(c % 3);
                // formatHexDigit() keeps the low four bits, so the second digit can take the whole
                // byte: 4A gives '4', 'A' and a space.
                out += part == 2 ? QChar(u' ') : formatHexDigit(part == 0 ? byte >> 4 : byte);
            }
        } else if (begin < end) {
            qsizetype i = byteOfChar(line, begin);
            for (qint64 c = begin; c < end; ++c) {
                if (b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n') {
                    out += QChar(u'\n');
                    i += 2;
                } else {
                    out += textChar(quint8(b[i]));
                    ++i;
                }
            }
        }
        // When from is this '\n' itself, begin equals l.length: the branches above add nothing and
        // the one character comes from here.
        if (to > l.start + l.length && line + 1 < lineCount())
            out += QChar(u'\n');
        from = l.start + l.length + 1;
    }
    return out;
}

LogStore::TestProbe LogStore::testProbe() const
{
    qint64 kept =
        qint64(m_lines.size() * sizeof(Line)) + qint64(m_blocks.size() * sizeof(QByteArray));
    // Capacity, not size, so the reserved but unfilled room of the shared blocks counts as held.
    for (const QByteArray &block : m_blocks)
        kept += block.capacity();
    for (const auto &[line, index] : m_pairIndex)
        kept += qint64(index.capacity() * sizeof(quint32)) + 64;
    return {m_bytesLogged, kept};
}

} // namespace receivelog
