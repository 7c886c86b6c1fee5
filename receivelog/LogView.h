#pragma once

#include "receivelog/LogRows.h"
#include "receivelog/LogStore.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPoint>

#include <limits>
#include <utility>

namespace receivelog {

// The receive log on screen. It looks and behaves as a read-only QPlainTextEdit of its size and
// font would (word wrap in its width, its margins and scrolling, selection with the
// mouse, select all and copy, its context menu), but it keeps every line as the bytes received and
// lays out only the rows in view: a line of megabytes costs no more to show than a short one.
//
// A long text line is wrapped a slice per pass of the event loop, so the window stays responsive;
// its rows appear as they are done and the view follows them down while it sits at the end.
class LogView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    // Bytes of text wrapped, and bytes searched for CR LF pairs, in one pass of the event loop:
    // small enough that the window goes on answering while a long line is taken in.
    static constexpr qint64 kWrapBudget = 16 * 1024;
    static constexpr qint64 kLocateBudget = 1024 * 1024;
    // While a long line is being wrapped its new rows are shown this often, not at every pass.
    static constexpr int kShowEveryMs = 16;
    // QPlainTextEdit's document margin around the text.
    static constexpr int kMargin = 4;
    // How far from an offset the ends of its word or sentence are looked for.
    static constexpr qint64 kBoundaryReach = 1024;

    explicit LogView(QWidget *parent = nullptr);
    ~LogView() override;

    void appendLine(QByteArray bytes, LogMode mode);
    void clear();

    // The log's text: its lines joined by '\n', as QPlainTextEdit::toPlainText() gave it, except
    // that a no-break space (A0) stays one instead of becoming a space; so does a copy.
    QString toPlainText() const;
    qint64 characterCount() const { return m_store.characterCount(); }
    QString text(qint64 from, qint64 to) const { return m_store.text(from, to); }

    qint64 selectionStart() const;
    qint64 selectionEnd() const;
    qint64 cursorPosition() const { return resolve(m_position); }
    void setSelection(qint64 anchor, qint64 position);
    void selectAll();
    // The selection onto the clipboard.
    void copy() const;

    // Lines still being located or wrapped in passes to come.
    bool busy() const { return m_rows.pending() || m_store.locatedLines() < m_store.lineCount(); }
    const LogRows &rows() const { return m_rows; }
    // The row on screen at the viewport's y, and the log offset nearest to a viewport point.
    qint64 rowAt(int y) const;
    qint64 offsetAt(const QPoint &point) const;
    // The wrapped row that shows offset (the last one for offsets past the wrapped rows).
    qint64 rowOf(qint64 offset) const;
    // The viewport rectangle of the character at offset (empty when its row is not wrapped yet).
    QRect characterRect(qint64 offset) const;
    // Scrolls so that the row showing offset is in view.
    void ensureVisible(qint64 offset);
    // The paragraph holding offset, without its '\n', and the word a double click there selects.
    // Both look no further than kBoundaryReach characters from offset for a word's ends.
    std::pair<qint64, qint64> paragraphAt(qint64 offset) const;
    std::pair<qint64, qint64> wordAt(qint64 offset) const;

    // For tests only: the lines behind the view, the rows drawn by paint events so far, and a
    // row's height in pixels.
    struct TestProbe
    {
        const LogStore *store = nullptr;
        qint64 rowsPainted = 0;
        int rowHeight = 0;
    };
    TestProbe testProbe() const { return {&m_store, m_rowsPainted, m_rowHeight}; }

Q_SIGNALS:
    void selectionChanged();

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void changeEvent(QEvent *e) override;
    void timerEvent(QTimerEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // A position that stays at the end of the log as lines are appended, as a text cursor there
    // does.
    static constexpr qint64 kEnd = std::numeric_limits<qint64>::max();

    qint64 resolve(qint64 position) const;
    void updateMetrics();
    void work();
    bool atBottom() const;
    void updateScrollBar(bool follow);
    int firstRowY() const;
    void moveSelection(qint64 anchor, qint64 position);
    void extendTo(const QPoint &point);
    void setClipboardSelection() const;
    // Tells assistive technology of text it has not heard of, a piece per pass; returns whether
    // more is left.
    bool announce();

    LogStore m_store;
    LogRows m_rows{m_store};
    QBasicTimer m_work;
    QBasicTimer m_trim; // gives freed memory back once the work has rested
    QElapsedTimer m_sinceShown;
    qint64 m_shownRows = 0; // the rows the scroll bar was last set for
    QBasicTimer m_autoScroll;
    int m_rowHeight = 12;
    int m_ascent = 10;

    qint64 m_anchor = kEnd;
    qint64 m_position = kEnd;
    bool m_shownOnce = false;
    bool m_advancesWanted = false; // the per-byte widths are measured (see updateMetrics)
    bool m_selecting = false;
    // A press this soon after a double click near the same place selects the whole paragraph.
    QElapsedTimer m_sinceDoubleClick;
    QPoint m_doubleClickAt;

    qint64 m_announced = 0;   // the log's text told to assistive technology so far
    qint64 m_rowsPainted = 0; // for testProbe()
};

} // namespace receivelog
