#pragma once

#include <QByteArray>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>

// A server of the tests' own on 127.0.0.1 that misbehaves in one way, for a port across the
// network to meet. It runs in a thread of its own, so that it can write faster than the port
// reads and keep writing while the port's thread is busy. One client at a time.
//
// The com port modes first act as a well-behaved RFC 2217 server: they offer and ask for BINARY
// and SUPPRESS-GO-AHEAD, ask for COM-PORT-OPTION and answer every setting with the value asked
// for; their misdeed starts once the five settings are answered.
class HostileServer : public QThread
{
public:
    enum class Mode {
        // Telnet that offers ECHO (which a com port client refuses) again and again, as fast as
        // the socket takes it; it never reads a byte.
        OfferForEver,
        // The same, reading (and dropping) whatever the client sends.
        OfferForEverReading,
        // A com port server that withdraws BINARY (IAC WONT BINARY) once the port is open.
        BinaryWithdrawn,
        // A com port server that answers the speed once more, with 300 bit/s, once the port is
        // open.
        SettingChanged,
        // A com port server that, once the port is open, reads no more and offers ECHO again and
        // again, as fast as the socket takes it.
        OffersOnceOpen,
        // A com port server that, as soon as the settings are answered, sends NOTIFY-MODEMSTATE
        // with CTS toggling and DSR on, as fast as the socket takes it.
        ModemFlood,
        // Raw TCP: data (the counting pattern 00 01 .. FF) as fast as the socket takes it, from
        // the connection on.
        Flood,
        // A com port server that sends the same data (its FF doubled) once the port is open.
        ComPortFlood,
        // Raw TCP: a device that speaks first ("OK\r\n"), no Telnet.
        DataFirst,
        // Telnet negotiation as soon as the client connects (an RFC 2217 port, as ser2net offers
        // it), then nothing more.
        TelnetFirst,
    };

    explicit HostileServer(Mode mode);
    ~HostileServer() override;

    quint16 port() const { return m_port; }
    // "SCHEME://127.0.0.1:PORT"
    QString portName(const QString &scheme) const;
    // Every byte the client sent, as it came over the wire (none in the modes that never read).
    QByteArray received() const;
    // Bytes written to the client's connection so far.
    qint64 written() const { return m_written; }
    // Whether a client is connected now.
    bool connected() const { return m_connected; }
    // A com port mode has answered every setting and started its misdeed.
    bool misbehaving() const { return m_misbehaving; }

protected:
    void run() override;

private:
    const Mode m_mode;
    quint16 m_port = 0;
    QSemaphore m_listening;
    mutable QMutex m_mutex;
    QByteArray m_received;
    std::atomic<qint64> m_written{0};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_misbehaving{false};
};
