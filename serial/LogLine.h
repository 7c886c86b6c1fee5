#pragma once

#include <QByteArray>
#include <QString>

namespace serial {

// One receive event as the log shows it in hex: two upper-case digits and a space per byte, the
// last one too ("41 42 0D ").
QString hexLine(const QByteArray &bytes);

// One receive event as text. Bytes 80..FF are Windows-1251, the code page the device's texts use.
// Every byte shows: a CR LF pair breaks the line, any other control character (NUL included) is
// drawn as its Unicode control picture, a byte the code page has no letter for as U+FFFD and the
// soft hyphen (AD) as a hyphen, so nothing received is hidden.
QString textLine(const QByteArray &bytes);

} // namespace serial
