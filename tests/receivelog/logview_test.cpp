/*
 * Drives a LogView in a real window and checks its rows, scrolling, selection, clipboard, menu,
 * accessibility and cost counters. Several tests feed a QPlainTextEdit the same text, already
 * converted from bytes, and compare the two; the others hold fixed expectations. A fresh view is
 * made before each test and dropped after it, so no log, selection or scroll position carries
 * over. Bytes go in through appendLine, and long text is wrapped in later passes of the event
 * loop, so a test has to wait until the view is no longer busy before it reads all the rows.
 */
#include "receivelog/LogLine.h"
#include "receivelog/LogView.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include <memory>

using receivelog::LogMode;
using receivelog::LogView;

// Lets a LogMode travel through the QVariant behind a test data column, which addColumn and QFETCH
// need. The macro has to stand outside any namespace, hence its place above the anonymous one.
Q_DECLARE_METATYPE(receivelog::LogMode)

namespace {

// Pseudo-random bytes drawn from the alphabet, the same ones on each run for the same seed, so a
// failure can be repeated. A character listed twice comes up twice as often, which is how a caller
// sets the share of spaces. The alphabet must not be empty.
QByteArray noise(int size, QByteArrayView alphabet, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (char &c : b)
        c = alphabet[random.bounded(int(alphabet.size()))];
    return b;
}

// The text a line of bytes stands for in its mode. The reference view is fed this, so a comparison
// with it tests where rows break and not how a byte is turned into a character.
QString shown(const QByteArray &bytes, LogMode mode)
{
    return mode == LogMode::Hex ? receivelog::hexLine(bytes) : receivelog::textLine(bytes);
}

// The log's font and size as the window gives them: Terminus at 11 pixels where it is installed,
// otherwise a fixed font, in 204 x 210 pixels with the scroll bar always shown.
QFont logFont()
{
    // If the family is missing, the style hint steers Qt's font matching to a fixed-width one. The
    // size is set in pixels, so it does not follow the screen's resolution.
    QFont font(QStringLiteral("Terminus"));
    font.setPixelSize(11);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}
constexpr QSize kLogSize(204, 210);

// Sets up both kinds of view alike, because rows can only be compared when the room for text is
// the same. With the scroll bar always on, the viewport keeps its width when the text grows past
// one page; otherwise rows would wrap anew at that moment.
template<typename View> std::unique_ptr<View> makeView()
{
    auto view = std::make_unique<View>();
    view->setFont(logFont());
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setFixedSize(kLogSize);
    return view;
}

} // namespace

// The log view on its own, against a read-only QPlainTextEdit given the same text and font: what
// that text view shows and does is what the log must show and do.
class LogViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<LogView> m_view;

    // Valid only between init and cleanup, which create and destroy the view around each test
    // function and each of its data rows.
    LogView *memo() const { return m_view.get(); }
    QScrollBar *bar() const { return memo()->verticalScrollBar(); }
    QAccessibleTextInterface *accessibleText() const
    {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(memo());
        return iface ? iface->textInterface() : nullptr;
    }
    // Spins the event loop until the view has no wrapping left. A plain wait would not do: the
    // work itself is done in passes of that loop.
    void finishWork() { QTRY_VERIFY(!memo()->busy()); }
    // The rows of the log as their texts.
    QStringList rows() const
    {
        // Reads the rows wrapped so far, with the spaces that hang at their ends. After a long
        // line call finishWork first, or the list stops where the wrapping has got to.
        QStringList texts;
        const receivelog::LogRows &r = memo()->rows();
        for (const receivelog::LogRow &row : r.rows(0, r.rowCount()))
            texts << r.text(row);
        return texts;
    }

    // The reference: a read-only QPlainTextEdit of the log's size with the log's font, shown.
    static std::unique_ptr<QPlainTextEdit> referenceView()
    {
        auto edit = makeView<QPlainTextEdit>();
        edit->setReadOnly(true);
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        edit->show();
        return edit;
    }
    static QStringList rowsOf(QPlainTextEdit *edit)
    {
        QStringList texts;
        // A line break in the appended text starts a new block, so one logged line with CR LF
        // inside is several blocks here. Walking all blocks and then each block's layout lines
        // puts the rows in one flat list, in the order rows() gives them.
        for (QTextBlock b = edit->document()->firstBlock(); b.isValid(); b = b.next()) {
            // Blocks are laid out on demand: without this call one that has not been needed yet
            // may report no lines, and its rows would be missing from the list.
            edit->document()->documentLayout()->blockBoundingRect(b); // lays the block out
            for (int i = 0; i < b.layout()->lineCount(); ++i) {
                const QTextLine line = b.layout()->lineAt(i);
                texts << b.text().mid(line.textStart(), line.textLength());
            }
        }
        return texts;
    }

private Q_SLOTS:
    void init()
    {
        m_view = makeView<LogView>();
        m_view->setFocusPolicy(Qt::ClickFocus);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    }
    void cleanup() { m_view.reset(); }

    // Each row is one logged line. With 30 columns of room the cases lie on both sides of the
    // limits: "the quick brown fox jumps over" is exactly 30 characters, 45 spaces are more than a
    // whole row, and ten hex bytes at three characters each are again 30.
    void rowsBreakWhereTheTextViewBreaksThem_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<LogMode>("mode");
        QTest::newRow("short") << QByteArray("OK") << LogMode::Text;
        QTest::newRow("exactly one row")
            << QByteArray("the quick brown fox jumps over") << LogMode::Text;
        QTest::newRow("words wrap")
            << QByteArray("the quick brown fox jumps over the lazy dog 0123456789")
            << LogMode::Text;
        QTest::newRow("word longer than a row")
            << QByteArray("ab ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
            << LogMode::Text;
        QTest::newRow("CR LF inside") << QByteArray("T=25\r\nU=3.3V\r\n\r\nend\r") << LogMode::Text;
        QTest::newRow("Cyrillic") << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0 "
                                                "\xC0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA"
                                                "\xEB\xEC\xED\xEE\xEF\xF0\xF1\xF2\xF3\xF4\xF5")
                                  << LogMode::Text;
        QTest::newRow("spaces hang")
            << (QByteArray("sp") + QByteArray(45, ' ') + "after spaces, then more words")
            << LogMode::Text;
        // The literals are cut after \xAD and \xA0 because the letter b that follows is a hex
        // digit and would be read as part of the escape.
        QTest::newRow("soft hyphen and no-break space")
            << QByteArray("aaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xAD"
                          "bbb no\xA0"
                          "break \xAD")
            << LogMode::Text;
        QTest::newRow("no-break space after a hyphen")
            << QByteArray::fromHex("f0ad2da0f0e820a0a0f0adcfa0cfe8f0cfe82df0e8f020adf0f0cf2da0adad")
            << LogMode::Text;
        QTest::newRow("numbers and signs")
            << QByteArray("1/2 3.5V (12) $40 a-b-c-d-e-f-g-h-i-j-k-l-m-n-o-p-q-r-s-t")
            << LogMode::Text;
        QTest::newRow("hex") << QByteArray::fromHex("0AC2801E2258074B4BA2C1FF00") << LogMode::Hex;
        QTest::newRow("hex, a full row") << QByteArray(10, '\x41') << LogMode::Hex;
        QByteArray every;
        for (int b = 0; b < 256; ++b)
            every.append(char(b));
        // Six different lines of 700 bytes drawn from all 256 values, so control bytes, letters
        // and signs meet in orders nobody would write by hand. The seed is in the row's name,
        // which is enough to make the same line again.
        for (quint32 seed = 1; seed <= 6; ++seed)
            QTest::addRow("bytes %u", seed) << noise(700, every, seed) << LogMode::Text;
        // Three of the alphabet's fifteen characters are spaces, so words are about four
        // characters long on average and breaks at spaces, hyphens and slashes are frequent.
        QTest::newRow("words") << noise(2000, "abc de-f /1.2, ", 9) << LogMode::Text;
    }
    void rowsBreakWhereTheTextViewBreaksThem()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(LogMode, mode);
        memo()->appendLine(bytes, mode);
        // The longer lines may not be wrapped in full when appendLine returns; the comparison
        // needs their last row too.
        finishWork();
        auto reference = referenceView();
        reference->appendPlainText(shown(bytes, mode));
        QCOMPARE(rows(), rowsOf(reference.get()));
    }

    // Lines that fill their row to the pixel, that have one character more, that end in the
    // widest character a byte shows instead of a letter; then, in a narrower view, lines that fill
    // its rows and the first ones again, which must now wrap at the narrower width. In the log's
    // font every byte shows as wide as any other; in a proportional one they differ.
    void linesThatJustFitAndLinesMetAgainBreakAsInTheTextView_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::newRow("the log's font") << logFont();
        QFont proportional(QStringLiteral("DejaVu Sans"));
        proportional.setPixelSize(11);
        QTest::newRow("a proportional font") << proportional;
    }
    void linesThatJustFitAndLinesMetAgainBreakAsInTheTextView()
    {
        QFETCH(QFont, font);
        // The font changes on a view that is already shown, so the log has to take new metrics
        // before the first line arrives. The reference gets the same font below.
        memo()->setFont(font);
        auto reference = referenceView();
        reference->setFont(font);
        const QFontMetricsF fm(font);
        // Whole pixels would be too coarse here: in a proportional font the fractions of many
        // characters add up, and a line meant to fill its row could be off by a pixel.
        auto advance = [&fm](char byte) { // in 1/64 pixel, as a text layout adds them up
            return std::lround(fm.horizontalAdvance(receivelog::textChar(quint8(byte))) * 64);
        };
        // The comparison is strict, so among equals the first stays. In a font where all
        // characters are equally wide this remains 'a', and the line ending in the widest
        // character is then the same as the line of letters. CR is left out of the search.
        char wide = 'a';
        for (int b = 0; b < 256; ++b) {
            if (b != '\r' && advance(char(b)) > advance(wide))
                wide = char(b);
        }
        // Room for as many letters a as columns and not a pixel more (the frame and scroll bar
        // take the rest); in the log's font the words fill it too.
        auto linesFilling = [&](int columns) {
            // Builds a line of exactly the given number of characters that ends in a letter, since
            // a space at the end could hang past the row and would not test the limit. For 30
            // columns, six times "abcd " is cut to 29 and 'e' added, which ends the line in
            // "abcde".
            QByteArray words;
            while (words.size() < columns)
                words += "abcd ";
            words.truncate(columns - 1);
            words += 'e';
            // The width of the letters is rounded up to a whole pixel: 30 letters of 384 units are
            // 11520, and 11583 / 64 gives 180; with 385 units they are 11550, a little over 180
            // pixels, and the sum gives 181. Rounded down, the last letter would not fit.
            const int width = memo()->width() - memo()->viewport()->width() + 2 * LogView::kMargin +
                              int((columns * advance('a') + 63) / 64);
            memo()->setFixedWidth(width);
            reference->setFixedWidth(width);
            const QByteArray letters(columns, 'a');
            // In order: words that fill the row, the same with one letter too many, letters that
            // fill it, and letters of which the last is replaced by the widest character.
            return std::vector<QByteArray>{words, words + "s", letters, letters.chopped(1) + wide};
        };

        // How many letters fit at the view's initial size. It is taken before linesFilling changes
        // the width; 180 pixels of room and letters of 6 pixels give 30.
        const int columns =
            int((memo()->viewport()->width() - 2 * LogView::kMargin) * 64 / advance('a'));
        const std::vector<QByteArray> first = linesFilling(columns);
        std::vector<QByteArray> lines = first;
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) {
                // Narrowing the view also rewraps the four lines of the first pass, which are
                // still in both logs. The comparison after this pass therefore covers twelve
                // lines: the old four at the new width, four made to fill it, and the first four
                // appended again.
                lines = linesFilling(columns - 4);
                lines.insert(lines.end(), first.begin(), first.end());
            }
            for (const QByteArray &line : lines) {
                memo()->appendLine(line, LogMode::Text);
                reference->appendPlainText(receivelog::textLine(line));
            }
            finishWork();
            QCOMPARE(rows(), rowsOf(reference.get()));
        }
    }

    void theViewFollowsTheEndOnlyWhileItIsThere()
    {
        for (int i = 0; i < 40; ++i)
            memo()->appendLine("line " + QByteArray::number(i), LogMode::Text);
        // The scroll bar counts rows: each short line is one, so the last position that still
        // fills a page is 40 less the page. The values are read without waiting, which also
        // requires that short lines are wrapped by the time appendLine returns.
        QCOMPARE(bar()->maximum(), 40 - bar()->pageStep());
        QCOMPARE(bar()->value(), bar()->maximum());

        bar()->setValue(3); // the user reads further up: new lines leave the view alone
        memo()->appendLine("more", LogMode::Text);
        QCOMPARE(bar()->value(), 3);
        QCOMPARE(bar()->maximum(), 41 - bar()->pageStep());

        bar()->setValue(bar()->maximum()); // back at the end: it follows a long line down
        memo()->appendLine(noise(300000, "abcdefgh ", 1), LogMode::Text);
        // The line is far over one pass's budget, so the end is still moving here. At 30 columns
        // its 300000 characters come to about 10000 rows, and words moved whole to the next row
        // add more. The bar must keep to the end through all the passes, not just the first.
        QVERIFY(memo()->busy());
        finishWork();
        QVERIFY(bar()->maximum() > 10000);
        QCOMPARE(bar()->value(), bar()->maximum());
    }

    void linesLoggedWhileHiddenShowTheirEndAtTheFirstShow()
    {
        // Separate views are needed because init has already shown m_view. These two get all their
        // lines before their first show, when neither has been given its final layout on screen.
        auto view = makeView<LogView>();
        auto reference = makeView<QPlainTextEdit>();
        reference->setReadOnly(true);
        for (int i = 0; i < 40; ++i) {
            view->appendLine("line " + QByteArray::number(i), LogMode::Text);
            reference->appendPlainText(QStringLiteral("line %1").arg(i));
        }
        view->show();
        reference->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(QTest::qWaitForWindowExposed(reference.get()));
        // Without this, two views that both stayed at the top would compare equal.
        QVERIFY(view->verticalScrollBar()->value() > 0);
        QCOMPARE(view->verticalScrollBar()->value(), reference->verticalScrollBar()->value());
        QCOMPARE(view->verticalScrollBar()->maximum(), reference->verticalScrollBar()->maximum());
    }

    void selectAllAndCopyGiveTheLogsText()
    {
        const QByteArray lines[] = {"OK", "T=25\r\nU=3.3V\r", "\xC0\xE1\xE2 \xA0\xAD\x98\x7F\x01"};
        QString expected;
        for (const QByteArray &line : lines) {
            memo()->appendLine(line, LogMode::Text);
            // A line break stands between logged lines, not after the last: the three text lines
            // are each followed by one, and the hex line appended below ends the text without it.
            // The CR LF inside the second line becomes the same character.
            expected += receivelog::textLine(line) + QLatin1Char('\n');
        }
        memo()->appendLine(QByteArray::fromHex("410D00"), LogMode::Hex);
        expected += QStringLiteral("41 0D 00 ");
        QCOMPARE(memo()->toPlainText(), expected);

        memo()->setFocus();
        QTest::keyClick(memo(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(memo(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);

        // The caret keys only scroll, as in the read-only QPlainTextEdit: nothing else selects.
        memo()->setSelection(0, 0);
        // A view with a movable caret would now have selected the first character. Start and end
        // have to stay equal, that is, the selection stays empty.
        QTest::keyClick(memo(), Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(memo()->selectionEnd(), memo()->selectionStart());
    }

    void theMouseSelectsCharactersWordsAndParagraphs()
    {
        memo()->appendLine("hello world foo", LogMode::Text);
        memo()->appendLine("second line", LogMode::Text);
        QWidget *viewport = memo()->viewport();
        const int row = memo()->testProbe().rowHeight;
        const int column = QFontMetrics(memo()->font()).horizontalAdvance(QLatin1Char('x'));
        // Turns a column and a row into a viewport point one pixel inside the character's left
        // edge and halfway down the row. So close to the edge, the nearest position is the one
        // before the character: column 6 of the first row is before the 'w' of "world". It counts
        // on a font with one width for all characters.
        auto at = [row, column](int x, int line) {
            return QPoint(LogView::kMargin + x * column + 1,
                          LogView::kMargin + line * row + row / 2);
        };
        QTest::mousePress(viewport, Qt::LeftButton, {}, at(6, 0));
        QTest::mouseMove(viewport, at(3, 1));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at(3, 1));
        QCOMPARE(memo()->text(memo()->selectionStart(), memo()->selectionEnd()),
                 QStringLiteral("world foo\nsec"));
        // Only some platforms, such as X11, have a selection clipboard that is filled by selecting
        // alone; elsewhere there is nothing to compare.
        if (QGuiApplication::clipboard()->supportsSelection())
            QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection),
                     QStringLiteral("world foo\nsec"));

        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at(8, 0));
        QCOMPARE(memo()->text(memo()->selectionStart(), memo()->selectionEnd()),
                 QStringLiteral("world"));
        // Sent straight after the double click and at the same point, so that it continues the
        // series instead of starting a new one. The paragraph comes with its line break, whereas
        // the word above came without the space after it.
        QTest::mousePress(viewport, Qt::LeftButton, {}, at(8, 0)); // the third click
        QCOMPARE(memo()->text(memo()->selectionStart(), memo()->selectionEnd()),
                 QStringLiteral("hello world foo\n"));
    }

    void clearEmptiesTheLog()
    {
        memo()->appendLine(QByteArray(5000, 'x'), LogMode::Hex);
        // The selection covers 15000 characters that the next call removes, so clear has to deal
        // with the selection as well as the text, the rows, the scroll range and what a screen
        // reader is told.
        memo()->selectAll();
        memo()->clear();
        QCOMPARE(memo()->toPlainText(), QString());
        QCOMPARE(memo()->rows().rowCount(), 0);
        QCOMPARE(bar()->maximum(), 0);
        QCOMPARE(accessibleText()->characterCount(), 0);
        // The first line after a clear must start the text again: no line break may be left in
        // front of it from the line that was there before.
        memo()->appendLine("again", LogMode::Text);
        QCOMPARE(memo()->toPlainText(), QStringLiteral("again"));
    }

    void screenReadersReadTheLog()
    {
        memo()->appendLine("hello world foo", LogMode::Text);
        memo()->appendLine("T=25\r\nsecond", LogMode::Text);
        memo()->appendLine(QByteArray(15, '\x42'), LogMode::Hex); // two rows
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(memo());
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QVERIFY(iface->state().readOnly);
        QVERIFY(iface->state().multiLine);
        QVERIFY(iface->state().selectableText);

        QAccessibleTextInterface *text = iface->textInterface();
        const QString all = memo()->toPlainText();
        QCOMPARE(text->characterCount(), all.size());
        QCOMPARE(text->text(0, text->characterCount()), all);
        QCOMPARE(iface->text(QAccessible::Value), all);
        QCOMPARE(text->cursorPosition(), all.size()); // the caret stays at the end

        int start = -1, end = -1;
        // Offsets count the whole text with its line breaks. The first line takes 0 to 14 and its
        // break is 15, so the range found is 0..15: the end is exclusive and the break is not part
        // of the line.
        QCOMPARE(text->textAtOffset(3, QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("hello world foo"));
        QCOMPARE(QPair(start, end), QPair(0, 15));
        // The second logged line starts at 16, so 18 is the '2' of "T=25". A line ends at the CR
        // LF inside the logged line, and a word begins after the '='.
        QCOMPARE(text->textAtOffset(18, QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("T=25"));
        QCOMPARE(text->textAtOffset(18, QAccessible::WordBoundary, &start, &end),
                 QStringLiteral("25"));
        const int hex = all.indexOf(QLatin1String("42"));
        // A line here is a row as shown, not a logged line. The 15 bytes take 45 characters, of
        // which the first row holds 30, so 31 characters on is in the second row with the
        // remaining five bytes.
        QCOMPARE(text->textAtOffset(hex + 31, QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("42 42 42 42 42 "));

        memo()->selectAll();
        QCOMPARE(text->selectionCount(), 1);
        text->selection(0, &start, &end);
        QCOMPARE(QPair(start, end), QPair(0, int(all.size())));
        text->setSelection(0, 6, 11);
        QCOMPARE(memo()->text(memo()->selectionStart(), memo()->selectionEnd()),
                 QStringLiteral("world"));
        // The interface takes screen coordinates, hence the mapping from the viewport. The point
        // is one pixel right of the margin, still in the first character.
        QCOMPARE(
            text->offsetAtPoint(memo()->viewport()->mapToGlobal(QPoint(LogView::kMargin + 1, 5))),
            0);
    }

    void linesAndWordsAreTheTextViewsForScreenReaders()
    {
        // Lines that end in a letter, a separator and spaces, words with signs and digits in
        // them, and bytes of every kind.
        const QByteArray lines[] = {"hello world, foo-bar 3.5V (x). Next one! And? yes",
                                    "T=25\r\nsecond line\r\n",
                                    "the quick brown fox jumps over the lazy dog again and again",
                                    "don't stop: a_b 12:30\xA0\xAB\xE0\xE1\xBB \x01x\x7F \xB9(5).",
                                    "ends in spaces  ",
                                    "last"};
        auto reference = referenceView();
        for (const QByteArray &line : lines) {
            memo()->appendLine(line, LogMode::Text);
            reference->appendPlainText(receivelog::textLine(line));
        }
        QAccessibleTextInterface *ours = accessibleText();
        QAccessibleTextInterface *theirs =
            QAccessible::queryAccessibleInterface(reference.get())->textInterface();
        // Length and text are compared before the boundaries: an offset must mean the same
        // character in both views, or the loop below would compare unrelated places.
        QCOMPARE(ours->characterCount(), theirs->characterCount());
        QCOMPARE(ours->text(0, ours->characterCount()), theirs->text(0, theirs->characterCount()));
        for (auto type :
             {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
              QAccessible::ParagraphBoundary, QAccessible::LineBoundary}) {
            // Tries each offset of the text, line breaks included, with each of the five boundary
            // types. The range has to match as well as the text, because the same word can occur
            // at more than one place. A mismatch reports type, offset and both answers.
            for (int offset = 0; offset < ours->characterCount(); ++offset) {
                int s1 = 0, e1 = 0, s2 = 0, e2 = 0;
                const QString a = ours->textAtOffset(offset, type, &s1, &e1);
                const QString b = theirs->textAtOffset(offset, type, &s2, &e2);
                QVERIFY2(a == b && s1 == s2 && e1 == e2,
                         qPrintable(QStringLiteral(
                                        "boundary %1 at %2: [%3] %4..%5, the text view [%6] %7..%8")
                                        .arg(int(type))
                                        .arg(offset)
                                        .arg(a)
                                        .arg(s1)
                                        .arg(e1)
                                        .arg(b)
                                        .arg(s2)
                                        .arg(e2)));
            }
        }
    }

    void theContextMenuIsTheReadOnlyTextsMenu()
    {
        memo()->appendLine("OK", LogMode::Text);
        memo()->selectAll();
        auto reference = referenceView();
        reference->appendPlainText(QStringLiteral("OK"));
        reference->selectAll();
        // The caller owns this menu. The reference has the same text, all of it selected, since
        // the entries that are enabled depend on whether there is text and a selection.
        std::unique_ptr<QMenu> expected(reference->createStandardContextMenu());

        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                                memo()->viewport()->mapToGlobal(QPoint(10, 10)));
        QCoreApplication::sendEvent(memo()->viewport(), &event);
        QMenu *menu = nullptr;
        // Polls until the menu appears as a child of the view. The event has returned by now, so
        // the menu has to be one that stays open without blocking; a modal one would hold the test
        // at sendEvent.
        QTRY_VERIFY((menu = memo()->findChild<QMenu *>()) != nullptr);
        const QList<QAction *> ours = menu->actions();
        const QList<QAction *> theirs = expected->actions();
        QCOMPARE(ours.size(), theirs.size());
        for (int i = 0; i < ours.size(); ++i) {
            QCOMPARE(ours[i]->text(), theirs[i]->text());
            QCOMPARE(ours[i]->isEnabled(), theirs[i]->isEnabled());
            QCOMPARE(ours[i]->isSeparator(), theirs[i]->isSeparator());
        }
        menu->close();
    }

    void keysScrollAsInTheTextView()
    {
        for (int i = 0; i < 60; ++i)
            memo()->appendLine("line " + QByteArray::number(i), LogMode::Text);
        memo()->setFocus();
        // The log stands at its end, which is where the first key starts from. Space and Page Down
        // then go two pages from the top, which the 60 rows allow as long as a page is no more
        // than 20 of them: 60 less 20 leaves 40 to scroll.
        const int max = bar()->maximum();
        QTest::keyClick(memo(), Qt::Key_Up);
        QCOMPARE(bar()->value(), max - 1);
        QTest::keyClick(memo(), Qt::Key_Home);
        QCOMPARE(bar()->value(), 0);
        QTest::keyClick(memo(), Qt::Key_Space);
        QCOMPARE(bar()->value(), bar()->pageStep());
        QTest::keyClick(memo(), Qt::Key_PageDown);
        QCOMPARE(bar()->value(), 2 * bar()->pageStep());
        QTest::keyClick(memo(), Qt::Key_End);
        QCOMPARE(bar()->value(), max);
    }

    // What an append costs is what it shows: counted, not timed.
    void aLineOfMegabytesCostsTheRowsInView()
    {
        const qint64 size = 10 << 20;
        // Bytes the store holds for each byte logged. A limit of 1.01 leaves about 100 KB for
        // everything besides the data in a line of 10 MB.
        auto keptPerByteLogged = [this] {
            const auto store = memo()->testProbe().store->testProbe();
            return double(store.bytesKept) / double(store.bytesLogged);
        };
        memo()->appendLine(QByteArray(size, '\x5A'), LogMode::Hex);
        QVERIFY(!memo()->busy()); // a hex line's rows are arithmetic
        const qint64 painted = memo()->testProbe().rowsPainted;
        // Paints before it returns, so the counter's growth belongs to this one call. The limit is
        // the rows that fit the viewport and one more that is cut off at its edge.
        memo()->repaint();
        const qint64 inView = memo()->viewport()->height() / memo()->testProbe().rowHeight + 1;
        QVERIFY(memo()->testProbe().rowsPainted - painted <= inView);
        QCOMPARE(memo()->rows().testProbe().rowsLaidOut, 0);
        QCOMPARE(memo()->rows().testProbe().bytesWrapped, 0);
        QVERIFY(keptPerByteLogged() < 1.01);

        // A text line is wrapped a budget per pass of the event loop, and drawn only in view.
        const QByteArray text = noise(int(size), "abcdef ghij-klm/nop.qr,st", 5);
        const qint64 before = memo()->rows().testProbe().bytesWrapped;
        memo()->appendLine(text, LogMode::Text);
        QVERIFY(memo()->busy());
        // The append itself may use one budget. A row is finished once it is begun, so the count
        // can pass the budget by a little; 64 bytes are allowed for that.
        QVERIFY(memo()->rows().testProbe().bytesWrapped - before <= LogView::kWrapBudget + 64);
        int passes = 0;
        qint64 wrapped = memo()->rows().testProbe().bytesWrapped;
        // Each turn runs the pending events once and checks how far the wrapping moved. The number
        // of turns then has a lower limit too: a log that did everything in a single pass would
        // fail it.
        while (memo()->busy()) {
            QCoreApplication::processEvents();
            const qint64 now = memo()->rows().testProbe().bytesWrapped;
            QVERIFY(now - wrapped <= LogView::kWrapBudget + 64);
            wrapped = now;
            ++passes;
        }
        QVERIFY(passes >= size / LogView::kWrapBudget);
        const qint64 laidOut = memo()->rows().testProbe().rowsLaidOut;
        memo()->repaint();
        // Rows of text are found again by laying out from the nearest checkpoint before them, so a
        // repaint may cost up to a checkpoint's distance on top of the rows in view, however long
        // the line is.
        QVERIFY(memo()->rows().testProbe().rowsLaidOut - laidOut <=
                receivelog::LogRows::kCheckpointRows + inView);
        QVERIFY(keptPerByteLogged() < 1.01);
        // Three characters for each hex byte, one line break, and one for each text byte, since
        // the alphabet has no CR that could form a pair.
        QCOMPARE(memo()->characterCount(), 3 * size + 1 + size);
    }
};

// Supplies a main that creates the application object and runs the private slots as tests. The moc
// output is included after it because the Q_OBJECT class is defined in this source and not in a
// header.
QTEST_MAIN(LogViewTest)
#include "logview_test.moc"
