/*
 * Converts register text to values and back: a single Rn=HH assignment, an image made of such
 * lines, and a register list that becomes a send mask. The assignment and image parsers share one
 * helper, so both accept the same register names and values and report bad ones with the same
 * reasons. The image parser adds trimming, comments, a duplicate check and the position of the
 * error. Text counts registers from 1, arrays and masks from 0, and the shift by one happens here.
 */
#include "RegisterImage.h"

#include "registers/HexText.h"

#include <QRegularExpression>
#include <QStringList>

namespace send {

namespace {

// "R7" -> row 6; nothing for anything else.
std::optional<int> registerRow(QStringView name)
{
    static const QRegularExpression kName(QStringLiteral("^[Rr]([0-9]{1,2})$"));
    const QRegularExpressionMatch match = kName.match(name.toString());
    if (!match.hasMatch())
        return std::nullopt;
    const int number = match.captured(1).toInt();
    // The pattern also lets 0 and 11 to 99 through, so the range is checked here; "R07" passes as
    // R7.
    if (number < 1 || number > registers::kRegisterCount)
        return std::nullopt;
    return number - 1;
}

std::optional<int> registerNumber(QStringView text)
{
    static const QRegularExpression kNumber(QStringLiteral("^[0-9]{1,2}$"));
    if (!kNumber.match(text.toString()).hasMatch())
        return std::nullopt;
    const int number = text.toInt();
    if (number < 1 || number > registers::kRegisterCount)
        return std::nullopt;
    return number;
}

std::variant<Assignment, QString> assignment(QStringView name, QStringView valueText)
{
    const auto row = registerRow(name);
    if (!row)
        return QStringLiteral("expected Rn=HH with a register R1..R10, not '%1'").arg(name);
    const std::string text = valueText.toString().toStdString();
    const auto value = registers::parseHexField(text);
    if (!value)
        return QString::fromStdString(registers::conversionError(text));
    // A converted value of 0x1C2 is stored as 0xC2.
    return Assignment{*row, static_cast<std::uint8_t>(*value & 0xFF)};
}

} // namespace

std::variant<Assignment, QString> parseAssignment(const QString &text)
{
    const qsizetype equals = text.indexOf(u'=');
    if (equals < 0)
        return QStringLiteral("expected Rn=HH with a register R1..R10, not '%1'").arg(text);
    // Nothing is trimmed here, so "R7 =4B" fails on the name "R7 "; parseImage trims both sides
    // before it calls the helper.
    return assignment(QStringView(text).left(equals), QStringView(text).mid(equals + 1));
}

std::variant<RegisterValues, ImageError> parseImage(const QByteArray &text, const QString &fileName)
{
    RegisterValues values;
    // The line that gave each register; 0 means not yet, which is free because lines count from 1.
    std::array<int, registers::kRegisterCount> givenOn{};
    const QStringList lines = QString::fromUtf8(text).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNumber = static_cast<int>(i) + 1;
        auto fail = [&](const QString &reason) {
            return ImageError{
                QStringLiteral("%1:%2: %3").arg(fileName).arg(lineNumber).arg(reason)};
        };
        QStringView line = lines[i];
        // The comment is cut before the search for '=', so an '=' inside a comment is not taken
        // for an assignment.
        if (const qsizetype hash = line.indexOf(u'#'); hash >= 0)
            line = line.left(hash);
        line = line.trimmed(); // a CR of a CR LF file too
        if (line.isEmpty())
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            return fail(QStringLiteral("expected Rn=HH, not '%1'").arg(line));
        const auto parsed = assignment(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
        if (const auto *reason = std::get_if<QString>(&parsed))
            return fail(*reason);
        const Assignment a = std::get<Assignment>(parsed);
        if (givenOn[a.row] != 0)
            return fail(QStringLiteral("R%1 is given again (first on line %2)")
                            .arg(a.row + 1)
                            .arg(givenOn[a.row]));
        givenOn[a.row] = lineNumber;
        values[a.row] = a.value;
    }
    // Registers the image does not name stay without a value, and an empty image is no error.
    return values;
}

// The heading must be a single line: the '#' is written once, so a second line would be read back
// as an assignment.
QByteArray formatImage(const std::array<std::uint8_t, registers::kRegisterCount> &values,
                       const registers::SendMask &ticked,
                       const QString &heading)
{
    QByteArray image = "# " + heading.toUtf8() + '\n';
    for (int row = 0; row < registers::kRegisterCount; ++row)
        if (ticked[row])
            image += "R" + QByteArray::number(row + 1) + '=' +
                     QByteArray::fromStdString(registers::toHex2(values[row])) + '\n';
    return image;
}

std::variant<registers::SendMask, QString> parseOnly(const QString &text)
{
    registers::SendMask mask{};
    const QStringList items = text.split(u',');
    for (const QString &item : items) {
        const qsizetype dash = item.indexOf(u'-');
        const auto first =
            registerNumber(dash < 0 ? QStringView(item) : QStringView(item).left(dash));
        // A single number is a range of one: "4" gives 4..4. In "1-3-5" the part after the first
        // dash is "3-5", which is no number, so the item is refused, as are "5-3" and the empty
        // item in "1,,3".
        const auto last = dash < 0 ? first : registerNumber(QStringView(item).mid(dash + 1));
        if (!first || !last || *last < *first)
            return QStringLiteral("--only %1: expected registers 1..10 as a list such as 1,3-5")
                .arg(text);
        // Overlapping items such as "1-3,2" only set the same entry again.
        for (int number = *first; number <= *last; ++number)
            mask[number - 1] = true;
    }
    return mask;
}

} // namespace send
