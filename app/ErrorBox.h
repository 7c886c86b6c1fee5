#pragma once

#include <QString>

namespace app {

// A message longer than this is shown as its first and last kKeptAtEachEnd characters with an
// ellipsis between: a conversion message quoting a megabyte pasted into a field would make a box
// thousands of pixels tall, its OK button off the screen. The message itself stays whole.
inline constexpr qsizetype kLongMessage = 160;
inline constexpr qsizetype kKeptAtEachEnd = 64;

// The message as the error box shows it: shortened as above when long; control characters (a NUL,
// a line break pasted into a field) drawn as their Unicode control pictures, as the log draws
// them, so each shows and the text stays one paragraph; and a full stop appended when the last
// character sorts after "." ("Timeout" -> "Timeout.", "...value" -> "...value.", but "(COM3)"
// stays as it is).
QString errorBoxText(const QString &message);

// The application's one error box: error icon, one OK button, caption "Kestrano". It is modal to
// the application but does not block the caller: the handler that failed has already ended.
void showErrorBox(const QString &message);

} // namespace app
