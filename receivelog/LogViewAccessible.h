#pragma once

#include <QAccessibleInterface>

#include <algorithm>
#include <limits>

namespace receivelog {

// An offset or a row for Qt's accessibility and scroll bar interfaces, which count in int.
inline int toInt(qint64 v)
{
    return int(std::clamp<qint64>(v, 0, std::numeric_limits<int>::max()));
}

// The factory LogView installs: a screen reader's view of a LogView, as a read-only multi-line
// text (its text, selection and caret, lines as the rows on screen, words and sentences as a
// text view's cursor finds them).
QAccessibleInterface *accessibleLogView(const QString &key, QObject *object);

} // namespace receivelog
