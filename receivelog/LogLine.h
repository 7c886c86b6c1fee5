#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QString>

#include <array>

namespace receivelog {

// One receive event as the log shows it in hex: two upper-case digits and a space per byte, the
// last one too ("41 42 0D ").
QString hexLine(QByteArrayView bytes);

// One receive event as text. Bytes 80..FF are read as Windows-1251, the Russian code page of the
// window's own texts. Every byte shows: a CR LF pair breaks the line, any other control character
// (NUL included) is drawn as its Unicode control picture, a byte the code page has no letter for as
// U+FFFD and the soft hyphen (AD) as a hyphen, so nothing received is hidden.
QString textLine(QByteArrayView bytes);

// The characters bytes show as in a text line, by byte value (a CR that starts a CR LF pair
// aside), and the one of a byte.
const std::array<char16_t, 256> &textChars();
inline QChar textChar(quint8 byte)
{
    return QChar(textChars()[byte]);
}

// The upper-case hex digit that writes a nibble (its low four bits).
inline QChar formatHexDigit(int nibble)
{
    return QLatin1Char("0123456789ABCDEF"[nibble & 0x0F]);
}

// A C0 control character or DEL as its Unicode control picture (U+2400..U+241F, U+2421), so that
// it shows; any other character as it is.
inline QChar controlPicture(QChar c)
{
    if (c.unicode() < 0x20)
        return QChar(0x2400 + c.unicode());
    return c.unicode() == 0x7F ? QChar(0x2421) : c;
}

} // namespace receivelog
