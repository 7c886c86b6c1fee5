#pragma once

#include "serial/ComError.h"
#include "serial/LocalTransport.h"
#include "serial/PortName.h"
#include "serial/PortSettings.h"
#include "serial/Transport.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace serial {

// One serial port, driven from the GUI thread by its transport's signals: nothing here waits or
// sleeps. The port is a local device or, named "rfc2217://host:port" or "socket://host:port", a
// port across the network (see Transport.h); the calls and signals below are the same for both.
// Failures of the calls below are thrown as EComError, and the signals carry them as LinkFailure:
// data for the program to word. The signals carry no exceptions, so slots connected to them must
// not throw either (Qt does not unwind through its event loop).
//
// Reads never wait: the window reads only after its read delay has run on a timer, so whatever
// has arrived by then is all there is, and asking for more fails with Timeout at once.
// Received bytes are kept without limit until read; an open or a close discards what is left
// unread (a close announces itself first, while it can still be read). DTR and RTS stay
// as the driver sets them at open.
class ComPort : public QObject
{
    Q_OBJECT

public:
    // Output that has not moved for 100 ms + 10 ms per pending byte is stuck: the line is held
    // off (flow control) or the adapter hangs.
    static constexpr int kWriteTimeoutConstantMs = 100;
    static constexpr int kWriteTimeoutPerByteMs = 10;
    // While a write waits for output the driver still holds: how often that output is looked at.
    static constexpr int kDrainPollMs = 2;
    // How often a local port's CTS and DSR are looked at while open.
    static constexpr int kModemPollMs = LocalTransport::kModemPollMs;

    explicit ComPort(QObject *parent = nullptr);
    // Closes the port without emitting afterClose: the window may already be half destroyed.
    ~ComPort() override;

    // The system's serial port names ("ttyS0", "COM3") in the order the system lists them.
    static QStringList listPorts();

    // The name as the window passed it; systemLocation() turns it into the device to open.
    QString deviceName() const { return m_deviceName; }
    // The same name again does nothing; another name while open throws and keeps the old one.
    void setDeviceName(const QString &name);

    bool active() const { return m_active; }
    // An open that goes on in the background (a port across the network: the name is looked
    // up, the connection made, the settings answered). setActive(false) cancels it at once,
    // without afterClose; the end of it is afterOpen or openFailed.
    bool opening() const { return m_opening; }
    // Opening takes the port exclusively, empties both queues, applies settings() and emits
    // afterOpen only when all of that worked; on a failure nothing stays open and the system's
    // failure is thrown (a port another program holds: EBUSY; a setting the platform cannot
    // honour, such as 1.5 stop bits outside Windows: EINVAL; a setting the device did not take:
    // SettingNotTaken). Closing drops
    // output the line has not taken and a write still waiting, emits afterClose and never throws;
    // opening an open port or closing a closed one does nothing.
    void setActive(bool on);

    // What a port over TLS trusts and shows of its own; takes effect at the next open.
    void setTlsOptions(const TlsOptions &tls) { m_tls = tls; }
    // Takes effect at the next open.
    PortSettings settings() const { return m_settings; }
    void setSettings(const PortSettings &settings) { m_settings = settings; }

    // Hands the bytes to the driver as one piece: they go out in order whenever the line takes
    // them. handedOver runs (and afterWrite is emitted) once they are handed over: inside this
    // call when no earlier output is pending. Otherwise the bytes wait, without blocking, for that
    // output to go out, and follow it whole. So bytes never interleave with earlier ones and
    // nothing queues behind a stuck line. Throws Timeout, with nothing handed over, while the
    // pending output is known to be stuck or while other bytes already wait: at most one write
    // waits.
    //
    // Each write has one fate its writer can tell. Output that has not moved for the write
    // time-out is taken back if none of it has gone out: takenBack runs with its size, a write
    // waiting behind it is dropped unwritten, and writeFailed reports Timeout for both. Output
    // of which part has gone out is kept, so that the device never gets half a write, and so is
    // what a socket's kernel was given, which cannot be taken back: writeHeld says so, and it
    // goes out when the line moves (a write waiting behind it is dropped, with Timeout; of a
    // socket's output what its kernel does not hold is taken back, told by takenBack). A close
    // drops what has not gone out: takenBack runs with the number of this write's last bytes that
    // did not. handedOver and takenBack must not throw: they may run from the event loop.
    void write(const QByteArray &bytes,
               std::function<void()> handedOver = {},
               std::function<void(qsizetype notSent)> takenBack = {});
    // Whether handed-over bytes are still waiting to go out (false when closed). The TX lamp
    // stays lit while this holds.
    bool outputPending() const;

    // Bytes received and not yet read.
    int inputCount() const;
    // Exactly count bytes of those received; Timeout (and nothing consumed) if fewer are there.
    QByteArray readBytes(int count);
    // The same into buffer, which holds count bytes.
    void readBytes(char *buffer, int count);

    // Whether the open port reports CTS and DSR at all (a pty does not); when it does not, both
    // read false.
    bool hasModemLines() const { return m_hasModemLines; }
    bool cts() const { return m_cts; }
    bool dsr() const { return m_dsr; }

    using ModemLines = serial::ModemLines;

Q_SIGNALS:
    void afterOpen();
    // opening() changed: an open in the background started, or ended (opened, failed or
    // cancelled). Emitted before afterOpen and before openFailed.
    void openingChanged(bool opening);
    // An open in the background failed: nothing is open. The failure names the port.
    void openFailed(const serial::LinkFailure &failure);
    // Every close, the user's or a lost line's, announces itself while input can still be read.
    void aboutToClose();
    void afterClose();
    void afterWrite(int length);
    // Bytes arrived: once per batch the transport reads, not per byte.
    void rxChar();
    // Every change of the two lines; a closed port reads both false, so the lines' state at open
    // and the drop at close are announced too (before afterOpen and before afterClose).
    void modemLinesChanged(bool cts, bool dsr);
    // A write was not sent and never will be (see write): Timeout, once per stall, for the writes
    // it took back or dropped.
    void writeFailed(const serial::LinkFailure &failure);
    // Output that has not moved for the write time-out and cannot be taken back (part of it has
    // gone out, or a socket's kernel holds it): it stays and goes out when the line moves again.
    // Once per stall, as LineHeld with how many bytes of the write have not gone out.
    void writeHeld(const serial::LinkFailure &failure);
    // The device went away while open (unplugged, switched off, the peer of a pty closed, the
    // server closed the connection or the network failed). The
    // port has been closed (afterClose already emitted) by the time this fires, once per loss.
    // The failure names the port.
    void lineFailed(const serial::LinkFailure &failure);

protected:
    // The modem lines as the open port reports them, or nothing when it has none (a pty, some
    // adapters, a raw TCP port). Read at the open and, on a local port, at every poll; a test
    // stands in here for a line that has them.
    virtual std::optional<ModemLines> readModemLines();
    // The transport for an open, by the device name (makeTransport); a test stands in here for a
    // line a pty cannot be, such as a UART that has sent part of a write and holds the rest.
    virtual std::unique_ptr<Transport> makeLine(const QString &deviceName)
    {
        return makeTransport(deviceName, m_tls);
    }

private:
    void open();
    void finishOpen();
    void cancelOpen();
    void close();
    void requireOpen() const;
    qint64 pendingOutput() const;
    void handOver(const QByteArray &bytes,
                  const std::function<void()> &handedOver,
                  std::function<void(qsizetype)> takenBack);
    qint64 takeBackOutput();
    void watchOutput();
    void checkOutput();
    void onWriteTimeout();
    void handOverWaiting();
    void dropWaiting();
    void pollModemLines();
    void setModemLines(bool cts, bool dsr);

    Transport *m_line = nullptr; // a child; the one of the last open
    QTimer m_modemTimer;
    QString m_deviceName;
    PortSettings m_settings;
    TlsOptions m_tls;
    bool m_active = false;
    bool m_opening = false;
    bool m_lineLost = false;
    bool m_hasModemLines = false;
    bool m_cts = false;
    bool m_dsr = false;
    QTimer m_writeTimer; // the write time-out, since the output last moved
    QTimer m_drainTimer; // while a write waits
    qint64 m_pendingAtLastMove = 0;
    bool m_stalled = false;
    // The last write handed over, while some of it may not have gone out.
    qsizetype m_inFlight = 0;
    std::function<void(qsizetype)> m_inFlightTakenBack;
    QByteArray m_waiting;
    std::function<void()> m_waitingHandedOver;
    std::function<void(qsizetype)> m_waitingTakenBack;
};

} // namespace serial
