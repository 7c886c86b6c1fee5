#pragma once

#include "Plan.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace send {

// A frame on the line in the log's hex form: "0A C2 80" (the log's trailing blank left off, so
// that a line of output compares as written).
QString frameLine(const std::vector<std::uint8_t> &bytes);

// A reply as the log shows it: its text line, or with hex its hex line without the trailing
// blank. A CR LF that ends the reply ends the output line instead, so the reply stands on one.
QString replyLine(const QByteArray &reply, bool hex);

// Whether the reply is the one expected: the bytes for --expect-hex; for --expect its text as
// printed, against the text given with a CR LF pair in it read as the log's line break and one
// at its end left off; for --expect-regex its text as printed, matched whole by the pattern.
bool matches(const Expectation &expected, const QByteArray &reply);

// --check: the registers a frame carries, "R1=C2 R2=80 ..." (the unticked ones left out).
QString registersLine(const Registers &values, const registers::SendMask &ticked);

// What became of one frame.
struct FrameReport
{
    std::vector<std::uint8_t> frame;
    tuning::Band band;
    std::uint16_t pll;
    std::optional<QByteArray> reply;
    std::optional<bool> matched;       // only when a reply was expected and came
    double writeMs = 0;                // from the write to the frame having left the driver
    std::optional<double> firstByteMs; // from the frame having left to the reply's first byte
    std::optional<double> replyMs;     // from the frame having left to the reply read
    QDateTime sentAt{};                // the write; invalid when nothing was sent
    QDateTime replyAt{};               // the reply read; invalid without a reply
};

// One object per frame: "pll", "frequency" (null for a word outside the band) and "in_band",
// "frame", "reply" and "text" (null without a reply), "matched" (null unless compared),
// "write_ms", "first_byte_ms", "reply_ms", and "sent_at" and "reply_at" (ISO 8601 in UTC to the
// millisecond, null for what did not happen).
QJsonObject frameJson(const FrameReport &report);
// --check --json: the frame and its registers, nothing sent ("sent_at" and "reply_at" null).
QJsonObject
checkJson(const FrameReport &report, const Registers &values, const registers::SendMask &ticked);

// A reply that came after its frame's had been read: "frame" and "sent_at" null, "reply", "text"
// and "reply_at".
QJsonObject lateReplyJson(const QByteArray &reply, const QDateTime &at);

QByteArray jsonLine(const QJsonObject &object);

// A failure's line for standard error: the program's name, the message and a line break, every
// control character in the message written as an escape ("\r", "\n", "\t", "\x1b"), so that
// text taken from the input (an argument, a line of an image) cannot break the line or reach the
// terminal as a control sequence.
QByteArray errorLine(const QString &message);

} // namespace send
