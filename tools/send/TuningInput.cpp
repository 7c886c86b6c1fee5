/*
 * Converts the texts of the tuning options into bands and PLL words, and words back into read-out
 * text. The band comes first, because the range checks and the frequency formula take their
 * numbers from its row in the tuning table. Frequencies are worked out in whole-number fractions,
 * so a value either hits a step exactly or is refused. Each parser returns its value or an
 * InputError that starts with the option and the text given.
 */
#include "TuningInput.h"

#include <QRegularExpression>

#include <cstdint>

namespace send {

namespace {

// parseBand pairs this array with its kNames by index, so both must keep the same order.
constexpr tuning::Band kBands[] = {tuning::Band::LW, tuning::Band::MW, tuning::Band::UKV,
                                   tuning::Band::FM};

QString rangeText(tuning::Band band)
{
    const tuning::BandRow &row = tuning::bandRow(band);
    return QStringLiteral("%1 spans %2..%3 %4")
        .arg(bandName(band), readoutNumber(band, static_cast<std::uint16_t>(row.minimum)),
             readoutNumber(band, static_cast<std::uint16_t>(row.maximum)), unitName(band));
}

QString wordRangeText(tuning::Band band)
{
    const tuning::BandRow &row = tuning::bandRow(band);
    return QStringLiteral("%1 takes PLL words %2..%3")
        .arg(bandName(band))
        .arg(row.minimum)
        .arg(row.maximum);
}

// Five digits at most, so the number fits an int, but up to 99999 it can exceed 16 bits. Callers
// check it with inBand before narrowing it.
std::optional<int> parseWordNumber(const QString &text)
{
    static const QRegularExpression kDigits(QStringLiteral("^[0-9]{1,5}$"));
    if (!kDigits.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}

// A read-out's number kept exact as a fraction: digits / 10^decimals.
struct Readout
{
    std::int64_t digits;
    std::int64_t scale;
};

// "101.70" becomes 10170/100 and "101.7" becomes 1017/10, the same value. A whole number has no
// second capture and keeps scale 1. With at most 6 + 6 digits the number stays below 10^12, which
// leaves ample room in 64 bits for the products in locate.
std::optional<Readout> readoutValue(const QString &text)
{
    static const QRegularExpression kNumber(QStringLiteral("^([0-9]{1,6})(?:\\.([0-9]{1,6}))?$"));
    const QRegularExpressionMatch match = kNumber.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString decimals = match.captured(2);
    std::int64_t scale = 1;
    for (qsizetype i = 0; i < decimals.size(); ++i)
        scale *= 10;
    return Readout{(match.captured(1) + decimals).toLongLong(), scale};
}

struct Place
{
    enum Where { OnStep, BetweenSteps, Outside };
    Where where;
    // For Outside it is 0 and carries no meaning.
    std::uint16_t word; // OnStep: its word; BetweenSteps: the word below
};

// The read-out counts in 1 kHz (kHz bands) or 10 kHz (MHz bands, two decimals); the word P gives
// the count factor * P - offset. So P = (value * units + offset) / factor, exactly.
Place locate(tuning::Band band, const Readout &value)
{
    // Both sides of the fraction are multiplied by value.scale to stay whole. Were the factor 5
    // and the offset 1070, "101.7" would give (1017 * 100 + 1070 * 10) / (5 * 10) = 112400 / 50 =
    // 2248, on a step. "101.72" would give 1124200 / 500, which is 2248 with a remainder, so
    // between 2248 and 2249.
    const tuning::BandRow &row = tuning::bandRow(band);
    const std::int64_t units = row.scale == tuning::Scale::Kilohertz ? 1 : 100;
    const std::int64_t numerator = value.digits * units + std::int64_t(row.pllOffset) * value.scale;
    const std::int64_t denominator = std::int64_t(row.pllFactor) * value.scale;
    // The limits are compared before dividing, since a value a fraction above the maximum would
    // otherwise be cut down to it and pass. It also means that a value between two steps has its
    // upper neighbour still within the band.
    if (numerator < std::int64_t(row.minimum) * denominator ||
        numerator > std::int64_t(row.maximum) * denominator)
        return {Place::Outside, 0};
    const auto below = static_cast<std::uint16_t>(numerator / denominator);
    return {numerator % denominator == 0 ? Place::OnStep : Place::BetweenSteps, below};
}

} // namespace

std::variant<tuning::Band, InputError> parseBand(const QString &text)
{
    static const char *const kNames[] = {"lw", "mw", "ukv", "fm"};
    for (int i = 0; i < 4; ++i) {
        const tuning::Band band = kBands[i];
        // The Latin names are compared without regard to case. The captions are Cyrillic in UTF-8
        // and in capitals, so the input is raised to capitals to match them: "укв" is accepted as
        // well.
        if (text.compare(QLatin1String(kNames[i]), Qt::CaseInsensitive) == 0 ||
            text.toUpper() == QString::fromUtf8(tuning::bandRow(band).caption.data(),
                                                qsizetype(tuning::bandRow(band).caption.size())))
            return band;
    }
    return InputError{
        QStringLiteral("--band %1: expected lw, mw, ukv or fm (ДВ, СВ, УКВ, ФМ)").arg(text)};
}

QString bandName(tuning::Band band)
{
    switch (band) {
    case tuning::Band::LW:
        return QStringLiteral("LW");
    case tuning::Band::MW:
        return QStringLiteral("MW");
    case tuning::Band::UKV:
        return QStringLiteral("UKV");
    case tuning::Band::FM:
        break;
    }
    return QStringLiteral("FM");
}

QString readoutNumber(tuning::Band band, std::uint16_t pll)
{
    // The read-out is the number, blanks, then the unit.
    const std::string text = tuning::frequencyText(band, pll);
    // If the text held no blank, find would return npos and substr would keep all of it.
    return QString::fromStdString(text.substr(0, text.find(' ')));
}

QString unitName(tuning::Band band)
{
    return tuning::bandRow(band).scale == tuning::Scale::Kilohertz ? QStringLiteral("kHz")
                                                                   : QStringLiteral("MHz");
}

// Takes an int so that a number too large for 16 bits is tested as it is: 67784 narrowed first
// would turn into 2248 and could pass.
bool inBand(tuning::Band band, int word)
{
    const tuning::BandRow &row = tuning::bandRow(band);
    return word >= row.minimum && word <= row.maximum;
}

std::optional<QString> frequencyReadout(tuning::Band band, std::uint16_t pll)
{
    if (!inBand(band, pll))
        return std::nullopt;
    return readoutNumber(band, pll) + u' ' + unitName(band);
}

std::variant<std::uint16_t, InputError> parsePll(tuning::Band band, const QString &text)
{
    const auto word = parseWordNumber(text);
    if (!word)
        return InputError{QStringLiteral("--pll %1: expected a decimal PLL word").arg(text)};
    if (!inBand(band, *word))
        return InputError{QStringLiteral("--pll %1: %2").arg(text, wordRangeText(band))};
    return static_cast<std::uint16_t>(*word);
}

std::variant<std::uint16_t, InputError> parseFrequency(tuning::Band band, const QString &text)
{
    const auto value = readoutValue(text);
    if (!value)
        return InputError{QStringLiteral("--freq %1: expected a frequency as the read-out shows "
                                         "it (150, 66.44, 101.70)")
                              .arg(text)};
    const Place place = locate(band, *value);
    if (place.where == Place::Outside) {
        // Another band is suggested only if the value falls exactly on one of its steps. Several
        // bands may qualify, and each adds its own hint.
        QString message = QStringLiteral("--freq %1: %2").arg(text, rangeText(band));
        // The band is chosen first: say which one the value belongs to.
        for (tuning::Band other : kBands)
            if (other != band && locate(other, *value).where == Place::OnStep)
                message += QStringLiteral(" (%1 on %2: --band %3)")
                               .arg(text, bandName(other), bandName(other).toLower());
        return InputError{message};
    }
    if (place.where == Place::BetweenSteps)
        return InputError{QStringLiteral("--freq %1: between two steps of %2: %3 and %4 %5")
                              .arg(text, bandName(band), readoutNumber(band, place.word),
                                   readoutNumber(band, static_cast<std::uint16_t>(place.word + 1)),
                                   unitName(band))};
    return place.word;
}

std::variant<std::vector<std::uint16_t>, InputError> parseSweep(tuning::Band band,
                                                                const QString &text)
{
    const QStringList parts = text.split(u':');
    std::optional<int> from, to, step;
    if (parts.size() == 3) {
        from = parseWordNumber(parts[0]);
        to = parseWordNumber(parts[1]);
        step = parseWordNumber(parts[2]);
    }
    // A wrong number of parts leaves the three values empty, so it shares this error with
    // malformed numbers. A step of 0 must stop here, or the loop below would never end.
    if (!from || !to || !step || *step == 0)
        return InputError{QStringLiteral("--sweep %1: expected FROM:TO:STEP, PLL words and a "
                                         "step of at least 1")
                              .arg(text)};
    // Checking the two ends is enough: the loop does not go past TO, so each word between them is
    // in the band too.
    for (int word : {*from, *to})
        if (!inBand(band, word))
            return InputError{QStringLiteral("--sweep %1: %2").arg(text, wordRangeText(band))};
    std::vector<std::uint16_t> words;
    const int direction = *to >= *from ? 1 : -1;
    // Multiplying by direction lets one condition serve both ways. 2248:2240:3 gives 2248, 2245
    // and 2242; at 2239 the product is -1 and the loop stops, without adding 2240. Equal ends give
    // one word. The counter is an int because a large step could wrap a 16-bit one back into the
    // range.
    for (int word = *from; direction * (*to - word) >= 0; word += direction * *step)
        words.push_back(static_cast<std::uint16_t>(word));
    return words;
}

} // namespace send
