/*
 * Turns the parsed options into the frames to send and the reply to expect, or into the message of
 * the first error met. One set of register values is built up in layers, each overwriting the one
 * before: start values, band, PLL word or frequency, image, single assignments and last the words
 * of a sweep. The order of the steps is therefore the precedence of the options. Files are reached
 * only through the reader passed in, and nothing is sent here.
 */
#include "Plan.h"

#include "RegisterImage.h"
#include "TuningInput.h"
#include "registers/HexText.h"

#include <QRegularExpression>
#include <QStringList>

namespace send {

namespace {

// The high row fills the upper eight bits: C2 and 80 give C280.
std::uint16_t wordOf(const Registers &values)
{
    return static_cast<std::uint16_t>(values[tuning::kPllHighRow] << 8 |
                                      values[tuning::kPllLowRow]);
}

// Writes to the same two rows that wordOf reads, so the registers stay the one place where the
// word is held.
void setWord(Registers &values, std::uint16_t pll)
{
    values[tuning::kPllHighRow] = tuning::pllHigh(pll);
    values[tuning::kPllLowRow] = tuning::pllLow(pll);
}

} // namespace

std::variant<Plan, PlanError> makePlan(const Options &options, const FileReader &readFile)
{
    Plan plan;
    plan.options = options;
    Registers values = kStartRegisters;

    // The band comes first because the PLL, frequency and sweep parsers below all take it. Its
    // start word and presets are only defaults that later steps may overwrite.
    if (options.band) {
        const auto band = parseBand(*options.band);
        if (const auto *error = std::get_if<InputError>(&band))
            return PlanError{error->message};
        plan.band = std::get<tuning::Band>(band);
        setWord(values, static_cast<std::uint16_t>(tuning::bandRow(plan.band).start));
        for (const tuning::Preset &preset : tuning::presets(plan.band))
            values[preset.row] = preset.value;
    }

    if (options.pll || options.freq) {
        // With both given, the PLL word is used and the frequency is not looked at.
        const auto word = options.pll ? parsePll(plan.band, *options.pll)
                                      : parseFrequency(plan.band, *options.freq);
        if (const auto *error = std::get_if<InputError>(&word))
            return PlanError{error->message};
        setWord(values, std::get<std::uint16_t>(word));
    }

    if (options.image) {
        const auto bytes = readFile(*options.image);
        // The name is for messages only; an empty one is shown as a pair of quotes so that the
        // message does not have a gap.
        const QString name = *options.image == u"-"     ? QStringLiteral("standard input")
                             : options.image->isEmpty() ? QStringLiteral("\"\"")
                                                        : *options.image;
        if (const auto *error = std::get_if<QString>(&bytes))
            return PlanError{QStringLiteral("--image %1: %2").arg(name, *error)};
        const auto image = parseImage(std::get<QByteArray>(bytes), name);
        if (const auto *error = std::get_if<ImageError>(&image))
            return PlanError{error->message};
        const RegisterValues &given = std::get<RegisterValues>(image);
        // A row the image leaves out keeps its earlier value, while a PLL row it does give
        // replaces what --pll or --freq set.
        for (int row = 0; row < registers::kRegisterCount; ++row)
            if (given[row])
                values[row] = *given[row];
    }

    // Taken in the order given, so the last assignment to a register wins.
    for (const QString &set : options.sets) {
        const auto parsed = parseAssignment(set);
        if (const auto *error = std::get_if<QString>(&parsed))
            return PlanError{QStringLiteral("--set %1: %2").arg(set, *error)};
        const Assignment a = std::get<Assignment>(parsed);
        values[a.row] = a.value;
    }

    // Without --only, every register is ticked.
    plan.ticked.fill(true);
    if (options.only) {
        const auto mask = parseOnly(*options.only);
        if (const auto *error = std::get_if<QString>(&mask))
            return PlanError{*error};
        plan.ticked = std::get<registers::SendMask>(mask);
    }

    if (options.sweep) {
        const auto words = parseSweep(plan.band, *options.sweep);
        if (const auto *error = std::get_if<InputError>(&words))
            return PlanError{error->message};
        // Each frame gets its own copy of the values and differs from the others in the PLL rows
        // alone. The sweep's word also replaces one set by the image or --set.
        for (std::uint16_t word : std::get<std::vector<std::uint16_t>>(words)) {
            FramePlan frame{values, word};
            setWord(frame.values, word);
            plan.frames.push_back(frame);
        }
    } else {
        // The word is read back from the registers because the image or --set may have changed it:
        // C280 with its low row set to 81 is reported as C281.
        plan.frames.push_back({values, wordOf(values)});
    }

    // Only one expectation is kept: text before hex, hex before pattern. The text is stored as
    // given and normalised in matches.
    if (options.expectText) {
        plan.expect = Expectation{Expectation::Kind::Text, *options.expectText, {}, {}};
    } else if (options.expectHex) {
        const auto bytes = parseHexBytes(*options.expectHex);
        if (!bytes)
            return PlanError{QStringLiteral("--expect-hex %1: expected pairs of hex digits, such "
                                            "as 4F4B0D0A or \"4F 4B 0D 0A\"")
                                 .arg(*options.expectHex)};
        plan.expect = Expectation{Expectation::Kind::Bytes, {}, *bytes, {}};
    } else if (options.expectRegex) {
        // Checked as given, so that the error's place counts in the pattern the user wrote.
        const QRegularExpression given(*options.expectRegex);
        if (!given.isValid())
            return PlanError{QStringLiteral("--expect-regex %1: %2 at offset %3")
                                 .arg(*options.expectRegex, given.errorString())
                                 .arg(given.patternErrorOffset())};
        // The anchored form is what matches uses: the pattern OK then refuses "OK 1", and OK|ERR
        // is anchored as a whole, not branch by branch.
        plan.expect = Expectation{
            Expectation::Kind::Pattern,
            *options.expectRegex,
            {},
            QRegularExpression(QRegularExpression::anchoredPattern(*options.expectRegex))};
    }
    return plan;
}

QString tuningText(tuning::Band band, std::uint16_t pll)
{
    // A word without a frequency in the band still shows its PLL number.
    return QStringLiteral("%1 %2, PLL %3")
        .arg(bandName(band),
             frequencyReadout(band, pll).value_or(QStringLiteral("outside the band")))
        .arg(pll);
}

std::optional<QByteArray> parseHexBytes(const QString &text)
{
    QByteArray bytes;
    // Blanks at either end or in a row produce no empty groups.
    const QStringList groups =
        text.split(QRegularExpression(QStringLiteral("[ \t]+")), Qt::SkipEmptyParts);
    for (const QString &group : groups) {
        // Pairs may not straddle a blank: "4F4B 0D" gives three bytes, but "4F4 B" is refused
        // although it has four digits.
        if (group.size() % 2 != 0)
            return std::nullopt;
        for (qsizetype i = 0; i < group.size(); i += 2) {
            const auto value = registers::parseHexField(group.mid(i, 2).toStdString());
            if (!value)
                return std::nullopt;
            bytes.append(static_cast<char>(*value));
        }
    }
    // Empty or blank text is refused rather than taken as an expected reply of no bytes.
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

} // namespace send
