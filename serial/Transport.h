#pragma once

#include "serial/ComError.h"
#include "serial/PortSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace serial {

struct ModemLines
{
    bool cts = false;
    bool dsr = false;
};

// What carries a port's bytes: a local device, a raw TCP socket, or a TCP socket speaking Telnet
// with the com port option (RFC 2217). The port drives it from the GUI thread through signals;
// nothing here waits or sleeps, and no signal carries an exception.
class Transport : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts opening with these line settings. True when the line is open on return (a local
    // device); false when opening goes on in the background and ends in opened() or failed().
    // Throws EComError where it fails at once; nothing stays open then.
    virtual bool open(const PortSettings &settings) = 0;
    // Ends the line, or an open still under way, at once: pending output is not waited for and
    // no signal follows. Never throws; closing a closed transport does nothing.
    virtual void close() = 0;
    // Open and ready for data (an open under way is not open yet).
    virtual bool isOpen() const = 0;

    // Hands the bytes over whole, in order after what is already pending. Throws EComError.
    virtual void write(const QByteArray &bytes) = 0;
    // Pushes what was handed over towards the line now rather than from the event loop.
    virtual void flush() = 0;
    // Bytes handed over that have not gone out yet (0 when closed). Over Telnet these are bytes
    // on the wire: a doubled IAC counts twice.
    virtual qint64 pendingOutput() const = 0;
    // Takes back what of the pending output can still be taken back, and returns how many bytes
    // will go out all the same. A local device takes back everything; a socket only what the
    // kernel has not been given yet.
    virtual qint64 discardOutput() = 0;

    // Received data bytes, as they left the device.
    virtual qint64 bytesAvailable() const = 0;
    virtual qint64 read(char *buffer, qint64 maxSize) = 0;
    virtual void clearInput() = 0;
    // Takes into bytesAvailable() what has arrived and not been taken yet (a driver's queue that
    // Qt reads only from the event loop), before a close.
    virtual void takeInput() = 0;
    // The line has failed and lost() is on its way.
    virtual bool failing() const { return false; }

    // CTS and DSR as the line has them now, or nothing where the line has none (a pty, some
    // adapters, a raw TCP port).
    virtual std::optional<ModemLines> readModemLines() = 0;
    // Whether every change of them is told by modemLinesChanged; otherwise they are read again
    // now and then (nothing tells of a local device's changes).
    virtual bool notifiesModemLines() const = 0;

    // Whether the line settings reach the device (a raw TCP port carries bytes only).
    virtual bool hasSettings() const = 0;

Q_SIGNALS:
    void readyRead();
    // Some pending output has gone out.
    void outputMoved();
    // An open that went on in the background has finished: the line is open.
    void opened();
    // An open that went on in the background has failed: nothing is open.
    void failed(const serial::LinkFailure &failure);
    // The open line went away (the device unplugged, the server closed the connection, the
    // network failed). Emitted once, while what has arrived can still be read; the transport
    // closes itself right after unless a receiver has closed it already.
    void lost(const serial::LinkFailure &failure);
    // Every change of CTS or DSR, where notifiesModemLines().
    void modemLinesChanged(bool cts, bool dsr);
};

// A port across the network, named as "rfc2217://host:port" (Telnet with the com port option)
// or "socket://host:port" (raw TCP), each also with "+tls" after the scheme's name for the same
// over TLS ("rfc2217+tls://host:port"); an IPv6 address goes in brackets.
struct RemoteName
{
    enum class Kind { RawTcp, Rfc2217 };
    Kind kind = Kind::RawTcp;
    QString host;
    quint16 port = 0;
    bool tls = false;

    bool operator==(const RemoteName &) const = default;
};

// What a port over TLS trusts and shows of its own: plain data, the program's choice.
struct TlsOptions
{
    QString knownServers; // the known-servers file (trust::KnownServers); empty: none
    QString fingerprint;  // the server certificate's SHA-256, as the user typed it: it alone
    QString caFile;       // PEM certificates of CAs that vouch for a server by its name
    QString certFile;     // the client's own certificate (PEM) and its private key, both or none
    QString keyFile;
    // An unknown server's certificate is recorded in knownServers and trusted, not refused.
    bool trustNew = false;
};

// Whether the name has one of the schemes at all ("rfc2217:", "socket:", "rfc2217+tls:",
// "socket+tls:", in any case).
bool isRemoteName(const QString &name);
// The parts of a remote name, or nothing where it is not one or is malformed (no host, a port
// outside 1..65535, anything after the port).
std::optional<RemoteName> parseRemoteName(const QString &name);

// The transport for a port's device name (bare or with the "\\.\" prefix): a remote name gets a
// socket, anything else the local device. Its failures name the port as the port box shows it. A
// malformed remote name throws EComError of the kind MalformedName.
// A port over TLS takes the options given.
std::unique_ptr<Transport> makeTransport(const QString &deviceName, const TlsOptions &tls = {});

} // namespace serial
