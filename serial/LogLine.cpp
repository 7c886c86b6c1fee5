/*
 * Turns one batch of received bytes into log text, as hex digits or as readable characters.
 * Neither function keeps state between calls, so a CR LF split across two calls is not joined.
 */
#include "serial/LogLine.h"

#include <QStringDecoder>

namespace serial {

QString hexLine(const QByteArray &bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString line;
    line.reserve(bytes.size() * 3);
    for (char c : bytes) {
        // Where char is signed, bytes 80..FF would shift as negative numbers and index outside the
        // digits; unsigned, 9C gives 9 and C.
        const auto b = static_cast<quint8>(c);
        line += QLatin1Char(kDigits[b >> 4]);
        line += QLatin1Char(kDigits[b & 0x0F]);
        line += QLatin1Char(' ');
    }
    return line;
}

QString textLine(const QByteArray &bytes)
{
    QString line;
    line.reserve(bytes.size());
    // Qt may lack this code page, which isValid() tells; bytes from 80 up then go in as Latin-1.
    QStringDecoder cp1251("windows-1251");
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<quint8>(bytes[i]);
        // A CR in the last place has no partner to look at and is drawn as U+240D, as a lone LF is
        // as U+240A.
        if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            line += QLatin1Char('\n');
            ++i;
        } else if (b < 0x20) {
            line += QChar(0x2400 + b); // U+2400..U+241F, the control pictures
        } else if (b == 0x7F) {
            line += QChar(0x2421);
        } else if (b < 0x80 || !cp1251.isValid()) {
            line += QLatin1Char(static_cast<char>(b));
        } else {
            const char one = static_cast<char>(b);
            const QString decoded = cp1251.decode(QByteArrayView(&one, 1));
            // 98 has no letter in the code page: the decoder gives an invisible C1 control.
            const bool shows =
                decoded.size() == 1 && (decoded[0] < QChar(0x80) || decoded[0] > QChar(0x9F));
            if (!shows)
                line += QChar::ReplacementCharacter;
            else if (decoded[0] == QChar(0x00AD))
                line += QChar(0x2010); // the soft hyphen is drawn only where a line breaks
            else
                line += decoded;
        }
    }
    return line;
}

} // namespace serial
