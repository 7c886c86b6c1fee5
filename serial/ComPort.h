#pragma once

#include "serial/ComError.h"
#include "serial/PortName.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace serial {

// The line to the device: 9600 8N1 without flow control unless the user picks otherwise.
struct PortSettings
{
    qint32 baudRate = 9600;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;

    bool operator==(const PortSettings &) const = default;
};

// One serial port, driven from the GUI thread by QSerialPort's signals: nothing here waits or
// sleeps. Failures of the calls below are thrown as EComError; the signals carry no exceptions, so
// slots connected to them must not throw either (Qt does not unwind through its event loop).
//
// Reads never wait: the window reads only after its read delay has run on a timer, so whatever
// has arrived by then is all there is, and asking for more fails with "Timeout" at once.
// Received bytes are kept without limit until read; only an open discards them. DTR and RTS stay
// as the driver sets them at open.
class ComPort : public QObject
{
    Q_OBJECT

public:
    // Output that makes no progress for this long is reported by the next write().
    static constexpr int kWriteTimeoutConstantMs = 100;
    static constexpr int kWriteTimeoutPerByteMs = 10;
    // QSerialPort has no notification for CTS and DSR: they are polled this often while open.
    static constexpr int kModemPollMs = 20;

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
    // Opening takes the port exclusively, empties both queues, applies settings() and emits
    // afterOpen only when all of that worked; on a failure nothing stays open and the system's
    // text is thrown. Closing drops output the line has not taken, emits afterClose and never
    // throws; opening an open port or closing a closed one does nothing.
    void setActive(bool on);

    // Takes effect at the next open.
    PortSettings settings() const { return m_settings; }
    void setSettings(const PortSettings &settings) { m_settings = settings; }

    // Hands the bytes over as one piece and emits afterWrite with their number before returning;
    // they go out later, from the event loop. If the output handed over before has not moved for
    // 100 ms + 10 ms per pending byte, that output is dropped and "Timeout" is thrown instead,
    // with nothing of the new bytes handed over: the line is stuck (flow control held off,
    // adapter hung) and a frame sent now would not arrive whole.
    void write(const QByteArray &bytes);
    // Whether handed-over bytes are still waiting to go out (false when closed). The TX lamp
    // stays lit while this holds.
    bool outputPending() const;

    // Bytes received and not yet read.
    int inputCount() const;
    // Exactly count bytes of those received; "Timeout" (and nothing consumed) if fewer are there.
    QByteArray readBytes(int count);

    // Whether the open port reports CTS and DSR at all (a pty does not); when it does not, both
    // read false.
    bool hasModemLines() const { return m_hasModemLines; }
    bool cts() const { return m_cts; }
    bool dsr() const { return m_dsr; }

Q_SIGNALS:
    void afterOpen();
    // Every close, the user's or a lost line's, announces itself while input can still be read.
    void aboutToClose();
    void afterClose();
    void afterWrite(int length);
    // Bytes arrived: once per batch QSerialPort reads, not per byte.
    void rxChar();
    // Every change of the two lines; a closed port reads both false, so the lines' state at open
    // and the drop at close are announced too (before afterOpen and before afterClose).
    void modemLinesChanged(bool cts, bool dsr);
    // The device went away while open (unplugged, switched off, the peer of a pty closed). The
    // port has been closed (afterClose already emitted) by the time this fires, once per loss.
    void lineFailed(const QString &message);

private:
    void open();
    bool applySettings();
    void close();
    void requireOpen() const;
    EComError systemError(int err) const;
    qint64 pendingOutput() const;
    void pollModemLines();
    void setModemLines(bool cts, bool dsr);
    void onPortError(QSerialPort::SerialPortError error);

    QSerialPort m_port;
    QTimer m_modemTimer;
    QString m_deviceName;
    QString m_location;
    PortSettings m_settings;
    bool m_active = false;
    bool m_lineLost = false;
    quint64 m_generation = 0;
    bool m_hasModemLines = false;
    bool m_cts = false;
    bool m_dsr = false;
    QElapsedTimer m_sinceOutputMoved;
    qint64 m_pendingAfterLastWrite = 0;
};

} // namespace serial
