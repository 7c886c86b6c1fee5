#pragma once

#include "serial/PortSettings.h"
#include "serial/Transport.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace send {

// The options as given, checked for form only; what they mean for the registers is worked out by
// makePlan (Plan.h), which needs the band before it can read a frequency.
struct Options
{
    // As the window's port box takes them: a bare name, a path, a link. Each gets the same
    // frames, on its own.
    QStringList ports;
    std::optional<QString> band;
    std::optional<QString> pll;
    std::optional<QString> freq;
    std::optional<QString> image; // "-": standard input
    QStringList sets;             // "R7=4B", in the order given
    std::optional<QString> only;
    std::optional<QString> saveImage; // "-": standard output
    std::optional<QString> sweep;
    bool check = false;
    bool hex = false;
    bool quiet = false;
    bool json = false;
    bool timestamps = false;    // each output line starts with the local time
    std::optional<QString> log; // the record file, appended to
    int timeoutMs = 1000;
    int delayMs = 100;
    int intervalMs = 0;
    std::optional<QString> expectText;
    std::optional<QString> expectHex;
    std::optional<QString> expectRegex;
    serial::PortSettings line;
    std::optional<int> waitPortMs;
    std::optional<int> reconnectMs; // how long a port lost while open is waited for
    // A port over TLS: --fingerprint, --ca, --cert, --key, --trust-new; the known-servers file
    // is the user's (trust::KnownServers::defaultPath).
    serial::TlsOptions tls;
};

struct ShowHelp
{
};
struct ShowVersion
{
};
struct UsageError
{
    QString message; // one line, without the program's name
};

using CommandLine = std::variant<Options, ShowHelp, ShowVersion, UsageError>;

// The arguments after the program's name.
CommandLine parseCommandLine(const QStringList &arguments);

// A time option's value in milliseconds: a number with its unit ("500ms", "2s", "1.5s") or a bare
// number in the option's own unit (unitMs: 1 or 1000). Nothing for anything else, for a value
// that is no whole number of milliseconds, or for one above mostMs.
std::optional<int> parseTime(const QString &text, int unitMs, int mostMs);

// A line setting in the words of its option: "even" (--parity), "1.5" (--stop), "hardware"
// (--flow).
QString optionWord(QSerialPort::Parity parity);
QString optionWord(QSerialPort::StopBits bits);
QString optionWord(QSerialPort::FlowControl flow);

QString usageText();
QString versionText();

} // namespace send
