#pragma once

#include "serial/PortSettings.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <exception>

namespace serial {

// What went wrong with a port, as data only: a kind and its facts. The port words nothing itself:
// each program says a failure in its own language, in one place of its own (the window in
// Russian, kestrano-send in English). A new kind is its value here, the code that reports it and
// one line in each of those two places.
struct LinkFailure
{
    Q_GADGET

public:
    enum class Kind {
        // Any call.
        System,     // the system refused: errorCode holds its errno
        Driver,     // the serial driver refused without an errno: detail holds its own text
        ClosedPort, // the call needs an open port
        OpenPort,   // the call needs a closed port
        Timeout,    // the bytes asked for have not all arrived, or the output does not move
        // An open that failed at once.
        MalformedName,   // "rfc2217:" or "socket:" not followed by //host:port
        SettingNotTaken, // the local device kept another value of the setting than the one asked
        NoNetworkModule, // the network transports' module did not load; detail says why
        NetworkModuleVersion, // the module is of another version than the program
        // An open in the background that failed.
        Refused, // nothing listens at the address
        HostNotFound,
        TimedOut,         // no connection within the connect time-out
        Unreachable,      // no network, or no route to the host
        ConnectFailed,    // any other failure to connect
        ClosedBeforeOpen, // the server ended the connection before the port was open
        NotComPortServer, // no Telnet, or Telnet without the com port option
        NoBinary,         // the server would not pass bytes unchanged
        SettingRefused,   // the server answered a line setting with another value
        PortInUse,        // the server refused the connection for its device being held
        // An open in the background, or an open line, that failed for what the server sent.
        SpeaksRfc2217,   // a raw TCP name for a port whose server negotiates Telnet
        ServerLoops,     // the server negotiates Telnet without end
        BinaryWithdrawn, // the server stopped passing bytes unchanged once the port was open
        SettingChanged,  // the server answered a line setting anew with another value (answered)
        // A port over TLS. At once, before anything is sent:
        TlsFileUnusable, // file (a CA, certificate or key file) cannot be read (errorCode), or
                         // holds nothing of its kind (errorCode 0)
        KeyOpenToOthers, // file: a private key file others than its owner may read
        // ... or in the background:
        NotTlsServer,         // the server speaks plain TCP, or answers the handshake with no TLS
        TlsFailed,            // the TLS handshake failed for another reason: detail says why
        CertificateExpired,   // the server's certificate is valid from validFrom to validUntil
        UnknownCertificate,   // nothing vouches for the server's certificate: fingerprint, and
                              // file, the known-servers file a line may be added to
        CertificateChanged,   // the server's certificate (fingerprint) is not the one expected
                              // (expectedFingerprint), recorded at line of file, or pinned (0)
        CertificateRefused,   // the server ended the connection during or right after a
                              // handshake that gave it the client's certificate
        KnownServersUnusable, // file, the known-servers file, cannot be read or added to
        // A program's own bound on what it keeps of what a port received: boundBytes.
        LogFull,
        // Output that has not moved for the write time-out and stays: heldBytes of the
        // writtenBytes of the last write have not gone out.
        LineHeld,
        // An open line that went away.
        ClosedByServer,
        NetworkLost, // the network failed or the server stopped answering
        DeviceGone,  // a local device unplugged or switched off
    };
    Q_ENUM(Kind)
    enum class Setting { Speed, DataBits, Parity, StopBits, FlowControl };
    Q_ENUM(Setting)

    Kind kind = Kind::ConnectFailed;
    QString port; // as the port box shows it, where the failure names one
    QString host;
    quint16 tcpPort = 0;
    int timeoutSeconds = 0;           // TimedOut
    Setting setting = Setting::Speed; // SettingRefused, SettingNotTaken, SettingChanged: which
    PortSettings asked;               // one, and the values asked for
    PortSettings answered;            // SettingChanged: as asked, that one as the server has it
    int errorCode = 0;                // System
    qint64 heldBytes = 0;             // LineHeld
    qint64 writtenBytes = 0;          // LineHeld
    qint64 boundBytes = 0;            // LogFull
    QString detail;                   // Driver, NoNetworkModule, TlsFailed
    QString moduleVersion;            // NetworkModuleVersion
    QString programVersion;           // NetworkModuleVersion
    QString file;                     // TLS kinds: the file they concern
    int line = 0;                     // CertificateChanged
    QString fingerprint;              // the server certificate's SHA-256, with colons
    QString expectedFingerprint;      // CertificateChanged
    QDateTime validFrom;              // CertificateExpired
    QDateTime validUntil;

    // host:port, an IPv6 address in brackets.
    QString address() const;
    // Whether an open line went away (rather than failing for what its server sent).
    bool lost() const
    {
        return kind == Kind::ClosedByServer || kind == Kind::NetworkLost ||
               kind == Kind::DeviceGone;
    }
};

// The port's one exception: a failure of a call, as data.
class EComError : public std::exception
{
public:
    explicit EComError(const LinkFailure &failure) : m_failure(failure) {}

    const LinkFailure &failure() const { return m_failure; }
    LinkFailure::Kind kind() const { return m_failure.kind; }
    const char *what() const noexcept override { return "serial port failure"; }

    static EComError system(int err);
    static EComError of(LinkFailure::Kind kind);
    static EComError closedPort() { return of(LinkFailure::Kind::ClosedPort); }
    static EComError openPort() { return of(LinkFailure::Kind::OpenPort); }
    static EComError timeout() { return of(LinkFailure::Kind::Timeout); }

private:
    LinkFailure m_failure;
};

} // namespace serial
