/*
 * Makes received bytes visible, as hex from their two nibbles or as text through a 256-entry table
 * that is filled once, on first use. The table knows single bytes only, so textLine() takes out
 * the CR LF pairs itself before it looks a byte up.
 */
#include "receivelog/LogLine.h"

#include <QStringDecoder>

#include <array>

namespace receivelog {

namespace {

std::array<char16_t, 256> makeTextChars()
{
    std::array<char16_t, 256> chars{};
    QStringDecoder cp1251("windows-1251");
    for (int b = 0; b < 256; ++b) {
        // Without a codec for the code page all 256 bytes come this way, and 80..FF keep their own
        // value as character code.
        if (b < 0x80 || !cp1251.isValid()) {
            chars[b] = controlPicture(QChar(b)).unicode();
        } else {
            const char one = static_cast<char>(b);
            const QString decoded = cp1251.decode(QByteArrayView(&one, 1));
            // 98 has no letter in the code page: the decoder gives an invisible C1 control.
            const bool shows =
                decoded.size() == 1 && (decoded[0] < QChar(0x80) || decoded[0] > QChar(0x9F));
            if (!shows)
                chars[b] = char16_t(QChar::ReplacementCharacter);
            else if (decoded[0] == QChar(0x00AD))
                chars[b] = char16_t(0x2010); // the soft hyphen is drawn only where a line breaks
            else
                chars[b] = decoded[0].unicode();
        }
    }
    return chars;
}

} // namespace

const std::array<char16_t, 256> &textChars()
{
    static const std::array<char16_t, 256> chars = makeTextChars();
    return chars;
}

QString hexLine(QByteArrayView bytes)
{
    QString line;
    line.reserve(bytes.size() * 3);
    for (char c : bytes) {
        const auto b = static_cast<quint8>(c);
        line += formatHexDigit(b >> 4);
        // No mask is needed, as formatHexDigit() drops the upper bits: 4A gives '4', then 'A'.
        line += formatHexDigit(b);
        line += QLatin1Char(' ');
    }
    return line;
}

QString textLine(QByteArrayView bytes)
{
    QString line;
    line.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<quint8>(bytes[i]);
        // A CR at the very end or before another byte goes to the table: CR CR LF gives U+240D and
        // one line break.
        if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            line += QLatin1Char('\n');
            ++i;
        } else {
            line += textChar(b);
        }
    }
    return line;
}

} // namespace receivelog
