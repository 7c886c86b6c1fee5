#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <deque>
#include <unordered_map>
#include <vector>

namespace receivelog {

enum class LogMode : quint8 { Text, Hex };

// The receive log's lines, kept as the bytes received: one line per receive event, never
// trimmed. A line becomes text only where it is asked for: a hex line shows every byte as two
// digits and a space ("41 42 0D "), a text line as textLine() shows it.
//
// The log's text joins the lines with '\n'. Offsets into it count UTF-16 code units, which here
// are characters: every character a byte can show lies in the BMP, and a CR LF pair is one '\n'.
// Where a line's text starts and how long it is follow from the CR LF pairs of the text lines
// before it and in it: finding them is the only work that grows with a line's length. append()
// leaves it to locateLines(), so that a long line costs nothing when it arrives, and every
// question about offsets first finishes whatever locateLines() has not done yet.
class LogStore
{
public:
    // Every kIndexStride bytes of a long text line the count of CR LF pairs so far is kept, so
    // that no offset of it is further than that from a known one.
    static constexpr qsizetype kIndexStride = 64 * 1024;

    void append(QByteArray bytes, LogMode mode);
    void clear();

    qsizetype lineCount() const { return qsizetype(m_lines.size()); }
    LogMode mode(qsizetype line) const { return m_lines[line].mode; }
    QByteArrayView bytes(qsizetype line) const;

    // Finds where the lines appended since start and how long they are, looking through up to
    // budget bytes of text lines for their CR LF pairs (hex lines cost nothing); returns whether
    // any are left.
    bool locateLines(qint64 budget) const;
    // Lines [0, locatedLines()) know their offsets.
    qsizetype locatedLines() const { return m_located; }

    qint64 characterCount() const;
    // Where the line's text starts in the log's text, and its length without the '\n' after it.
    qint64 lineStart(qsizetype line) const;
    qint64 lineLength(qsizetype line) const;
    // The line whose text or following '\n' holds offset; the last line for the log's end.
    qsizetype lineAt(qint64 offset) const;
    // The log's text from offset from up to to, clamped to the text.
    QString text(qint64 from, qint64 to) const;

    // Within a text line: the offset of a byte from the line's start (a byte just after a CR LF
    // pair counts the pair as one), and the first byte of the character at an offset.
    qint64 charOfByte(qsizetype line, qsizetype byte) const;
    qsizetype byteOfChar(qsizetype line, qint64 offset) const;

    // For tests only: the bytes logged, and the memory held for them (the bytes' storage, the
    // line records and the offset indexes).
    struct TestProbe
    {
        qint64 bytesLogged = 0;
        qint64 bytesKept = 0;
    };
    TestProbe testProbe() const;

private:
    struct Line
    {
        quint32 block = 0;
        quint32 offset = 0;
        quint32 size = 0;
        LogMode mode = LogMode::Text;
        // Known once located: where the line's text starts and how long it is.
        mutable qint64 start = 0;
        mutable qint64 length = 0;
    };

    void locateAll() const;
    qint64 pairsBefore(qsizetype line, qsizetype byte) const;

    // Short lines share blocks; a long one keeps the buffer it came in.
    std::deque<QByteArray> m_blocks;
    qsizetype m_sharedBlock = -1; // the block short lines are copied into, while it has room
    std::deque<Line> m_lines;
    // For text lines longer than kIndexStride: CR LF pairs before each multiple of the stride.
    mutable std::unordered_map<qsizetype, std::vector<quint32>> m_pairIndex;
    qint64 m_bytesLogged = 0; // for testProbe()

    // Locating runs behind append(): line m_located is searched for CR LF pairs up to
    // m_locatedBytes, and m_locatedPairs were found in it so far.
    mutable qsizetype m_located = 0;
    mutable qsizetype m_locatedBytes = 0;
    mutable qint64 m_locatedPairs = 0;
};

} // namespace receivelog
