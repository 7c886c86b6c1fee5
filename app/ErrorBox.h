#pragma once

#include <QString>

#include <exception>

namespace app {

// The message as the error box shows it: a full stop is appended when the last character sorts
// after "." ("Timeout" -> "Timeout.", "...value" -> "...value.", but "(COM3)" stays as it is).
QString errorBoxText(const QString &message);

// The application's one error box: error icon, one OK button, caption "Kestrano". It is modal to
// the application but does not block the caller: the handler that failed has already ended.
void showErrorBox(const QString &message);

// Runs one event handler. An error that escapes it ends that handler only and is shown in the
// error box; the program goes on with the state the handler left. Nothing is thrown back into Qt.
template<typename Handler> void guarded(Handler &&handler) noexcept
{
    try {
        handler();
    } catch (const std::exception &e) {
        showErrorBox(QString::fromUtf8(e.what()));
    } catch (...) {
        showErrorBox(QStringLiteral("Unknown error"));
    }
}

} // namespace app
