/*
 * Turns a LinkFailure into English text for an error line. portMessage picks the wording by the
 * failure's kind and fills it from the fields that belong to that kind, such as the address, a
 * file or a fingerprint. It leans on settingText for a single line setting and on systemText for
 * an errno value. No state is kept between calls, so the text depends on the failure passed in
 * and, for system errors, on the C library. The caller puts the text in its own line:
 * malformedPort, for one, sets "PORT name: " before it.
 */
#include "PortMessages.h"

#include "CommandLine.h"

#include "trust/TrustStore.h"

#include <cstring>

namespace send {

namespace {

using serial::LinkFailure;

// Words one setting with its value taken from the given settings. The parameter is called asked,
// but portMessage passes failure.answered for SettingChanged, so the value may be the server's and
// not the one requested.
QString settingText(LinkFailure::Setting setting, const serial::PortSettings &asked)
{
    using Setting = LinkFailure::Setting;
    switch (setting) {
    case Setting::Speed:
        return QStringLiteral("speed %1 bit/s").arg(asked.baudRate);
    case Setting::DataBits:
        return QStringLiteral("data bits %1").arg(int(asked.dataBits));
    case Setting::Parity:
        return QStringLiteral("parity %1").arg(optionWord(asked.parity));
    case Setting::StopBits:
        return QStringLiteral("stop bits %1").arg(optionWord(asked.stopBits));
    // Leaves the switch for the return below it, so every path returns a text although there is no
    // default. Without a default, a compiler can warn when a new Setting has no case.
    case Setting::FlowControl:
        break;
    }
    return QStringLiteral("flow control %1").arg(optionWord(asked.flowControl));
}

} // namespace

// The C library words every system error in English.
QString systemText(int err)
{
#ifdef __GLIBC__
    // strerrordesc_np gives the untranslated description, whatever the locale, and null for a
    // number it does not know. Such a number falls through to strerror below.
    if (const char *text = ::strerrordesc_np(err))
        return QString::fromUtf8(text);
#endif
    // strerror's text follows the locale in language and encoding, hence fromLocal8Bit. It may sit
    // in a buffer that the next call overwrites; the QString takes its copy at once.
    return QString::fromLocal8Bit(std::strerror(err));
}

// Each kind reads only some of the failure's fields, so whoever reports a failure must fill the
// ones its case uses: errorCode for System, detail for Driver, setting and asked for
// SettingNotTaken. A field left out shows up as a gap or a zero in the message.
QString portMessage(const LinkFailure &failure)
{
    using Kind = LinkFailure::Kind;
    switch (failure.kind) {
    case Kind::System:
        return systemText(failure.errorCode);
    case Kind::Driver:
        return failure.detail;
    case Kind::ClosedPort:
        return QStringLiteral("Can't perform this operation on a closed port");
    case Kind::OpenPort:
        return QStringLiteral("Can't perform this operation on an open port");
    case Kind::Timeout:
        return QStringLiteral("Timeout");
    case Kind::MalformedName:
        return QStringLiteral("a port across the network is named rfc2217://HOST:PORT or "
                              "socket://HOST:PORT (over TLS rfc2217+tls:// or socket+tls://)");
    case Kind::SettingNotTaken:
        return QStringLiteral("the device did not take the setting %1")
            .arg(settingText(failure.setting, failure.asked));
    case Kind::NoNetworkModule:
        return QStringLiteral("network ports are unavailable: their module did not load (%1)")
            .arg(failure.detail);
    case Kind::NetworkModuleVersion:
        // Both versions go in with one arg call, which fills the two markers in a single pass: a
        // percent sign inside the first value is not taken for a marker.
        return QStringLiteral("network ports are unavailable: their module is of another version "
                              "(module %1, program %2)")
            .arg(failure.moduleVersion, failure.programVersion);
    case Kind::Refused:
        return QStringLiteral("connection refused (nothing accepts connections at %1)")
            .arg(failure.address());
    // Names the host without its port number, since looking a name up does not involve the port.
    case Kind::HostNotFound:
        return QStringLiteral("host '%1' not found").arg(failure.host);
    case Kind::TimedOut:
        return QStringLiteral("%1 did not answer within %2 s")
            .arg(failure.address())
            .arg(failure.timeoutSeconds);
    case Kind::Unreachable:
        return QStringLiteral("%1 is unreachable (no network or no route to the host)")
            .arg(failure.address());
    case Kind::ConnectFailed:
        return QStringLiteral("could not connect to %1").arg(failure.address());
    case Kind::ClosedBeforeOpen:
        return QStringLiteral("the server closed the connection without opening the port");
    case Kind::NotComPortServer:
        return QStringLiteral("the server does not control a serial port (no RFC 2217); for a "
                              "raw TCP port use socket://");
    // Without BINARY, Telnet gives some byte values, such as CR, a meaning of their own, so
    // register frames could arrive altered.
    case Kind::NoBinary:
        return QStringLiteral("the server would not pass bytes unchanged (Telnet BINARY)");
    case Kind::SettingRefused:
        return QStringLiteral("the server refused the setting %1")
            .arg(settingText(failure.setting, failure.asked));
    case Kind::PortInUse:
        return QStringLiteral("the server's port is in use by another client");
    // The reverse of NotComPortServer: each of the two messages points to the other URL scheme.
    case Kind::SpeaksRfc2217:
        return QStringLiteral("the server controls the port through Telnet (RFC 2217); for such "
                              "a port use rfc2217://");
    case Kind::ServerLoops:
        return QStringLiteral("the server negotiates Telnet without end");
    case Kind::BinaryWithdrawn:
        return QStringLiteral("the server stopped passing bytes unchanged (Telnet BINARY)");
    case Kind::SettingChanged:
        // Takes failure.answered, unlike the two cases above that take failure.asked: the message
        // shows the value the server has changed to.
        return QStringLiteral("the server changed the setting %1 after the open")
            .arg(settingText(failure.setting, failure.answered));
    case Kind::TlsFileUnusable:
        // A non-zero errno means the file could not be read. Zero selects the message about its
        // contents.
        if (failure.errorCode != 0)
            return QStringLiteral("cannot read %1: %2")
                .arg(failure.file, systemText(failure.errorCode));
        return QStringLiteral("%1 holds no PEM certificate or unencrypted PEM private key")
            .arg(failure.file);
    // The marker %1 stands twice in the text and one arg fills both, so the chmod command already
    // names the file.
    case Kind::KeyOpenToOthers:
        return QStringLiteral("the private key %1 can be read by others than its owner: refused "
                              "(chmod 600 %1)")
            .arg(failure.file);
    case Kind::NotTlsServer:
        return QStringLiteral("the server at %1 does not speak TLS; for a plain port use "
                              "rfc2217:// or socket://")
            .arg(failure.address());
    case Kind::TlsFailed:
        return QStringLiteral("the TLS handshake with %1 failed (%2)")
            .arg(failure.address(), failure.detail);
    // Both ends are converted to UTC, so the ISO text ends in Z and reads the same in every time
    // zone, as in 2030-01-31T12:00:00Z.
    case Kind::CertificateExpired:
        return QStringLiteral("the server's certificate is valid from %1 to %2 only")
            .arg(failure.validFrom.toUTC().toString(Qt::ISODate),
                 failure.validUntil.toUTC().toString(Qt::ISODate));
    case Kind::UnknownCertificate: {
        // The line to add is built from the parsed fingerprint, while the message shows the text
        // as it came. If that text does not parse, the place of the line stays empty.
        const std::optional<trust::Fingerprint> shown =
            trust::Fingerprint::parse(failure.fingerprint);
        return QStringLiteral("the server's certificate is unknown: SHA-256 %1; once its owner "
                              "confirms that fingerprint, add this line to %2: %3 (or give "
                              "--fingerprint, or --trust-new to record it)")
            .arg(failure.fingerprint, failure.file,
                 shown ? trust::KnownServers::lineFor(failure.address(), *shown) : QString());
    }
    case Kind::CertificateChanged:
        // A line number above 0 means the expected fingerprint came from a record in a file, so
        // the message can point to it. Otherwise it was given directly and there is no line to
        // delete. Each arg call fills the lowest markers still open: the fingerprint takes %1, the
        // line number %2, and the last call %3 and %4.
        if (failure.line > 0)
            return QStringLiteral("the server's certificate has changed: SHA-256 %1, but line %2 "
                                  "of %3 records %4 (a man in the middle, or a new server key: "
                                  "delete that line once the server's owner confirms)")
                .arg(failure.fingerprint)
                .arg(failure.line)
                .arg(failure.file, failure.expectedFingerprint);
        return QStringLiteral("the server's certificate is SHA-256 %1, not %2 as given")
            .arg(failure.fingerprint, failure.expectedFingerprint);
    case Kind::CertificateRefused:
        // A file name means a certificate was presented and turned down; an empty one means the
        // server wants one and none was named.
        if (!failure.file.isEmpty())
            return QStringLiteral("the server refused the certificate %1").arg(failure.file);
        return QStringLiteral("the server refused the certificate: it wants a client certificate "
                              "(--cert FILE --key FILE)");
    case Kind::KnownServersUnusable:
        return QStringLiteral("the known-servers file %1 cannot be used: %2")
            .arg(failure.file, systemText(failure.errorCode));
    case Kind::LogFull:
        // The shift divides by 1048576 and drops any fraction: 67108864 bytes are shown as 64 MiB.
        return QStringLiteral("the log holds at most %1 MiB of received bytes")
            .arg(failure.boundBytes >> 20);
    case Kind::LineHeld:
        return QStringLiteral("the line holds %1 of %2 bytes back")
            .arg(failure.heldBytes)
            .arg(failure.writtenBytes);
    case Kind::ClosedByServer:
        return QStringLiteral("the server closed the connection");
    case Kind::NetworkLost:
        return QStringLiteral("the network failed or the server does not answer");
    // DeviceGone takes the return after the switch, which also keeps the function returning a text
    // for a value that matches no case.
    case Kind::DeviceGone:
        break;
    }
    return QStringLiteral("device unplugged or switched off");
}

} // namespace send
