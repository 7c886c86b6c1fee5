/*
 * Presents the log view to assistive technology as read-only text with one caret and at most one
 * selection. The factory at the end makes an adapter for a LogView; interface_cast then hands out
 * its text and editable-text sides. The adapter keeps no text or positions of its own: each query
 * is answered from the view's current content, and selection changes go through the view, which
 * reports them back as accessibility events. The at, before and after queries share bounds(),
 * which turns an offset and a unit into a half-open range of log offsets.
 */
#include "receivelog/LogViewAccessible.h"

#include "receivelog/LogView.h"

#include <QAccessibleWidget>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>
#include <tuple>

namespace receivelog {

namespace {

// The log as a screen reader and AT-SPI see it: a read-only multi-line text with the log's text,
// its selection and caret, lines as the rows on screen.
class LogViewAccessible : public QAccessibleWidget,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface
{
public:
    // The role says editable text, while state() marks the content read-only and not editable.
    explicit LogViewAccessible(LogView *view) : QAccessibleWidget(view, QAccessible::EditableText)
    {}

    LogView *view() const { return static_cast<LogView *>(widget()); }

    // Each base interface sits at its own address inside this object, so the cast to the exact
    // interface must come before the conversion to void*; returning plain this would give callers
    // the wrong table of functions.
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.editable = false;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return view()->toPlainText();
        return QAccessibleWidget::text(t);
    }

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        // An index other than 0, or an empty selection, leaves both offsets at 0.
        if (selectionIndex == 0 && selectionCount() == 1) {
            *startOffset = toInt(view()->selectionStart());
            *endOffset = toInt(view()->selectionEnd());
        }
    }
    int selectionCount() const override
    {
        return view()->selectionEnd() > view()->selectionStart() ? 1 : 0;
    }
    void addSelection(int startOffset, int endOffset) override
    {
        // The view holds a single selection, so adding one replaces what was selected. The start
        // becomes the anchor and the end the caret.
        view()->setSelection(startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override
    {
        // Collapses the selection onto the caret, which therefore stays where it was.
        if (selectionIndex == 0)
            view()->setSelection(view()->cursorPosition(), view()->cursorPosition());
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0)
            view()->setSelection(startOffset, endOffset);
    }
    int cursorPosition() const override { return toInt(view()->cursorPosition()); }
    // A position at or past the last character is kept by the view as the end of the log, so the
    // caret then moves along as lines are appended.
    void setCursorPosition(int position) override { view()->setSelection(position, position); }

    QString text(int startOffset, int endOffset) const override
    {
        return view()->text(startOffset, endOffset);
    }
    int characterCount() const override { return toInt(view()->characterCount()); }

    QString textAtOffset(int offset,
                         QAccessible::TextBoundaryType type,
                         int *startOffset,
                         int *endOffset) const override
    {
        qint64 from = 0, to = 0;
        bounds(offset, type, &from, &to);
        *startOffset = toInt(from);
        *endOffset = toInt(to);
        return view()->text(from, to);
    }
    QString textBeforeOffset(int offset,
                             QAccessible::TextBoundaryType type,
                             int *startOffset,
                             int *endOffset) const override
    {
        qint64 from = 0, to = 0;
        bounds(offset, type, &from, &to);
        // Also covers NoBoundary, whose range starts at 0.
        if (from <= 0) {
            *startOffset = *endOffset = -1;
            return {};
        }
        // The character just before this unit belongs to the previous one. In "ab\ncd", offset 4
        // lies in paragraph 3..5; looking up offset 2, the '\n', gives 0..2, "ab".
        return textAtOffset(int(from - 1), type, startOffset, endOffset);
    }
    QString textAfterOffset(int offset,
                            QAccessible::TextBoundaryType type,
                            int *startOffset,
                            int *endOffset) const override
    {
        qint64 from = 0, to = 0;
        bounds(offset, type, &from, &to);
        if (to >= view()->characterCount() || type == QAccessible::NoBoundary) {
            *startOffset = *endOffset = -1;
            return {};
        }
        // An empty paragraph has to equal to from, so from + 1 steps over its '\n': from 5..5 the
        // lookup goes on at 6. For a character at 3..4 it goes on at 4.
        return textAtOffset(int(std::max(to, from + 1)), type, startOffset, endOffset);
    }

    QRect characterRect(int offset) const override
    {
        // The view answers in viewport coordinates and callers expect screen ones. An empty
        // rectangle, for a row not wrapped yet, is passed on unmapped.
        const QRect r = view()->characterRect(offset);
        return r.isEmpty() ? r : QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint at = view()->viewport()->mapFromGlobal(point);
        // offsetAt() clamps to the nearest row, so points outside the viewport must be turned away
        // first.
        if (!view()->viewport()->rect().contains(at))
            return -1;
        return toInt(view()->offsetAt(at));
    }
    void scrollToSubstring(int startIndex, int) override { view()->ensureVisible(startIndex); }
    // The text has no formatting, so one run without attributes spans the whole log. The offset
    // just past the last character still counts as valid.
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = offset < 0 || offset > characterCount() ? -1 : 0;
        *endOffset = *startOffset < 0 ? -1 : characterCount();
        return {};
    }

    // The log is read-only: nothing is ever typed into it.
    void deleteText(int, int) override {}
    void insertText(int, const QString &) override {}
    void replaceText(int, int, const QString &) override {}

private:
    // Sets the range [from, to) of the unit around offset, after clamping offset to the log. At
    // the very end a character's range is empty, count..count.
    void bounds(qint64 offset, QAccessible::TextBoundaryType type, qint64 *from, qint64 *to) const
    {
        const qint64 count = view()->characterCount();
        offset = std::clamp<qint64>(offset, 0, count);
        switch (type) {
        case QAccessible::CharBoundary:
            *from = offset;
            *to = std::min(offset + 1, count);
            return;
        case QAccessible::NoBoundary:
            *from = 0;
            *to = count;
            return;
        case QAccessible::LineBoundary: {
            const std::vector<LogRow> rows = view()->rows().rows(view()->rowOf(offset), 1);
            // rowOf() gives the last wrapped row for offsets beyond it, so the row must be checked
            // to really reach offset.
            if (!rows.empty() && offset <= rows.front().offset + rows.front().length) {
                {
                    // A row broken inside a paragraph with characters beyond its textLength leaves
                    // its last one out: offset 20, length 10 and textLength 9 give 20..29. With
                    // textLength 10, or at a paragraph's end, it is 20..30.
                    const LogRow &line = rows.front();
                    *from = line.offset;
                    *to = line.offset + (line.paragraphEnd || line.length == line.textLength
                                             ? line.length
                                             : line.length - 1);
                    return;
                }
            }
            [[fallthrough]]; // not on screen: the paragraph stands in for its rows
        }
        case QAccessible::ParagraphBoundary:
            std::tie(*from, *to) = view()->paragraphAt(offset);
            return;
        case QAccessible::WordBoundary:
            std::tie(*from, *to) = view()->wordAt(offset);
            return;
        default: {
            // Sentences as Qt's text widgets find them, in the paragraph (near offset).
            const auto [pFrom, pTo] = view()->paragraphAt(offset);
            // Caps the text searched at 2048 characters, however long the paragraph: offset 5000
            // in 0..10000 searches 3976..6024. A sentence reaching further is cut there.
            const qint64 a = std::max(pFrom, offset - LogView::kBoundaryReach);
            const qint64 b = std::min(pTo, offset + LogView::kBoundaryReach);
            const QString piece = view()->text(a, b);
            QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, piece);
            finder.setPosition(offset - a);
            qsizetype previous = offset - a;
            // An offset already at a sentence's start must not step back into the one before. In
            // "One. Two.", offset 5 stays at 5, while 6 and the end, 9, go back to 5.
            if (!(finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
                previous = finder.toPreviousBoundary();
            // Searches on from the sentence's start, giving 9 in that example. A negative result
            // means no boundary was found, and the end of the piece is used instead.
            const qsizetype next = finder.toNextBoundary();
            *from = previous < 0 ? a : a + previous;
            *to = next < 0 ? b : a + next;
            return;
        }
        }
    }
};

} // namespace

QAccessibleInterface *accessibleLogView(const QString &key, QObject *object)
{
    // Qt offers factories the names of many classes; a null result leaves the object to the
    // others. The name includes the namespace, as the meta-object spells it.
    if (key == QLatin1String(LogView::staticMetaObject.className()))
        if (auto *view = qobject_cast<LogView *>(object))
            return new LogViewAccessible(view);
    return nullptr;
}

} // namespace receivelog
