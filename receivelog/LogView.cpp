#include "receivelog/LogView.h"

#include "receivelog/LogLine.h"
#include "receivelog/LogViewAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace receivelog {

namespace {

constexpr int kAutoScrollMs = 50;
// Wrapping a long text line frees its pieces' break tables and text as it goes; the C library
// keeps those pages for later unless asked to give them back. The log asks once its work has
// rested this long, and drops the break opportunities it kept for text seen again, so a stream
// of replies does not pay for it with every reply. What it buys: less of the memory a long text
// reply leaves behind (the benchmark's "memory kept afterwards") that is not the reply itself.
constexpr int kTrimAfterMs = 200;
// Assistive technology hears of new text in pieces of this many characters per pass.
constexpr qint64 kAnnounceChars = 64 * 1024;

// Qt's standard text menu shows the shortcut after the action's name.
QString withShortcut(const QString &text, QKeySequence::StandardKey key)
{
    if (QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus) ||
        !QGuiApplication::styleHints()->showShortcutsInContextMenus())
        return text;
    return text + QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
}

} // namespace

LogView::LogView(QWidget *parent) : QAbstractScrollArea(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleLogView);
        return true;
    }();
    Q_UNUSED(installed);

    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setFocusPolicy(Qt::StrongFocus);
    updateMetrics();
}

LogView::~LogView() = default;

void LogView::appendLine(QByteArray bytes, LogMode mode)
{
    if (bytes.isEmpty())
        return;
    if (!m_advancesWanted) {
        m_advancesWanted = true;
        updateMetrics();
    }
    m_store.append(std::move(bytes), mode);
    work();
}

void LogView::clear()
{
    const qint64 removed = QAccessible::isActive() ? m_announced : 0;
    m_store.clear();
    m_rows.clear();
    m_work.stop();
    m_anchor = m_position = kEnd;
    m_announced = 0;
    updateScrollBar(false);
    verticalScrollBar()->setValue(0);
    viewport()->update();
    if (removed > 0) {
        QAccessibleTextRemoveEvent event(this, 0, QString(removed, QLatin1Char(' ')));
        QAccessible::updateAccessibility(&event);
    }
    Q_EMIT selectionChanged();
}

QString LogView::toPlainText() const
{
    return m_store.text(0, m_store.characterCount());
}

qint64 LogView::resolve(qint64 position) const
{
    const qint64 count = m_store.characterCount();
    return position == kEnd ? count : std::clamp<qint64>(position, 0, count);
}

qint64 LogView::selectionStart() const
{
    return std::min(resolve(m_anchor), resolve(m_position));
}

qint64 LogView::selectionEnd() const
{
    return std::max(resolve(m_anchor), resolve(m_position));
}

void LogView::setSelection(qint64 anchor, qint64 position)
{
    const qint64 count = m_store.characterCount();
    auto place = [count](qint64 p) {
        return p >= count ? kEnd : std::max<qint64>(p, 0);
    };
    moveSelection(place(anchor), place(position));
}

void LogView::moveSelection(qint64 anchor, qint64 position)
{
    if (anchor == m_anchor && position == m_position)
        return;
    m_anchor = anchor;
    m_position = position;
    viewport()->update();
    Q_EMIT selectionChanged();
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent event(this, toInt(selectionStart()), toInt(selectionEnd()));
        event.setCursorPosition(toInt(cursorPosition()));
        QAccessible::updateAccessibility(&event);
    }
}

void LogView::selectAll()
{
    moveSelection(0, kEnd);
}

void LogView::copy() const
{
    if (selectionEnd() > selectionStart())
        QGuiApplication::clipboard()->setText(text(selectionStart(), selectionEnd()));
}

void LogView::setClipboardSelection() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && selectionEnd() > selectionStart())
        clipboard->setText(text(selectionStart(), selectionEnd()), QClipboard::Selection);
}

// ---- layout ----

void LogView::updateMetrics()
{
    const QFontMetricsF fm(font());
    auto advance = [&fm](QChar c) {
        return qint32(std::lround(fm.horizontalAdvance(c) * 64));
    };
    LogMetrics m;
    m.hexDigit = advance(QLatin1Char('0'));
    // The widths of the 256 characters a byte shows take a search of the font's fallbacks for the
    // control pictures. An empty log needs none of them, so they are measured once a line needs
    // them or right after the first paint: the search does not delay the window's first showing.
    if (m_advancesWanted || m_store.lineCount() > 0) {
        m_advancesWanted = true;
        for (int b = 0; b < 256; ++b)
            m.advance[b] = advance(textChar(quint8(b)));
    } else {
        m.advance.fill(m.hexDigit);
    }
    m.space = advance(QLatin1Char(' '));
    m.width = std::max(0, viewport()->width() - 2 * kMargin) * 64;
    m_ascent = int(std::ceil(fm.ascent()));
    m_rowHeight =
        std::max(1, int(std::ceil(fm.ascent() + fm.descent() + std::max(0.0, fm.leading()))));
    if (m == m_rows.metrics())
        return;
    const bool follow = atBottom();
    m_rows.setMetrics(m);
    m_rows.wrap(kWrapBudget);
    updateScrollBar(follow);
    viewport()->update();
    if (busy())
        m_work.start(0, this);
}

void LogView::work()
{
    m_store.locateLines(kLocateBudget);
    m_rows.wrap(kWrapBudget);
    if (!busy() || !m_sinceShown.isValid() || m_sinceShown.elapsed() >= kShowEveryMs) {
        updateScrollBar(atBottom());
        viewport()->update();
        m_sinceShown.start();
    }
    if (busy() || announce()) {
        m_work.start(0, this);
        m_trim.stop();
        return;
    }
    m_work.stop();
    m_trim.start(kTrimAfterMs, this);
}

bool LogView::announce()
{
    const qsizetype located = m_store.locatedLines();
    const qint64 known =
        located == 0 ? 0 : m_store.lineStart(located - 1) + m_store.lineLength(located - 1);
    if (!QAccessible::isActive()) {
        m_announced = known;
        return false;
    }
    if (m_announced >= known)
        return false;
    const qint64 to = std::min(known, m_announced + kAnnounceChars);
    QAccessibleTextInsertEvent event(this, toInt(m_announced), text(m_announced, to));
    QAccessible::updateAccessibility(&event);
    m_announced = to;
    return m_announced < known;
}

int LogView::firstRowY() const
{
    // QPlainTextEdit shows the document's top margin only while scrolled to the very top.
    return verticalScrollBar()->value() == 0 ? kMargin : 0;
}

bool LogView::atBottom() const
{
    if (!isVisible())
        return false;
    const qint64 rows = std::max<qint64>(m_shownRows, 1);
    const qint64 top = verticalScrollBar()->value();
    const qint64 bottom = firstRowY() + (rows - top) * m_rowHeight + kMargin;
    return bottom <= viewport()->height() - 1;
}

void LogView::updateScrollBar(bool follow)
{
    // As QPlainTextEdit: the rows that fit above the bottom margin are a page, and the last
    // page ends the range.
    m_shownRows = m_rows.rowCount();
    const qint64 rows = std::max<qint64>(m_shownRows, 1);
    const qint64 fit = std::max<qint64>(0, (viewport()->height() - 2 * kMargin - 1) / m_rowHeight);
    const qint64 page = std::min(fit, rows);
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, toInt(rows - page));
    bar->setPageStep(toInt(page));
    bar->setSingleStep(1);
    if (follow)
        bar->setValue(bar->maximum());
}

qint64 LogView::rowAt(int y) const
{
    const qint64 row =
        verticalScrollBar()->value() + qint64(std::floor(double(y - firstRowY()) / m_rowHeight));
    return std::clamp<qint64>(row, 0, std::max<qint64>(m_rows.rowCount() - 1, 0));
}

qint64 LogView::offsetAt(const QPoint &point) const
{
    if (m_rows.rowCount() == 0)
        return 0;
    const std::vector<LogRow> rows = m_rows.rows(rowAt(point.y()), 1);
    if (rows.empty())
        return 0;
    const LogRow &row = rows.front();
    return row.offset + m_rows.nearest(row, qint64(point.x() - kMargin) * 64);
}

qint64 LogView::rowOf(qint64 offset) const
{
    qint64 lo = 0, hi = m_rows.rowCount();
    while (hi - lo > 1) {
        const qint64 mid = (lo + hi) / 2;
        const std::vector<LogRow> r = m_rows.rows(mid, 1);
        if (r.front().offset <= offset)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

QRect LogView::characterRect(qint64 offset) const
{
    if (m_rows.rowCount() == 0)
        return {};
    const qint64 row = rowOf(offset);
    const std::vector<LogRow> rows = m_rows.rows(row, 1);
    const LogRow &r = rows.front();
    if (offset > r.offset + r.length)
        return {}; // past the rows wrapped so far
    const qint32 i = qint32(offset - r.offset);
    const int x = kMargin + int(m_rows.x(r, i) / 64);
    const int right = kMargin + int(m_rows.x(r, i + 1) / 64);
    const int y = firstRowY() + int(row - verticalScrollBar()->value()) * m_rowHeight;
    return QRect(x, y, std::max(1, right - x), m_rowHeight);
}

void LogView::ensureVisible(qint64 offset)
{
    const qint64 row = rowOf(offset);
    QScrollBar *bar = verticalScrollBar();
    if (row < bar->value())
        bar->setValue(toInt(row));
    else if (row >= bar->value() + bar->pageStep())
        bar->setValue(toInt(row - bar->pageStep() + 1));
}

// ---- painting ----

void LogView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.setFont(font());
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    const QColor textColor = palette().color(QPalette::Text);

    const qint64 top = verticalScrollBar()->value();
    int y = firstRowY();
    const qint64 visible = (viewport()->height() - y + m_rowHeight - 1) / m_rowHeight;
    const std::vector<LogRow> rows = m_rows.rows(top, visible);

    // The end of the log counts as past every row until the log is located, so that painting
    // never waits for locating.
    auto selectionBound = [this](qint64 p) {
        return p == kEnd ? std::numeric_limits<qint64>::max() : p;
    };
    const qint64 selStart = std::min(selectionBound(m_anchor), selectionBound(m_position));
    const qint64 selEnd = std::max(selectionBound(m_anchor), selectionBound(m_position));

    for (std::size_t i = 0; i < rows.size(); ++i, y += m_rowHeight) {
        const LogRow &row = rows[i];
        const QString text = m_rows.text(row);
        const QPointF origin(kMargin, y + m_ascent);
        painter.setPen(textColor);
        painter.drawText(origin, text);
        ++m_rowsPainted;

        // The selection as QTextLayout draws it: a row taken whole shows its text without the
        // spaces hanging after it, a row cut by the selection's start or end the characters
        // taken, and a paragraph's end taken with it a quarter of the row's height more.
        const bool logEnd =
            row.line == m_store.lineCount() - 1 && row.end == m_store.bytes(row.line).size();
        const bool newline = row.paragraphEnd && !logEnd;
        const qint64 lineLength = row.textLength + (newline ? 1 : 0);
        if (selEnd <= selStart || selStart > row.offset + lineLength || selEnd <= row.offset ||
            (lineLength == 0 && !newline))
            continue;
        const bool startsIn = selStart >= row.offset;
        const bool endsIn = selEnd < row.offset + lineLength;
        qint64 from = 0, to = 0;
        if (row.textLength > 0 && (startsIn || endsIn)) {
            from = m_rows.x(row, qint32(std::max<qint64>(selStart - row.offset, 0)));
            to = m_rows.x(row, qint32(std::min<qint64>(selEnd - row.offset, row.length)));
        } else {
            to = m_rows.x(row, row.textLength);
        }
        QRectF band(kMargin + from / 64.0, y, (to - from) / 64.0, m_rowHeight);
        if (!endsIn && newline)
            band.setRight(kMargin + m_rows.x(row, row.textLength) / 64.0 + m_rowHeight / 4.0);
        if (band.width() <= 0)
            continue;
        painter.fillRect(band, palette().brush(group, QPalette::Highlight));
        painter.save();
        painter.setClipRect(band);
        painter.setPen(palette().color(group, QPalette::HighlightedText));
        painter.drawText(origin, text);
        painter.restore();
    }
}

void LogView::scrollContentsBy(int, int)
{
    viewport()->update();
}

// ---- events ----

bool LogView::event(QEvent *e)
{
    if (e->type() == QEvent::ShortcutOverride) {
        // The log's own keys win over the window's shortcuts while it has the focus.
        auto *key = static_cast<QKeyEvent *>(e);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            e->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void LogView::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    updateMetrics();
    updateScrollBar(false);
}

void LogView::showEvent(QShowEvent *e)
{
    QAbstractScrollArea::showEvent(e);
    // Lines logged while hidden: the first show brings the caret into view as QPlainTextEdit
    // does, its row at the bottom; the caret stays at the end unless the user put it elsewhere.
    if (!m_shownOnce && m_position == kEnd) {
        updateScrollBar(false);
        const qint64 fit = viewport()->height() / m_rowHeight;
        if (m_rows.rowCount() > fit)
            verticalScrollBar()->setValue(toInt(m_rows.rowCount() - fit));
        viewport()->update();
    }
    m_shownOnce = true;
    if (!m_advancesWanted)
        QTimer::singleShot(0, this, [this] {
            if (!m_advancesWanted) {
                m_advancesWanted = true;
                updateMetrics();
            }
        });
}

void LogView::changeEvent(QEvent *e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        updateMetrics();
        viewport()->update();
    }
}

void LogView::timerEvent(QTimerEvent *e)
{
    if (e->timerId() == m_work.timerId()) {
        work();
    } else if (e->timerId() == m_trim.timerId()) {
        m_trim.stop();
        m_rows.trim();
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    } else if (e->timerId() == m_autoScroll.timerId()) {
        const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
        const int above = -at.y();
        const int below = at.y() - viewport()->height();
        QScrollBar *bar = verticalScrollBar();
        if (above > 0)
            bar->setValue(bar->value() - std::max(1, above / m_rowHeight));
        else if (below > 0)
            bar->setValue(bar->value() + std::max(1, below / m_rowHeight));
        else
            m_autoScroll.stop();
        extendTo(at);
    } else {
        QAbstractScrollArea::timerEvent(e);
    }
}

void LogView::keyPressEvent(QKeyEvent *e)
{
    // What a read-only QPlainTextEdit does with keys: select all and copy, and scrolling; the
    // caret keys do not select.
    QScrollBar *bar = verticalScrollBar();
    if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        setClipboardSelection();
    } else if (e->matches(QKeySequence::Copy)) {
        copy();
    } else if (e->key() == Qt::Key_Space && !(e->modifiers() & ~Qt::ShiftModifier)) {
        bar->triggerAction(e->modifiers() & Qt::ShiftModifier ? QAbstractSlider::SliderPageStepSub
                                                              : QAbstractSlider::SliderPageStepAdd);
    } else if (e->key() == Qt::Key_Home && e->modifiers() == Qt::NoModifier) {
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
    } else if (e->key() == Qt::Key_End && e->modifiers() == Qt::NoModifier) {
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
    } else {
        QAbstractScrollArea::keyPressEvent(e); // arrows and page keys scroll
        return;
    }
    e->accept();
}

void LogView::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    const QPoint at = e->position().toPoint();
    const qint64 offset = offsetAt(at);
    if (m_sinceDoubleClick.isValid() &&
        m_sinceDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
        (at - m_doubleClickAt).manhattanLength() < QApplication::startDragDistance()) {
        m_sinceDoubleClick.invalidate();
        // The paragraph and the '\n' after it, as a triple click selects a text block.
        const auto [from, to] = paragraphAt(offset);
        setSelection(from, to + 1);
    } else if (e->modifiers() & Qt::ShiftModifier) {
        setSelection(resolve(m_anchor), offset);
    } else {
        setSelection(offset, offset);
    }
    m_selecting = true;
}

void LogView::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_selecting || !(e->buttons() & Qt::LeftButton))
        return;
    const QPoint at = e->position().toPoint();
    if (at.y() < 0 || at.y() >= viewport()->height())
        m_autoScroll.start(kAutoScrollMs, this);
    else
        m_autoScroll.stop();
    extendTo(at);
}

void LogView::extendTo(const QPoint &point)
{
    setSelection(resolve(m_anchor), offsetAt(point));
}

void LogView::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    m_autoScroll.stop();
    if (m_selecting)
        setClipboardSelection();
    m_selecting = false;
}

void LogView::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    const QPoint at = e->position().toPoint();
    const auto [from, to] = wordAt(offsetAt(at));
    setSelection(from, to);
    setClipboardSelection();
    m_sinceDoubleClick.start();
    m_doubleClickAt = at;
    m_selecting = false;
}

namespace {

// Whether Qt's text layout takes c for a part of a word, not for white space or a word separator
// (".", "-", "(", ...): moving the cursor by words then skips the letters "a", c, "a" at once.
bool isWordCharacter(QChar c)
{
    const QChar letters[] = {QLatin1Char('a'), c, QLatin1Char('a')};
    const QTextLayout layout(QString(letters, 3));
    return layout.nextCursorPosition(0, QTextLayout::SkipWords) == 3;
}

} // namespace

std::pair<qint64, qint64> LogView::paragraphAt(qint64 offset) const
{
    const qint64 count = characterCount();
    offset = std::clamp<qint64>(offset, 0, count);
    qint64 from = offset;
    while (from > 0) {
        const QString before = text(std::max<qint64>(0, from - kBoundaryReach), from);
        const qsizetype nl = before.lastIndexOf(QLatin1Char('\n'));
        if (nl >= 0) {
            from -= before.size() - nl - 1;
            break;
        }
        from -= before.size();
    }
    qint64 to = offset;
    while (to < count) {
        const QString after = text(to, std::min(count, to + kBoundaryReach));
        const qsizetype nl = after.indexOf(QLatin1Char('\n'));
        if (nl >= 0) {
            to += nl;
            break;
        }
        to += after.size();
    }
    return {from, to};
}

std::pair<qint64, qint64> LogView::wordAt(qint64 offset) const
{
    // QTextCursor's StartOfWord and then EndOfWord, within the paragraph (as far as reach),
    // through the cursor moves of Qt's text layout.
    const auto [pFrom, pTo] = paragraphAt(offset);
    const qint64 a = std::max(pFrom, offset - kBoundaryReach);
    const qint64 b = std::min(pTo, offset + kBoundaryReach);
    const QString piece = text(a, b);
    const int len = int(piece.size());
    const QTextLayout layout(piece, font());
    int at = int(offset - a);
    // At the paragraph's end the start moves back only from a word's last letter.
    if (at > 0 && (at < len || isWordCharacter(piece[len - 1])))
        at = layout.previousCursorPosition(at < len ? at + 1 : at, QTextLayout::SkipWords);
    // The end of the word or of the run of separators at the start: where the next word starts,
    // less the white space before it.
    int end = layout.nextCursorPosition(at, QTextLayout::SkipWords);
    while (end > at && piece[end - 1].isSpace())
        --end;
    return {a + at, a + end};
}

void LogView::contextMenuEvent(QContextMenuEvent *e)
{
    // Qt's standard menu of a read-only text: copy and select all, in Qt's own words.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copyAction =
        menu->addAction(withShortcut(QCoreApplication::translate("QWidgetTextControl", "&Copy"),
                                     QKeySequence::Copy),
                        this, &LogView::copy);
    copyAction->setEnabled(selectionEnd() > selectionStart());
    copyAction->setObjectName(QStringLiteral("edit-copy"));
    menu->addSeparator();
    QAction *all = menu->addAction(
        withShortcut(QCoreApplication::translate("QWidgetTextControl", "Select All"),
                     QKeySequence::SelectAll),
        this, &LogView::selectAll);
    all->setEnabled(m_store.lineCount() > 0);
    all->setObjectName(QStringLiteral("select-all"));
    menu->popup(e->globalPos());
}

void LogView::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update(); // the selection's colours follow the focus
}

void LogView::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

} // namespace receivelog
