#pragma once

#include "receivelog/LogStore.h"
#include "receivelog/LogWrap.h"

#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

namespace receivelog {

// One row of the log on screen: a piece of one paragraph of one line.
struct LogRow
{
    qsizetype line = 0;
    qsizetype begin = 0; // the line's bytes the row shows: [begin, end)
    qsizetype end = 0;
    qint64 offset = 0;         // where the row's first character is in the log's text
    qint32 length = 0;         // characters, the hanging spaces included
    qint32 textLength = 0;     // characters before the hanging spaces
    bool paragraphEnd = false; // the last row of its paragraph

    bool operator==(const LogRow &) const = default;
};

// The log's lines word-wrapped into rows of the memo's width.
//
// A hex line's rows follow by arithmetic. A text line is wrapped from its start, since where a
// row breaks depends on every row before it; wrap() does that a budget at a time, in order, and
// rows become visible only once final, so the row count grows while a long line is being
// wrapped. Of a long line every 32nd row's start is kept; a row is found again from the one
// before it, so finding a row lays out at most 31 others.
class LogRows
{
public:
    static constexpr qint64 kCheckpointRows = 32;

    explicit LogRows(const LogStore &store) : m_store(store) {}

    const LogMetrics &metrics() const { return m_metrics; }
    // New metrics wrap the whole log again.
    void setMetrics(const LogMetrics &metrics);
    // After the store was cleared.
    void clear();
    // Frees what only speeds the wrapping up: the break opportunities kept for text seen so far.
    void trim();

    // Wraps located lines until budget bytes of text are done; returns whether lines are left.
    bool wrap(qint64 budget);
    bool pending() const { return m_done < m_store.lineCount(); }

    qint64 rowCount() const;
    // Up to count rows from first, fewer at the end.
    std::vector<LogRow> rows(qint64 first, qint64 count) const;
    // The row's characters, its hanging spaces too.
    QString text(const LogRow &row) const;
    // The horizontal position of the row's character i (1/64 pixel from the row's start), and the
    // place between two characters nearest to x.
    qint64 x(const LogRow &row, qint32 i) const;
    qint32 nearest(const LogRow &row, qint64 x) const;

    // For tests only, what a row lookup and the wrapping have cost so far: the text rows laid out
    // to find rows asked for (wrap() not counted), the text bytes wrap() went through, and what
    // the break opportunities kept for both took.
    struct TestProbe
    {
        qint64 rowsLaidOut = 0;
        qint64 bytesWrapped = 0;
        BreakCache::TestProbe breaks;
    };
    TestProbe testProbe() const
    {
        return {m_rowsLaidOut, m_bytesWrapped, m_breakCache.testProbe()};
    }

private:
    struct Checkpoint
    {
        qsizetype pos = 0;       // the row's first byte
        qsizetype paragraph = 0; // its paragraph's first byte
        qint64 pairs = 0;        // CR LF pairs before pos
    };
    struct Progress
    {
        Checkpoint at;
        qint64 rows = 0;
        std::optional<TextParagraph> paragraph;
    };

    void forgetRows();
    qint64 hexRows(qsizetype line) const;
    void finishLine(qint64 rows);
    qint32 advance(const LogRow &row, qint32 i) const;

    const LogStore &m_store;
    LogMetrics m_metrics;
    // The first row of lines [0, m_done]; line m_done is the one being wrapped.
    std::deque<qint64> m_firstRow{0};
    qsizetype m_done = 0;
    std::optional<Progress> m_progress;
    // Appended to while a line is wrapped and read by index: a deque grows without copying, so no
    // freed copy and no unused capacity stay behind.
    std::unordered_map<qsizetype, std::deque<Checkpoint>> m_checkpoints;
    // Looking rows up uses it too.
    mutable BreakCache m_breakCache;
    mutable qint64 m_rowsLaidOut = 0; // for testProbe()
    qint64 m_bytesWrapped = 0;        // for testProbe()
};

} // namespace receivelog
