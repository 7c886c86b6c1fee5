/*
 * Turns frames, replies and errors into the lines the program prints, as plain text or as JSON.
 * The functions keep no state and build on the same few line helpers. The printed form of a reply
 * is also what a text or pattern expectation is compared with, so a change to replyLine changes
 * which replies match. In the JSON objects a missing value is written as null and its key stays.
 */
#include "Output.h"

#include "Logbook.h"
#include "TuningInput.h"
#include "receivelog/LogLine.h"
#include "registers/HexText.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace send {

namespace {

// Takes off one blank at most, the one that ends a hex line.
QString withoutTrailingBlank(QString line)
{
    if (line.endsWith(u' '))
        line.chop(1);
    return line;
}

// Takes off a single break: a text ending in two keeps the first.
QString withoutFinalBreak(QString text)
{
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

// A measured 0 stays 0; null means that nothing was measured.
QJsonValue optionalMs(const std::optional<double> &ms)
{
    return ms ? QJsonValue(*ms) : QJsonValue(QJsonValue::Null);
}

// "pll", "frequency" (null outside the band) and "in_band".
void addTuning(QJsonObject &object, tuning::Band band, std::uint16_t pll)
{
    // One readout decides both keys, so "in_band" is false exactly when "frequency" is null.
    const auto frequency = frequencyReadout(band, pll);
    object[u"pll"] = pll;
    object[u"frequency"] = frequency ? QJsonValue(*frequency) : QJsonValue(QJsonValue::Null);
    object[u"in_band"] = frequency.has_value();
}

QJsonValue moment(const QDateTime &at)
{
    return at.isValid() ? QJsonValue(utcText(at)) : QJsonValue(QJsonValue::Null);
}

} // namespace

QString frameLine(const std::vector<std::uint8_t> &bytes)
{
    // The view borrows the vector's bytes for the length of the call.
    return withoutTrailingBlank(receivelog::hexLine(
        QByteArrayView(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()))));
}

QString replyLine(const QByteArray &reply, bool hex)
{
    return hex ? withoutTrailingBlank(receivelog::hexLine(reply))
               : withoutFinalBreak(receivelog::textLine(reply));
}

bool matches(const Expectation &expected, const QByteArray &reply)
{
    if (expected.kind == Expectation::Kind::Bytes)
        return reply == expected.bytes;
    // makePlan has already anchored the pattern, so a plain match here covers the whole text.
    if (expected.kind == Expectation::Kind::Pattern)
        return expected.pattern.match(replyLine(reply, false)).hasMatch();
    // The expected text is brought to the form of a printed reply: "OK\r\n" becomes "OK\n" and
    // then "OK", so both spellings ask for the same reply.
    QString text = expected.text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return replyLine(reply, false) == withoutFinalBreak(text);
}

QString registersLine(const Registers &values, const registers::SendMask &ticked)
{
    QStringList parts;
    // Rows count from 0 and register names from 1: row 0 holding C2 prints as R1=C2.
    for (int row = 0; row < registers::kRegisterCount; ++row)
        if (ticked[row])
            parts << QStringLiteral("R%1=%2").arg(row + 1).arg(
                QString::fromStdString(registers::toHex2(values[row])));
    return parts.join(u' ');
}

QJsonObject frameJson(const FrameReport &report)
{
    QJsonObject object;
    addTuning(object, report.band, report.pll);
    object[u"frame"] = frameLine(report.frame);
    object[u"reply"] =
        report.reply ? QJsonValue(replyLine(*report.reply, true)) : QJsonValue(QJsonValue::Null);
    // Unlike replyLine, this keeps a line break at the end of the text.
    object[u"text"] = report.reply ? QJsonValue(receivelog::textLine(*report.reply))
                                   : QJsonValue(QJsonValue::Null);
    object[u"matched"] =
        report.matched ? QJsonValue(*report.matched) : QJsonValue(QJsonValue::Null);
    object[u"write_ms"] = report.writeMs;
    object[u"first_byte_ms"] = optionalMs(report.firstByteMs);
    object[u"reply_ms"] = optionalMs(report.replyMs);
    object[u"sent_at"] = moment(report.sentAt);
    object[u"reply_at"] = moment(report.replyAt);
    return object;
}

// Takes only the tuning, the frame and the two moments from the report; the moments come out null
// as long as the report's are left unset.
QJsonObject
checkJson(const FrameReport &report, const Registers &values, const registers::SendMask &ticked)
{
    QJsonObject object;
    addTuning(object, report.band, report.pll);
    object[u"frame"] = frameLine(report.frame);
    QJsonObject registerValues;
    // An unticked register gets no key at all, rather than null.
    for (int row = 0; row < registers::kRegisterCount; ++row)
        if (ticked[row])
            registerValues[QStringLiteral("R%1").arg(row + 1)] =
                QString::fromStdString(registers::toHex2(values[row]));
    object[u"registers"] = registerValues;
    object[u"sent_at"] = moment(report.sentAt);
    object[u"reply_at"] = moment(report.replyAt);
    return object;
}

QJsonObject lateReplyJson(const QByteArray &reply, const QDateTime &at)
{
    QJsonObject object;
    // frameJson writes a string here, so a null frame marks a late reply.
    object[u"frame"] = QJsonValue(QJsonValue::Null);
    object[u"reply"] = replyLine(reply, true);
    object[u"text"] = receivelog::textLine(reply);
    object[u"sent_at"] = QJsonValue(QJsonValue::Null);
    object[u"reply_at"] = moment(at);
    return object;
}

QByteArray jsonLine(const QJsonObject &object)
{
    // The compact form escapes breaks inside strings, so the one added here is the only one and
    // each object stays on its line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray errorLine(const QString &message)
{
    QString line = QStringLiteral("kestrano-send: ");
    for (const QChar c : message) {
        // The test is on UTF-16 units before encoding, so the C1 range cannot hit the bytes of
        // other characters. 0x1B becomes \x1b and 0x07, padded to two digits, \x07.
        const char16_t u = c.unicode();
        if (u == u'\r')
            line += u"\\r";
        else if (u == u'\n')
            line += u"\\n";
        else if (u == u'\t')
            line += u"\\t";
        else if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) // C0, DEL and C1
            line += QStringLiteral("\\x%1").arg(int(u), 2, 16, QChar(u'0'));
        else
            line += c;
    }
    return line.toUtf8() + '\n';
}

} // namespace send
