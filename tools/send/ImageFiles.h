#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace send {

// The most an image file may hold: ten lines of Rn=HH are some 60 bytes, so this leaves room for
// any comments a person writes, and reading stops there whatever the file is (/dev/zero, a log).
inline constexpr qsizetype kMaxImageBytes = 64 * 1024;

// A register image's bytes, from the file or, for "-", standard input; the reason in English, in
// one line, on a failure (a file larger than kMaxImageBytes too, of which no more is read).
std::variant<QByteArray, QString> readImageFile(const QString &path);

// Writes bytes to path as a regular file, atomically: a temporary file in the same folder, then
// renamed over the path, so that a reader sees the old content or the new, never a part.
//
// Only a regular file is written. A path that exists and is anything else (a device, a FIFO, a
// socket, a folder) is refused before anything is opened for writing. A symbolic link is written
// through to the file it names, as cp writes through one, and stays a link; a link to nothing is
// refused, as cp refuses it. A file that is replaced keeps its mode, owner and group (refused when
// they cannot be kept) and must be writable as cp would need it; a new file gets the mode the
// umask leaves of 0666.
//
// On a failure nothing is changed and the reason comes back, in English, in one line.
std::optional<QString> saveRegularFile(const QString &path, const QByteArray &bytes);

} // namespace send
