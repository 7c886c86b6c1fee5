#pragma once

#include <QString>

namespace app {

// The message as the error box shows it: a full stop is appended when the last character sorts
// after "." ("Timeout" -> "Timeout.", "...value" -> "...value.", but "(COM3)" stays as it is).
QString errorBoxText(const QString &message);

// The application's one error box: error icon, one OK button, caption "Kestrano". It is modal to
// the application but does not block the caller: the handler that failed has already ended.
void showErrorBox(const QString &message);

} // namespace app
