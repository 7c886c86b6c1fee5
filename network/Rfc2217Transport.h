#pragma once

#include "network/TcpTransport.h"
#include "network/TelnetCodec.h"

#include <vector>

namespace network {

// A port across the network as Telnet with the com port option (RFC 2217): the line settings go
// to the server's real port, and the open finishes only once the server has answered every one
// of them with the value asked for and agreed to BINARY both ways. CTS and DSR come from the
// server's modem state notifications; DTR and RTS are never asked for, since a server whose port
// has no modem lines never answers for them.
//
// Nothing is sent before the server's first bytes have come and are Telnet negotiation: data
// first, or nothing within kGreetingWaitMs, is a raw port, and the open fails without a byte
// having gone to it. Once open, the line fails when the server takes BINARY back, answers a
// setting anew with another value, or negotiates without end.
class Rfc2217Transport : public TcpTransport
{
    Q_OBJECT

public:
    // The modem lines the lamps show, and their changes.
    static constexpr quint8 kModemMask =
        rfc2217::kModemCts | rfc2217::kModemDsr | rfc2217::kModemDeltaCts | rfc2217::kModemDeltaDsr;
    // The lines are told at most once in this long, the last state always: a server that sends
    // notifications without end cannot crowd out everything else.
    static constexpr int kModemLinesMs = 16;

    Rfc2217Transport(const serial::RemoteName &name,
                     const QString &displayName,
                     LinkEvents &events);

    bool open(const serial::PortSettings &settings) override;
    void close() override;
    std::optional<serial::ModemLines> readModemLines() override;
    bool notifiesModemLines() const override { return true; }
    bool hasSettings() const override { return true; }

protected:
    void connected() override;
    void newConnection() override;
    void received(const QByteArray &bytes) override;
    QByteArray encode(const QByteArray &bytes) override { return TelnetCodec::encodeData(bytes); }

private:
    struct Asked
    {
        quint8 command;
        QByteArray value;
        serial::LinkFailure::Setting setting;
        bool answered = false;
    };

    void receiveTelnet(const QByteArray &bytes);
    void sendSettings();
    void setModemLines(bool cts, bool dsr);
    void tellModemLines();
    bool checkAnswer(const TelnetCodec::ComPortMessage &message);
    std::optional<serial::LinkFailure>
    checkOpenAnswer(const TelnetCodec::ComPortMessage &message) const;
    void negotiate();

    TelnetCodec m_codec;
    std::vector<Asked> m_asked;
    serial::PortSettings m_settings; // as asked for at the open
    bool m_greeted = false;          // the server's first bytes were Telnet negotiation
    QByteArray m_greeting;           // the server's first bytes while fewer than two have come
    QTimer m_greetingTimer;
    bool m_settingsSent = false;
    serial::ModemLines m_lines;
    serial::ModemLines m_toldLines; // as modemLinesChanged last told them
    QTimer m_linesTimer;            // while it runs, a change waits for it
};

} // namespace network
