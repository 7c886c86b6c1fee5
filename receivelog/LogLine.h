#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QString>

namespace receivelog {

// One receive event as the log shows it in hex: two upper-case digits and a space per byte, the
// last one too ("41 42 0D ").
QString hexLine(QByteArrayView bytes);

// One receive event as text. Bytes 80..FF are Windows-1251, the code page the device's texts use.
// Every byte shows: a CR LF pair breaks the line, any other control character (NUL included) is
// drawn as its Unicode control picture, a byte the code page has no letter for as U+FFFD and the
// soft hyphen (AD) as a hyphen, so nothing received is hidden.
QString textLine(QByteArrayView bytes);

// The character one byte shows as in a text line, unless it is the CR of a CR LF pair.
QChar textChar(quint8 byte);

// The upper-case hex digit of a nibble (0..15).
inline QChar hexDigit(int nibble)
{
    return QLatin1Char("0123456789ABCDEF"[nibble & 0x0F]);
}

} // namespace receivelog
