#include "receivelog/LogWrap.h"

#include "receivelog/LogLine.h"

#include <algorithm>
#include <cstring>

namespace receivelog {

namespace {

constexpr quint8 kSpace = 0x20;
constexpr quint8 kNoBreakSpace = 0xA0; // Windows-1251 A0 is U+00A0

// Both spaces are white space to Qt's layout; only the plain one is a place to break a word.
inline bool isSpace(quint8 b)
{
    return b == kSpace || b == kNoBreakSpace;
}

// Unicode line breaking (UAX #14) for the characters a byte can show, as Qt 6 implements it in
// QTextBoundaryFinder and QTextLayout: the classes that occur, Qt's pair table for them and its
// handling of numbers (LB25), which may take back breaks inside a number once it ends.
enum Lb : quint8 { OP, CL, CP, QU, GL, NS, EX, SY, IS, PR, PO, NU, AL, IN, HY, BA, B2, AI, SP };
enum Pair : quint8 { PB, DB, IB, IN_ }; // prohibited, direct, indirect (after a space), LB30

// clang-format off
constexpr quint8 kPairs[AI][AI] = {
    //        OP   CL   CP   QU   GL   NS   EX   SY   IS   PR   PO   NU   AL   IN   HY   BA   B2
    /* OP */ {PB,  PB,  PB,  PB,  PB,  PB,  PB,  PB,  PB,  PB,  PB,  PB,  PB,  PB,  PB,  PB,  PB},
    /* CL */ {DB,  PB,  PB,  IB,  IB,  PB,  PB,  PB,  PB,  DB,  DB,  DB,  DB,  IB,  IB,  IB,  DB},
    /* CP */ {DB,  PB,  PB,  IB,  IB,  PB,  PB,  PB,  PB,  DB,  DB,  IB,  IB,  IB,  IB,  IB,  DB},
    /* QU */ {PB,  PB,  PB,  IB,  IB,  IB,  PB,  PB,  PB,  IB,  IB,  IB,  IB,  IB,  IB,  IB,  IB},
    /* GL */ {IB,  PB,  PB,  IB,  IB,  IB,  PB,  PB,  PB,  IB,  IB,  IB,  IB,  IB,  IB,  IB,  IB},
    /* NS */ {DB,  PB,  PB,  IB,  IB,  IB,  PB,  PB,  PB,  DB,  DB,  DB,  DB,  IB,  IB,  IB,  DB},
    /* EX */ {DB,  PB,  PB,  IB,  IB,  IB,  PB,  PB,  PB,  DB,  DB,  DB,  DB,  IB,  IB,  IB,  DB},
    /* SY */ {DB,  PB,  PB,  IB,  IB,  IB,  PB,  PB,  PB,  DB,  DB,  DB,  DB,  IB,  IB,  IB,  DB},
    /* IS */ {DB,  PB,  PB,  IB,  IB,  IB,  PB,  PB,  PB,  DB,  DB,  DB,  IB,  IB,  IB,  IB,  DB},
    /* PR */ {DB,  PB,  PB,  IB,  IB,  IB,  PB,  PB,  PB,  DB,  DB,  IB,  IB,  IB,  IB,  IB,  DB},
    /* PO */ {DB,  PB,  PB,  IB,  IB,  IB,  PB,  PB,  PB,  DB,  DB,  IB,  IB,  IB,  IB,  IB,  DB},
    /* NU */ {IN_, PB,  PB,  IB,  IB,  IB,  PB,  PB,  PB,  IB,  IB,  IB,  IB,  IB,  IB,  IB,  DB},
    /* AL */ {IN_, PB,  PB,  IB,  IB,  IB,  PB,  PB,  PB,  IB,  IB,  IB,  IB,  IB,  IB,  IB,  DB},
    /* IN */ {DB,  PB,  PB,  IB,  IB,  IB,  PB,  PB,  PB,  DB,  DB,  DB,  DB,  IB,  IB,  IB,  DB},
    /* HY */ {DB,  PB,  PB,  IB,  DB,  IB,  PB,  PB,  PB,  DB,  DB,  IB,  DB,  IB,  IB,  IB,  DB},
    /* BA */ {DB,  PB,  PB,  IB,  DB,  IB,  PB,  PB,  PB,  DB,  DB,  DB,  DB,  IB,  IB,  IB,  DB},
    /* B2 */ {DB,  PB,  PB,  IB,  IB,  IB,  PB,  PB,  PB,  DB,  DB,  DB,  DB,  IB,  IB,  IB,  PB},
};

// LB25's numbers: (PR|PO)? (OP|HY)? NU (NU|SY|IS)* (CL|CP)? (PR|PO)?
enum Num : quint8 { XX, PRPO, OPHY, NUM, SYIS, CLCP };
enum NumAction : quint8 { None, Start, Continue, Break };
constexpr quint8 kNumbers[CLCP + 1][CLCP + 1] = {
    //            XX        PRPO      OPHY      NUM       SYIS      CLCP
    /* XX */   {None,     Start,    Start,    Start,    None,     None},
    /* PRPO */ {None,     Start,    Continue, Continue, None,     None},
    /* OPHY */ {None,     Start,    Start,    Continue, None,     None},
    /* NUM */  {Break,    Break,    Break,    Continue, Continue, Continue},
    /* SYIS */ {Break,    Break,    Break,    Continue, Continue, Continue},
    /* CLCP */ {Break,    Continue, Break,    Break,    Break,    Break},
};
// clang-format on

struct Classes
{
    std::array<quint8, 256> lb{};
    std::array<quint8, 256> num{};
    std::array<bool, 256> letter{}; // Latin or Cyrillic: AL, never part of a number
};

const Classes &classes()
{
    static const Classes table = [] {
        Classes c;
        c.lb.fill(AL);
        for (int b = 0; b < 0x20; ++b)
            c.lb[b] = AL; // control pictures
        const std::pair<const char *, Lb> ascii[] = {
            {" ", SP},   {"!?", EX},         {"\"'", QU}, {"$+\\", PR}, {"%", PO},
            {"([{", OP}, {")]", CP},         {"}", CL},   {",.:;", IS}, {"-", HY},
            {"/", SY},   {"0123456789", NU}, {"|", BA}};
        for (const auto &[chars, lb] : ascii)
            for (const char *p = chars; *p; ++p)
                c.lb[quint8(*p)] = lb;
        const std::pair<int, Lb> high[] = {
            {0x82, OP}, {0x84, OP}, {0x85, IN}, {0x86, AI}, {0x87, AI}, {0x88, PR}, {0x89, PO},
            {0x8B, QU}, {0x91, QU}, {0x92, QU}, {0x93, QU}, {0x94, QU}, {0x96, BA}, {0x97, B2},
            {0x98, AI}, {0x99, AI}, {0x9B, QU}, {0xA0, GL}, {0xA4, PR}, {0xA7, AI}, {0xAB, QU},
            {0xAD, BA}, {0xB0, PO}, {0xB1, PR}, {0xB6, AI}, {0xB7, AI}, {0xB9, PR}, {0xBB, QU}};
        for (const auto &[b, lb] : high)
            c.lb[b] = lb;
        for (int b = 0; b < 256; ++b) {
            const QChar ch = textChar(quint8(b));
            switch (c.lb[b]) {
            case PR:
            case PO:
                c.num[b] = PRPO;
                break;
            case OP:
            case HY:
                c.num[b] = OPHY;
                break;
            case NU:
                c.num[b] = NUM;
                break;
            case SY:
            case IS:
                c.num[b] = SYIS;
                break;
            case CL:
            case CP:
                c.num[b] = CLCP;
                break;
            case AL:
                c.num[b] = ch.category() == QChar::Symbol_Math ? SYIS : XX;
                break;
            default:
                c.num[b] = XX;
                break;
            }
            c.letter[b] = ch.isLetter() && (ch.script() == QChar::Script_Latin ||
                                            ch.script() == QChar::Script_Cyrillic);
        }
        return c;
    }();
    return table;
}

// Whether a line may break before each of the n bytes (breaks[i]) and after the last
// (breaks[n]), for the bytes' characters as one paragraph.
void lineBreaks(const quint8 *bytes, qsizetype n, std::vector<quint8> &breaks)
{
    const Classes &c = classes();
    breaks.assign(n + 1, false);
    if (n == 0)
        return;
    auto pairRow = [](quint8 lb) {
        return lb >= AI ? quint8(AL) : lb;
    }; // AI and a leading space
    quint8 cls = c.lb[bytes[0]];
    quint8 last = cls;
    quint8 number = XX;
    qsizetype numberStart = 0;
    for (qsizetype i = 1; i < n; ++i) {
        const quint8 b = bytes[i];
        const quint8 lb = c.lb[b];
        if (lb == SP) {
            last = SP;
            continue;
        }
        switch (kNumbers[number][c.num[b]]) {
        case Break:
            for (qsizetype j = numberStart + 1; j < i; ++j)
                breaks[j] = false;
            number = XX;
            break;
        case None:
            number = XX;
            break;
        case Start:
            numberStart = i;
            number = c.num[b];
            break;
        default:
            number = c.num[b];
            break;
        }
        switch (kPairs[pairRow(cls)][pairRow(lb)]) {
        case DB:
            breaks[i] = true;
            break;
        case IB:
        case IN_: // no character here is East Asian wide
            breaks[i] = last == SP;
            break;
        default:
            break;
        }
        cls = last = lb;
    }
    if (kNumbers[number][XX] == Break)
        for (qsizetype j = numberStart + 1; j < n; ++j)
            breaks[j] = false;
    breaks[n] = true;
}

} // namespace

qsizetype hexBytesPerRow(const LogMetrics &metrics)
{
    const qint64 token = 2 * qint64(metrics.hexDigit) + metrics.space;
    if (token <= 0)
        return 1;
    return std::max<qsizetype>(1, (qint64(metrics.width) + metrics.space) / token);
}

TextParagraph::TextParagraph(QByteArrayView line,
                             qsizetype start,
                             qsizetype clearTo,
                             qsizetype window)
    : m_line(line)
    , m_start(start)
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
    const auto &letter = classes().letter;
    return q > m_start && letter[byte(q)] && (letter[byte(q - 1)] || byte(q - 1) == kSpace);
}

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

    m_analysed += e - p;
    lineBreaks(reinterpret_cast<const quint8 *>(m_line.data()) + p, e - p, m_breaks);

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
            ++word.length;
            word.width += m.advance[p.byte(pos)];
            ++pos;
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
    return layoutRow(paragraph, from, metrics, false);
}

} // namespace receivelog
