#include "PortMessages.h"

#include "CommandLine.h"

#include <cstring>

namespace send {

namespace {

using serial::LinkFailure;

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
    if (const char *text = ::strerrordesc_np(err))
        return QString::fromUtf8(text);
#endif
    return QString::fromLocal8Bit(std::strerror(err));
}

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
                              "socket://HOST:PORT");
    case Kind::SettingNotTaken:
        return QStringLiteral("the device did not take the setting %1")
            .arg(settingText(failure.setting, failure.asked));
    case Kind::NoNetworkModule:
        return QStringLiteral("network ports are unavailable: their module did not load (%1)")
            .arg(failure.detail);
    case Kind::NetworkModuleVersion:
        return QStringLiteral("network ports are unavailable: their module is of another version "
                              "(module %1, program %2)")
            .arg(failure.moduleVersion, failure.programVersion);
    case Kind::Refused:
        return QStringLiteral("connection refused (nothing accepts connections at %1)")
            .arg(failure.address());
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
    case Kind::NoBinary:
        return QStringLiteral("the server would not pass bytes unchanged (Telnet BINARY)");
    case Kind::SettingRefused:
        return QStringLiteral("the server refused the setting %1")
            .arg(settingText(failure.setting, failure.asked));
    case Kind::SpeaksRfc2217:
        return QStringLiteral("the server controls the port through Telnet (RFC 2217); for such "
                              "a port use rfc2217://");
    case Kind::ServerLoops:
        return QStringLiteral("the server negotiates Telnet without end");
    case Kind::BinaryWithdrawn:
        return QStringLiteral("the server stopped passing bytes unchanged (Telnet BINARY)");
    case Kind::SettingChanged:
        return QStringLiteral("the server changed the setting %1 after the open")
            .arg(settingText(failure.setting, failure.answered));
    case Kind::LogFull:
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
    case Kind::DeviceGone:
        break;
    }
    return QStringLiteral("device unplugged or switched off");
}

} // namespace send
