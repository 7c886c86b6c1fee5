/*
 * Turns the arguments of the send tool into checked Options, or into a request for help or the
 * version, or into one usage error. QCommandLineParser splits the words; small parsers then
 * convert times, line settings and TLS options, and the last checks refuse options that contradict
 * each other. The first fault found ends the work, so the order of the checks decides which
 * message the user sees. The tables of words serve both ways, from text to a QSerialPort value and
 * back to the word that messages use. Nothing here opens a port.
 */
#include "CommandLine.h"

#include "serial/PortName.h"
#include "serial/Transport.h"
#include "trust/TrustStore.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <utility>

#ifndef KESTRANO_VERSION
// Must be a string literal, since versionText() joins it to another literal at compile time. The
// fallback serves a build that defines no version.
#define KESTRANO_VERSION "0"
#endif

namespace send {

namespace {

// An hour is the most any time option sensibly means, and keeps every sum of them in an int.
constexpr int kMaxTimeMs = 3'600'000;

// Reads a whole decimal number in 0..most. toInt() alone would accept blanks around the number and
// a leading plus, so " 8" and "+8" are refused separately. Text too large for an int fails in
// toInt() itself.
std::optional<int> parseCount(const QString &text, int most)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < 0 || value > most || text.trimmed() != text || text.startsWith(u'+'))
        return std::nullopt;
    return value;
}

// The words the line options take, in either case; the first word of a value is the one a
// message uses for it.
template<typename T> struct Word
{
    // Compared without regard to case when read, but handed out exactly as written here.
    const char *text;
    T value;
};
constexpr Word<QSerialPort::Parity> kParityWords[] = {
    {"none", QSerialPort::NoParity},     {"even", QSerialPort::EvenParity},
    {"odd", QSerialPort::OddParity},     {"mark", QSerialPort::MarkParity},
    {"space", QSerialPort::SpaceParity},
};
// The order matters for the way back: "1.5" stands before "1,5", so a message shows the form with
// the point although both are accepted.
constexpr Word<QSerialPort::StopBits> kStopWords[] = {
    {"1", QSerialPort::OneStop},
    {"1.5", QSerialPort::OneAndHalfStop},
    {"1,5", QSerialPort::OneAndHalfStop},
    {"2", QSerialPort::TwoStop},
};
// Two words may share a value. The first of them is the one shown: a line set with "rtscts" is
// reported as "hardware".
constexpr Word<QSerialPort::FlowControl> kFlowWords[] = {
    {"none", QSerialPort::NoFlowControl},      {"hardware", QSerialPort::HardwareControl},
    {"rtscts", QSerialPort::HardwareControl},  {"software", QSerialPort::SoftwareControl},
    {"xonxoff", QSerialPort::SoftwareControl},
};

// Finds the value of a word, which must match whole: "EVEN" is found, "ev" is not. The array is
// taken by reference so that its length is deduced, and a word added to a table needs no count
// changed.
template<typename T, std::size_t N>
std::optional<T> valueOf(const Word<T> (&words)[N], const QString &text)
{
    for (const Word<T> &word : words)
        if (text.compare(QLatin1String(word.text), Qt::CaseInsensitive) == 0)
            return word.value;
    return std::nullopt;
}

// The reverse of valueOf(): the first entry with this value gives the word.
template<typename T, std::size_t N> QString wordOf(const Word<T> (&words)[N], T value)
{
    for (const Word<T> &word : words)
        if (word.value == value)
            return QLatin1String(word.text);
    // A value that the table lacks gets the table's first word, so callers have a word to print in
    // each case.
    return QLatin1String(words[0].text);
}

// Builds messages such as "--speed 0: expected a rate in bit/s, 1..4000000". The three texts go in
// through one arg() call, so a percent sign and digit in the user's value are not taken for a
// place to fill.
UsageError badValue(const QString &option, const QString &value, const QString &expected)
{
    return {QStringLiteral("--%1 %2: %3").arg(option, value, expected)};
}

// Changes only the settings whose options were given; the others keep the values the caller put in
// line. On an error the settings read before it are already stored, so the caller must drop the
// result, as parseCommandLine() does.
std::optional<UsageError> parseLine(const QCommandLineParser &parser, serial::PortSettings &line)
{
    if (parser.isSet(QStringLiteral("speed"))) {
        const QString text = parser.value(QStringLiteral("speed"));
        const auto rate = parseCount(text, 4'000'000);
        // parseCount() lets zero through because time and count limits start there, but a rate of
        // zero is no rate.
        if (!rate || *rate == 0)
            return badValue(QStringLiteral("speed"), text,
                            QStringLiteral("expected a rate in bit/s, 1..4000000"));
        line.baudRate = *rate;
    }
    if (parser.isSet(QStringLiteral("data"))) {
        const QString text = parser.value(QStringLiteral("data"));
        const auto bits = parseCount(text, 8);
        // parseCount() has only checked the upper end, so the lower one is checked here. The cast
        // below relies on it: the DataBits values for 5 to 8 bits are those numbers themselves.
        if (!bits || *bits < 5)
            return badValue(QStringLiteral("data"), text, QStringLiteral("expected 5, 6, 7 or 8"));
        line.dataBits = static_cast<QSerialPort::DataBits>(*bits);
    }
    if (parser.isSet(QStringLiteral("parity"))) {
        const QString text = parser.value(QStringLiteral("parity"));
        const auto parity = valueOf(kParityWords, text);
        if (!parity)
            return badValue(QStringLiteral("parity"), text,
                            QStringLiteral("expected none, even, odd, mark or space"));
        line.parity = *parity;
    }
    if (parser.isSet(QStringLiteral("stop"))) {
        const QString text = parser.value(QStringLiteral("stop"));
        const auto bits = valueOf(kStopWords, text);
        // A known word can still be refused, since 1.5 stop bits is not available everywhere. The
        // message offers 1.5 only where it would be accepted.
        if (!bits || !serial::stopBitsAvailable(*bits))
            return badValue(QStringLiteral("stop"), text,
                            serial::stopBitsAvailable(QSerialPort::OneAndHalfStop)
                                ? QStringLiteral("expected 1, 1.5 or 2")
                                : QStringLiteral("expected 1 or 2"));
        line.stopBits = *bits;
    }
    if (parser.isSet(QStringLiteral("flow"))) {
        const QString text = parser.value(QStringLiteral("flow"));
        const auto flow = valueOf(kFlowWords, text);
        if (!flow)
            return badValue(QStringLiteral("flow"), text,
                            QStringLiteral("expected none, hardware (RTS/CTS) or software "
                                           "(XON/XOFF)"));
        line.flowControl = *flow;
    }
    return std::nullopt;
}

} // namespace

// Converts a time to whole milliseconds, or gives nullopt for bad syntax, a part of a millisecond
// left over, or more than mostMs. unitMs is the length of the unit a bare number counts in: "2" is
// 2 ms with unitMs 1 and 2000 ms with unitMs 1000.
std::optional<int> parseTime(const QString &text, int unitMs, int mostMs)
{
    // At most seven digits before the point and three after it keep the integer products below far
    // inside a qint64. Signs and blanks do not match, and a point needs digits on both sides.
    static const QRegularExpression kTime(
        QStringLiteral("^([0-9]{1,7})(?:\\.([0-9]{1,3}))?(ms|s)?$"));
    const QRegularExpressionMatch match = kTime.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString unit = match.captured(3);
    // Milliseconds in one unit: the caller's when none is written, 1000 for "s" and 1 for "ms".
    const qint64 perUnit = unit.isEmpty() ? unitMs : unit == u"s" ? 1000 : 1;
    // In thousandths of the unit, so that a fraction stays exact.
    const qint64 thousandths =
        match.captured(1).toLongLong() * 1000 + match.captured(2).leftJustified(3, u'0').toInt();
    // The fraction was padded on the right to three digits, so "1.5s" is 1500 thousandths, times
    // 1000, over 1000: 1500 ms. "1.5ms" gives 1500 times 1, which leaves a remainder of 500 and is
    // refused instead of rounded. "1.5" with a bare unit of seconds passes like "1.5s".
    if (thousandths * perUnit % 1000 != 0 || thousandths * perUnit / 1000 > mostMs)
        return std::nullopt;
    return int(thousandths * perUnit / 1000);
}

// The options of a port over TLS, which only such a port takes.
std::optional<UsageError> parseTls(const QCommandLineParser &parser, Options &options)
{
    // Needs options.ports to be filled in already, because the last check looks for a TLS port
    // among them.
    serial::TlsOptions &tls = options.tls;
    tls.caFile = parser.value(QStringLiteral("ca"));
    tls.certFile = parser.value(QStringLiteral("cert"));
    tls.keyFile = parser.value(QStringLiteral("key"));
    tls.trustNew = parser.isSet(QStringLiteral("trust-new"));
    // Asks whether the options were given, not whether their values hold text, so that it does not
    // depend on what the values are.
    const bool given = parser.isSet(QStringLiteral("fingerprint")) ||
                       parser.isSet(QStringLiteral("ca")) || parser.isSet(QStringLiteral("cert")) ||
                       parser.isSet(QStringLiteral("key")) || tls.trustNew;
    if (parser.isSet(QStringLiteral("fingerprint"))) {
        const QString text = parser.value(QStringLiteral("fingerprint"));
        // The parsed fingerprint's own text is stored, not what the user typed, so the rest of the
        // program sees the form that text() writes.
        const std::optional<trust::Fingerprint> fingerprint = trust::Fingerprint::parse(text);
        if (!fingerprint)
            return badValue(QStringLiteral("fingerprint"), text,
                            QStringLiteral("expected the certificate's SHA-256 as openssl x509 "
                                           "-fingerprint -sha256 prints it: 64 hex digits, in "
                                           "pairs with colons between or bare"));
        tls.fingerprint = fingerprint->text();
        // An exact certificate and the acceptance of an unknown one are different answers to the
        // same question. A malformed fingerprint is reported before this conflict.
        if (tls.trustNew)
            return UsageError{QStringLiteral("--fingerprint and --trust-new: give one")};
    }
    // Catches "--cert=" with nothing after it. This has to come before the pair check, which goes
    // by empty values: an empty --cert and an empty --key together would pass there as if neither
    // had been given.
    for (const char *name : {"ca", "cert", "key"}) {
        if (parser.isSet(QLatin1String(name)) && parser.value(QLatin1String(name)).isEmpty())
            return badValue(QLatin1String(name), QString(), QStringLiteral("expected a file"));
    }
    // True when exactly one of the two is there.
    if (tls.certFile.isEmpty() != tls.keyFile.isEmpty())
        return UsageError{QStringLiteral("--cert and --key go together: give both")};
    if (given) {
        // One port over TLS is enough, so a run may mix it with plain ports and still take these
        // options.
        const bool anyTls =
            std::any_of(options.ports.begin(), options.ports.end(), [](const QString &port) {
                const std::optional<serial::RemoteName> remote = serial::parseRemoteName(port);
                return remote && remote->tls;
            });
        // Without a port there is nothing to compare with, so this is skipped; parseCommandLine()
        // then decides whether a port may be left out.
        if (!options.ports.isEmpty() && !anyTls)
            return UsageError{QStringLiteral("--fingerprint, --ca, --cert, --key and --trust-new "
                                             "are for a port over TLS (rfc2217+tls:// or "
                                             "socket+tls://)")};
    }
    // Set even when no TLS option was given, since a TLS port can be named without one and its
    // server is then looked up among the known ones.
    tls.knownServers = trust::KnownServers::defaultPath();
    return std::nullopt;
}

// Registers the options, parses the words, copies the values and then checks how they fit
// together. The result holds exactly one outcome: Options, UsageError, ShowHelp or ShowVersion. A
// new option needs an entry here and one in usageText(), which is written by hand.
CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    // Makes "-speed" mean the same as "--speed". The price is that joined short flags are not
    // split: "-hq" is looked up as one long name.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // A value name is what makes QCommandLineParser expect a value after the option. The
    // description stays empty because the parser's own help text is not used.
    auto valued = [&parser](const char *name, const char *valueName) {
        parser.addOption(
            QCommandLineOption(QLatin1String(name), QString(), QLatin1String(valueName)));
    };
    // An option without a value name takes no value. All the names in the list are one option, so
    // asking for "quiet" also finds "-q".
    auto flag = [&parser](QStringList names) {
        parser.addOption(QCommandLineOption(names));
    };
    flag({QStringLiteral("h"), QStringLiteral("help")});
    flag({QStringLiteral("version")});
    valued("band", "BAND");
    valued("pll", "WORD");
    valued("freq", "VALUE");
    valued("image", "FILE");
    valued("set", "Rn=HH");
    valued("only", "LIST");
    valued("save-image", "FILE");
    valued("sweep", "FROM:TO:STEP");
    valued("interval", "TIME");
    flag({QStringLiteral("check")});
    flag({QStringLiteral("hex")});
    flag({QStringLiteral("q"), QStringLiteral("quiet")});
    flag({QStringLiteral("json")});
    flag({QStringLiteral("timestamps")});
    valued("log", "FILE");
    valued("timeout", "TIME");
    valued("delay", "TIME");
    valued("expect", "TEXT");
    valued("expect-hex", "HEX");
    valued("expect-regex", "PATTERN");
    // -b and --baudrate, as other serial tools name it.
    parser.addOption(QCommandLineOption(
        {QStringLiteral("speed"), QStringLiteral("b"), QStringLiteral("baudrate")}, QString(),
        QStringLiteral("BPS")));
    valued("data", "BITS");
    valued("parity", "PARITY");
    valued("stop", "BITS");
    valued("flow", "FLOW");
    valued("wait-port", "TIME");
    valued("reconnect", "TIME");
    valued("fingerprint", "FP");
    valued("ca", "FILE");
    valued("cert", "FILE");
    valued("key", "FILE");
    flag({QStringLiteral("trust-new")});

    // QCommandLineParser takes the first argument as the program's name. A speed attached to -b
    // ("-b9600", as other serial tools take it) is split off: a single dash starts a long option
    // here, and no long option starts with "b" and a digit.
    QStringList words{QStringLiteral("kestrano-send")};
    // From "--" on, words are positional and are passed on unchanged, even one that looks like
    // "-b9600".
    bool optionsEnded = false;
    for (const QString &argument : arguments) {
        optionsEnded = optionsEnded || argument == u"--";
        // "-b9600" becomes "-b" and "9600". A lone "-b" is too short to split, and "-baudrate" has
        // a letter in third place, so both stay whole.
        if (!optionsEnded && argument.size() > 2 && argument.startsWith(u"-b") &&
            argument.at(2).isDigit())
            words << argument.left(2) << argument.mid(2);
        else
            words << argument;
    }
    // parse() reports failure through its result, where process() would print a message and exit;
    // output and exit status stay with the caller.
    if (!parser.parse(words))
        return UsageError{parser.errorText()};
    // Answered before the values are looked at, so "--help" works beside a bad value or a missing
    // port. An unknown option has already failed in the parse above. With both flags given, help
    // wins over version.
    if (parser.isSet(QStringLiteral("help")))
        return ShowHelp{};
    if (parser.isSet(QStringLiteral("version")))
        return ShowVersion{};

    Options options;
    // Keeps an option that was not given (nullopt) apart from one given with empty text. When an
    // option is repeated, value() returns the last one.
    auto optional = [&parser](const char *name) -> std::optional<QString> {
        if (!parser.isSet(QLatin1String(name)))
            return std::nullopt;
        return parser.value(QLatin1String(name));
    };
    options.band = optional("band");
    options.pll = optional("pll");
    options.freq = optional("freq");
    options.image = optional("image");
    // Unlike the single-valued options, each --set is kept, in the order given.
    options.sets = parser.values(QStringLiteral("set"));
    options.only = optional("only");
    options.saveImage = optional("save-image");
    options.sweep = optional("sweep");
    options.check = parser.isSet(QStringLiteral("check"));
    options.hex = parser.isSet(QStringLiteral("hex"));
    options.quiet = parser.isSet(QStringLiteral("quiet"));
    options.json = parser.isSet(QStringLiteral("json"));
    options.timestamps = parser.isSet(QStringLiteral("timestamps"));
    options.log = optional("log");
    options.expectText = optional("expect");
    options.expectHex = optional("expect-hex");
    options.expectRegex = optional("expect-regex");

    // One row per time option: where its value goes and what a bare number means. Rows whose
    // option is absent leave their target untouched, so the defaults in Options stand.
    struct Time
    {
        const char *name;
        int *target;
        int unitMs; // of a bare number
    };
    // parseTime() returns no negative number, so -1 can mark an option as not given.
    int waitPort = -1;
    int reconnect = -1;
    // The first three count a bare number in milliseconds, the port waits in seconds: "--delay 2"
    // is 2 ms, "--wait-port 2" is 2000 ms.
    const Time times[] = {
        {"timeout", &options.timeoutMs, 1},   {"delay", &options.delayMs, 1},
        {"interval", &options.intervalMs, 1}, {"wait-port", &waitPort, 1000},
        {"reconnect", &reconnect, 1000},
    };
    for (const Time &time : times) {
        if (!parser.isSet(QLatin1String(time.name)))
            continue;
        const QString text = parser.value(QLatin1String(time.name));
        const auto value = parseTime(text, time.unitMs, kMaxTimeMs);
        // The limit in the message is worked out from kMaxTimeMs, 3600 s, and the unit it names is
        // the one this option's bare numbers use.
        if (!value)
            return badValue(QLatin1String(time.name), text,
                            QStringLiteral("expected a time of 0..%1 s such as 500ms or 2s (a "
                                           "bare number counts %2), in whole milliseconds")
                                .arg(kMaxTimeMs / 1000)
                                .arg(time.unitMs == 1 ? QStringLiteral("milliseconds")
                                                      : QStringLiteral("seconds")));
        *time.target = *value;
    }
    // Zero is a time that was given, so "--wait-port 0" is stored too; only the -1 mark is passed
    // over.
    if (waitPort >= 0)
        options.waitPortMs = waitPort;
    if (reconnect >= 0)
        options.reconnectMs = reconnect;
    if (const auto error = parseLine(parser, options.line))
        return *error;

    // From here on the options are checked against each other; each value that is converted above
    // has been found well formed by now.
    if (options.pll && options.freq)
        return UsageError{QStringLiteral("--pll and --freq both set the PLL word: give one")};
    if (options.sweep && (options.pll || options.freq))
        return UsageError{QStringLiteral("--sweep sets the PLL word of every frame: give no "
                                         "--pll or --freq with it")};
    // Each has_value() counts as 0 or 1, so one sum covers all the pairs as well as the case of
    // all three.
    const int expectations = int(options.expectText.has_value()) +
                             int(options.expectHex.has_value()) +
                             int(options.expectRegex.has_value());
    if (expectations > 1)
        return UsageError{QStringLiteral("--expect, --expect-hex and --expect-regex: give one")};
    // Only zero switches the wait off. An expectation would then have no reply to be compared
    // with.
    if (expectations > 0 && options.timeoutMs == 0)
        return UsageError{QStringLiteral("--expect needs a reply: --timeout 0 waits for none")};
    if (options.quiet && options.json)
        return UsageError{QStringLiteral("--quiet and --json: give one")};
    if (options.timestamps && options.json)
        return UsageError{QStringLiteral("--timestamps and --json: give one (every JSON object "
                                         "carries sent_at and reply_at)")};
    // The value is shown as a pair of quotes, since an empty one would leave a gap in the message.
    if (options.log && options.log->isEmpty())
        return badValue(QStringLiteral("log"), QStringLiteral("\"\""),
                        QStringLiteral("expected a file's name"));
    if (options.sweep && options.saveImage)
        return UsageError{QStringLiteral("--save-image keeps one frame's values, a sweep sends "
                                         "many: give one")};
    // An empty name names no port, as an unset variable in a script gives.
    options.ports = parser.positionalArguments();
    // QString() compares equal to null and empty strings alike. They go before the search for
    // duplicates, so two unset variables are not reported as one port given twice; a list that
    // ends up empty is dealt with by the last check.
    options.ports.removeAll(QString());
    // One device under two names (ttyUSB0 and /dev/serial/by-id/...) is given twice too.
    QStringList devices;
    // devices gains one entry for each port that passes, in the same order, so an index into it is
    // also an index into options.ports. The messages below depend on that.
    for (const QString &port : std::as_const(options.ports)) {
        QString device = port;
        // Only a local port has a path to resolve; a remote name is compared as it was typed.
        if (!serial::isRemoteName(serial::bareName(port))) {
            device = serial::systemLocation(port);
            // canonicalFilePath() follows symbolic links, and is empty when the file does not
            // exist, as for an adapter that --wait-port is to wait for. The system location is
            // then compared as it is.
            if (const QString real = QFileInfo(device).canonicalFilePath(); !real.isEmpty())
                device = real;
        }
        if (const qsizetype first = devices.indexOf(device); first >= 0)
            return UsageError{
                // The same name typed twice needs no explanation. Two different names do, so the
                // second message gives both and the device they lead to.
                options.ports[first] == port
                    ? QStringLiteral("PORT %1 is given twice: each port gets the frames once")
                          .arg(port)
                    : QStringLiteral("PORT %1 and PORT %2 are one device (%3): each port gets the "
                                     "frames once")
                          .arg(options.ports[first], port, device)};
        devices << device;
    }
    // Comes after the ports are known, because the TLS options are refused when none of the named
    // ports is over TLS.
    if (const auto error = parseTls(parser, options))
        return *error;
    // Checked last, so that a more particular fault is named first. --check and --save-image have
    // work to do without a device.
    if (options.ports.isEmpty() && !options.check && !options.saveImage)
        return UsageError{QStringLiteral("no PORT given (try --help)")};
    return options;
}

// This and its two overloads give a setting back as a word its option accepts, so what is printed
// can be typed again.
QString optionWord(QSerialPort::Parity parity)
{
    return wordOf(kParityWords, parity);
}

// OneAndHalfStop comes back as "1.5", whichever of its two spellings was given.
QString optionWord(QSerialPort::StopBits bits)
{
    return wordOf(kStopWords, bits);
}

// Hardware control comes back as "hardware" and software control as "software", not as their
// aliases.
QString optionWord(QSerialPort::FlowControl flow)
{
    return wordOf(kFlowWords, flow);
}

QString versionText()
{
    // The preprocessor's version literal is joined to the name before the string is made; with the
    // fallback the text is "kestrano-send 0".
    return QStringLiteral("kestrano-send " KESTRANO_VERSION);
}

QString usageText()
{
    // A raw string, so line breaks and the backslashes of the escapes it describes are printed as
    // they stand. A closing parenthesis directly followed by a double quote would end it early.
    // Defaults, limits and option names are plain text here and do not follow the code: a change
    // to one of them above has to be made here as well.
    return QStringLiteral(R"(Usage: kestrano-send [OPTIONS] PORT...
Send the tuner's register frame to the device on PORT as Kestrano's "Отправить"
(send) button does, and print the frame and the device's reply.

Given several PORTs, the same frame or sweep goes to each at once, each port on
its own: none waits for another, and one that fails, is held or is lost ends
its own run only. Each output line, error line and JSON object then names its
port ("ttyUSB1: OK 10", "port"); with one PORT nothing does.

PORT is named as in Kestrano's port box: ttyUSB0 (meaning /dev/ttyUSB0), a path
(/dev/serial/by-id/...) or a symbolic link; a port across the network as
rfc2217://HOST:PORT (Telnet with the com port option, as ser2net serves it) or
socket://HOST:PORT (raw TCP: the line settings stay as the server has them),
and either over TLS as rfc2217+tls://HOST:PORT or socket+tls://HOST:PORT.

The registers start as Kestrano starts (FM, PLL 2248, R1..R10 = C2 80 08 C8 40
6F 40 4B A2 80, all ten sent), then change in this order:
  --band BAND          lw, mw, ukv or fm (or ДВ, СВ, УКВ, ФМ): that band's
                       presets and start word, as its band button loads them
  --pll WORD           the PLL word (R3:R4), within the band's range
  --freq VALUE         the word for the frequency as the read-out shows it:
                       150 (kHz), 66.44 or 101.70 (MHz); a value outside the
                       band or between two steps is refused
  --image FILE         registers from an image file (- for standard input) of
                       at most 64 KiB
  --set Rn=HH          one register, hex as Kestrano's fields take it; may be
                       given more than once
  --only LIST          send only these registers, e.g. 1,3-5 (default 1-10)

A register image is a text file with one Rn=HH a line (any of R1..R10), blank
lines and # comments. The whole file is checked before anything is sent.
  --save-image FILE    write the registers a frame would carry as an image
                       (- for standard output); PORT may then be left out.
                       FILE is replaced whole, or made; a link is written
                       through to its file; anything else there is refused
  --check              open nothing: print the frame and the registers

Sending and the reply:
  --timeout TIME       wait this long for a reply after the frame has left
                       (default 1000 ms; 0: do not wait)
  --delay TIME         read the reply this long after its first byte (default
                       100 ms, Kestrano's read delay)
  --expect TEXT        the reply expected, as text (a CR LF at its end aside)
  --expect-hex HEX     the reply expected, as hex bytes (4F4B or "4F 4B")
  --expect-regex PATTERN
                       a pattern the whole reply text must match, in the
                       syntax of Qt's QRegularExpression (Perl's): "OK [0-9]+"
  --sweep FROM:TO:STEP one frame per PLL word from FROM to TO, both included
                       (TO when a step lands on it); Ctrl+C stops the sweep
                       after the current frame (see Exit status)
  --interval TIME      pause after each frame's reply in a sweep (default 0)

A TIME is a number with its unit, 500ms or 2s (or 1.5s); a bare number counts
milliseconds, or seconds for --wait-port.

The line (default 9600 8N1, no flow control):
  --speed BPS  --data 5|6|7|8  --parity none|even|odd|mark|space
  --stop 1|2   --flow none|hardware|software
  -b, --baudrate BPS   the same as --speed
  --wait-port TIME     wait this long for PORT to appear (an adapter plugged
                       in later); a bare number counts seconds. A port that is
                       there but that this user may not open fails at once,
                       naming the group to join (dialout on Debian)
  --reconnect TIME     a PORT lost while open (unplugged, switched off) is
                       waited for this long, as --wait-port waits, and the run
                       goes on once it is back, with the frame whose fate the
                       loss left unknown sent again (said on standard error
                       and in the log); a bare number counts seconds. Without
                       it a lost port ends its run with exit status 2

A port over TLS trusts the server's certificate when --ca's CA vouches for it
(its name checked against HOST), or it is --fingerprint's, or else the one a
line of $XDG_CONFIG_HOME/kestrano/known-servers (~/.config/...) records for
HOST:PORT. An unknown server is exit status 2 with its fingerprint and the
line to add; a certificate other than the one expected is exit status 2.
  --fingerprint FP     the server certificate's SHA-256, as openssl x509
                       -fingerprint -sha256 prints it, with or without colons
  --ca FILE            PEM certificates of CAs that vouch for servers
  --trust-new          an unknown server's line is added to known-servers
  --cert FILE          a client certificate (PEM), for a server that asks
  --key FILE           its private key (PEM, unencrypted), readable by its
                       owner alone: otherwise refused (exit status 1)

Output: the frame in hex, then the reply (as text, or with --hex as hex
bytes), one line each; errors go to standard error, one line each, with any
control character in them escaped (\r, \x1b).
  --hex                print replies as hex bytes
  -q, --quiet          print only the replies
  --json               one JSON object per frame, one a line (JSON Lines):
                       frame, reply, timings, and sent_at and reply_at, the
                       moments in UTC (ISO 8601 to the millisecond; null for
                       what did not happen)
  --timestamps         start each output line with the local time, ISO 8601
                       to the millisecond: 2026-12-31T22:05:01.123
  --log FILE           append one JSON line per event to FILE: the run's start
                       (version, ports, line, command line), each frame sent,
                       each reply, each fault, a port lost and back, each
                       port's end and the run's end with its exit status. Each
                       line is written whole in one write and reaches the disk
                       at once; FILE is never truncated, and runs appending to
                       one file interleave whole lines only. A FILE that
                       cannot be opened for appending is exit status 1
  -h, --help           show this help
  --version            show the version

Exit status:
  0  sent (and every reply as expected)
  1  bad usage or bad input: nothing was sent
  2  the port could not be opened, or was lost
  3  the line did not take a frame within the write time-out
  4  no reply within --timeout
  5  a reply differed from --expect or --expect-hex, or did not match
     --expect-regex
  128+N  stopped by signal N, whatever became of the frames before: 130 Ctrl+C
       (SIGINT), 143 SIGTERM, 129 SIGHUP, and 141 once the reader of standard
       output has gone (SIGPIPE: a pipe into "head -1"), quietly. A frame being
       written goes out whole first; a wait for the port, for a reply or for the
       next frame of a sweep ends at once
With several PORTs, the worst status of all: a signal's 128+N above all (it
stops every port), then 1, 2, 3, 4, 5 in that order; 0 only when every port's
run ended with 0.
)");
}

} // namespace send
