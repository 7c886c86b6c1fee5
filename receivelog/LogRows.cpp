/*
 * Word-wraps the stored lines in order and turns row numbers back into byte ranges, text and
 * horizontal positions. wrap() goes through the lines whose offsets the store has located and
 * records each one's first row number; rows() searches those numbers, then gets hex rows by
 * division and lays text rows out again from a checkpoint. Both walk text by the same steps, so a
 * row found later has the bounds it was counted with. After new metrics wrap() has to run again
 * before rows() returns anything.
 */
#include "receivelog/LogRows.h"

#include "receivelog/LogLine.h"

#include <algorithm>

namespace receivelog {

void LogRows::setMetrics(const LogMetrics &metrics)
{
    if (metrics == m_metrics)
        return;
    m_metrics = metrics;
    forgetRows(); // the break opportunities do not depend on the metrics: they stay
}

void LogRows::clear()
{
    forgetRows();
    m_breakCache.clear();
}

// m_firstRow goes back to a single 0, not to empty: it must hold m_done + 1 entries for rowCount()
// and rows() to index it.
void LogRows::forgetRows()
{
    m_firstRow.assign(1, 0);
    m_done = 0;
    m_progress.reset();
    m_checkpoints.clear();
}

void LogRows::trim()
{
    m_breakCache.clear();
}

qint64 LogRows::rowCount() const
{
    return m_firstRow[m_done] + (m_progress ? m_progress->rows : 0);
}

// Rounds up: 33 bytes at 16 per row give (33 + 15) / 16 = 3 rows.
qint64 LogRows::hexRows(qsizetype line) const
{
    const qsizetype per = hexBytesPerRow(m_metrics);
    return (m_store.bytes(line).size() + per - 1) / per;
}

void LogRows::finishLine(qint64 rows)
{
    m_firstRow.push_back(m_firstRow.back() + rows);
    ++m_done;
    m_progress.reset();
}

bool LogRows::wrap(qint64 budget)
{
    while (m_done < m_store.locatedLines()) {
        if (m_store.mode(m_done) == LogMode::Hex) {
            finishLine(hexRows(m_done));
            continue;
        }
        const QByteArrayView bytes = m_store.bytes(m_done);
        if (!m_progress) {
            m_progress.emplace();
            m_progress->paragraph.emplace(bytes, 0, m_breakCache);
        }
        Progress &p = *m_progress;
        for (;;) {
            // Runs before the row is wrapped, so entry k - 1 is the start of row 32 * k, and a
            // call whose budget ended just before such a row stores it once, on resuming.
            if (p.rows > 0 && p.rows % kCheckpointRows == 0)
                m_checkpoints[m_done].push_back(p.at);
            TextParagraph &paragraph = *p.paragraph;
            qsizetype next = p.at.pos;
            if (!paragraph.atEnd(next)) // else an empty paragraph: one empty row
                next = breakTextRow(paragraph, p.at.pos, m_metrics).next;
            // The extra 1 gives an empty row a cost too, so a long run of CR LF pairs still uses
            // up the budget.
            budget -= next - p.at.pos + 1;
            m_bytesWrapped += next - p.at.pos;
            ++p.rows;
            p.at.pos = next;
            if (paragraph.atEnd(next)) {
                if (next >= bytes.size()) {
                    // finishLine() resets m_progress, which p refers to, so the loop must be left
                    // without touching p again.
                    finishLine(p.rows);
                    break;
                }
                // For "A\r\n" this moves pos to 3, the line's end, and the next round adds a
                // second, empty row.
                p.at.pos = p.at.paragraph = next + 2; // past the CR LF pair
                ++p.at.pairs;
                p.paragraph.emplace(bytes, p.at.pos, m_breakCache);
            }
            // Tested after a row is done, so a call with text to wrap gets further even on a
            // budget of 0.
            if (budget <= 0)
                return true;
        }
    }
    return pending();
}

std::vector<LogRow> LogRows::rows(qint64 first, qint64 count) const
{
    std::vector<LogRow> out;
    first = std::max<qint64>(first, 0);
    count = std::min(count, rowCount() - first);
    if (count <= 0)
        return out;
    out.reserve(count);

    const auto lines = m_firstRow.begin() + m_done + 1;
    qsizetype line =
        qsizetype(std::upper_bound(m_firstRow.begin(), lines, first) - m_firstRow.begin()) - 1;
    qint64 local = first - m_firstRow[line];
    while (qint64(out.size()) < count) {
        const qint64 lineRows =
            line < m_done ? m_firstRow[line + 1] - m_firstRow[line] : m_progress->rows;
        const qint64 last = std::min(lineRows, local + count - qint64(out.size()));
        const QByteArrayView bytes = m_store.bytes(line);
        const qint64 lineStart = m_store.lineStart(line);

        if (m_store.mode(line) == LogMode::Hex) {
            const qsizetype per = hexBytesPerRow(m_metrics);
            for (qint64 r = local; r < last; ++r) {
                LogRow row;
                row.line = line;
                row.begin = r * per;
                row.end = std::min<qsizetype>(bytes.size(), row.begin + per);
                const qsizetype n = row.end - row.begin;
                row.offset = lineStart + 3 * qint64(row.begin);
                row.length = qint32(3 * n);
                row.paragraphEnd = row.end == bytes.size();
                // The last space of a line is the row's own when it still fits.
                const bool spaceFits =
                    row.paragraphEnd &&
                    (2 * qint64(m_metrics.hexDigit) + m_metrics.space) * n <= m_metrics.width;
                row.textLength = spaceFits ? row.length : row.length - 1;
                out.push_back(row);
            }
        } else {
            Checkpoint at;
            qint64 r = 0;
            // Row 70 of a line starts from entry 1, which is row 64, and lays out rows 64 to 69 on
            // the way.
            if (local >= kCheckpointRows) {
                const qint64 k = local / kCheckpointRows;
                at = m_checkpoints.at(line)[k - 1];
                r = k * kCheckpointRows;
            }
            TextParagraph paragraph(bytes, at.paragraph, m_breakCache, at.pos);
            while (r < last) {
                RowBreak b{at.pos, at.pos};
                if (!paragraph.atEnd(at.pos)) {
                    b = breakTextRow(paragraph, at.pos, m_metrics);
                    ++m_rowsLaidOut;
                }
                const bool paragraphEnd = paragraph.atEnd(b.next);
                if (r >= local) {
                    LogRow row;
                    row.line = line;
                    row.begin = at.pos;
                    row.end = b.next;
                    // A pair is one character, so in "A\r\nB" the row of B, with pos 3 and pairs
                    // 1, is 2 characters into the line.
                    row.offset = lineStart + at.pos - at.pairs;
                    row.length = qint32(b.next - at.pos);
                    row.textLength = qint32(b.textEnd - at.pos);
                    row.paragraphEnd = paragraphEnd;
                    out.push_back(row);
                }
                ++r;
                at.pos = b.next;
                if (paragraphEnd && at.pos < bytes.size()) {
                    at.pos = at.paragraph = at.pos + 2;
                    ++at.pairs;
                    paragraph = TextParagraph(bytes, at.pos, m_breakCache);
                }
            }
        }
        ++line;
        local = 0;
    }
    return out;
}

QString LogRows::text(const LogRow &row) const
{
    // A row never holds a CR LF pair: its paragraph ends before it.
    const QByteArrayView bytes = m_store.bytes(row.line).sliced(row.begin, row.end - row.begin);
    return m_store.mode(row.line) == LogMode::Hex ? hexLine(bytes) : textLine(bytes);
}

// In a text row the byte index serves as the character index, as no CR LF pair lies inside a row.
qint32 LogRows::advance(const LogRow &row, qint32 i) const
{
    if (m_store.mode(row.line) == LogMode::Hex)
        return i % 3 == 2 ? m_metrics.space : m_metrics.hexDigit;
    return m_metrics.advance[quint8(m_store.bytes(row.line)[row.begin + i])];
}

qint64 LogRows::x(const LogRow &row, qint32 i) const
{
    qint64 x = 0;
    for (qint32 k = 0; k < std::min(i, row.length); ++k)
        x += advance(row, k);
    return x;
}

// The middle of a character decides: with characters 640 wide, x = 319 gives 0 and x = 320 gives
// 1. A negative x gives 0 in a row with characters.
qint32 LogRows::nearest(const LogRow &row, qint64 x) const
{
    qint64 at = 0;
    for (qint32 i = 0; i < row.length; ++i) {
        const qint32 a = advance(row, i);
        if (x < at + a / 2)
            return i;
        at += a;
    }
    // Past a wrapped row's end the place is before its last hanging space: the one after it is
    // the next row's start.
    return row.paragraphEnd || row.length == row.textLength ? row.length : row.length - 1;
}

} // namespace receivelog
