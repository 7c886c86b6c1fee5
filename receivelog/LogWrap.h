#pragma once

#include <QByteArrayView>
#include <QString>

#include <array>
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

// One paragraph of a text line: the bytes from start up to the next CR LF pair or the line's
// end, whichever comes first; the end is found as reading gets there.
//
// Break opportunities inside a word (after a hyphen, around a slash, ...) are the ones Qt's
// QTextBoundaryFinder finds and QTextLayout breaks at: Unicode's line breaking, whose rule for
// numbers looks back an unbounded distance. They are taken over windows of the paragraph, each
// one starting where nothing before it can matter: at a letter that follows a letter or a space.
// Only a paragraph without any such place for half a window (digits and signs only) is cut anyway.
class TextParagraph
{
public:
    static constexpr qsizetype kWindow = 4096;
    // A window begins this far before the byte it is made for where it can: rows are far shorter,
    // so a row laid out again from its start stays inside the window.
    static constexpr qsizetype kLookBehind = 256;

    // No CR LF pair starts in [start, clearTo): a paragraph taken up in its middle need not be
    // searched again from its start.
    TextParagraph(QByteArrayView line,
                  qsizetype start,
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
        return m_breaks[i - m_windowStart];
    }

private:
    bool scan(qsizetype i);
    bool restartsCleanly(qsizetype q) const;
    void analyse(qsizetype i);
    void findBreaks(qsizetype from, qsizetype to);

    QByteArrayView m_line;
    qsizetype m_start;
    qsizetype m_window;
    qsizetype m_end = -1;    // known once found
    qsizetype m_scanned = 0; // no CR LF pair starts in [m_start, m_scanned)
    // The current window starts at m_windowStart; its answers hold for (m_from, m_to].
    qsizetype m_windowStart = 0;
    qsizetype m_from = 0;
    qsizetype m_to = -1;
    std::vector<quint8> m_breaks;
    QString m_text; // the window's characters, for Qt's line breaking
    std::vector<unsigned char> m_attributes;
};

// Where a row of a text paragraph that starts at byte from ends: [from, textEnd) is its text and
// [textEnd, next) the spaces hanging after it; next is where the following row starts, or the
// paragraph's end. The breaks are the ones QTextLayout makes in the word wrap mode of the
// memo (WrapAtWordBoundaryOrAnywhere): at spaces and break opportunities, and a word longer than
// the row anywhere.
struct RowBreak
{
    qsizetype textEnd = 0;
    qsizetype next = 0;
};
RowBreak breakTextRow(TextParagraph &paragraph, qsizetype from, const LogMetrics &metrics);

} // namespace receivelog
