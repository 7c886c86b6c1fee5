#pragma once

#include "serial/ComError.h"
#include "serial/Transport.h"

#include <QSerialPort>

#include <optional>

namespace serial {

// A serial device of this machine through QSerialPort: opened at once, exclusively, with both
// queues emptied and every setting read back from the tty (LineReadBack.h): a setting the device
// did not take fails the open with SettingNotTaken, naming the port and the setting.
class LocalTransport : public Transport
{
    Q_OBJECT

public:
    // QSerialPort has no notification for CTS and DSR: on a port that has them they are polled
    // this often while open. A status lamp a quarter of a second late still reads as at once to
    // someone plugging in a cable or switching the device on (TX and RX themselves stay lit for
    // 100 to 200 ms), and four wake-ups a second leave an idle program idle.
    static constexpr int kModemPollMs = 250;

    // location is the device to open; displayName the port as the user sees it.
    LocalTransport(const QString &location, const QString &displayName, QObject *parent = nullptr);
    ~LocalTransport() override;

    bool open(const PortSettings &settings) override;
    void close() override;
    bool isOpen() const override { return m_port.isOpen(); }
    void write(const QByteArray &bytes) override;
    void flush() override;
    qint64 pendingOutput() const override;
    qint64 discardOutput() override;
    qint64 bytesAvailable() const override;
    qint64 read(char *buffer, qint64 maxSize) override;
    void clearInput() override;
    void takeInput() override;
    bool failing() const override { return m_lineLost; }
    std::optional<ModemLines> readModemLines() override;
    bool notifiesModemLines() const override { return false; }
    bool hasSettings() const override { return true; }

private:
    bool applySettings(const PortSettings &settings);
    // The failure where the tty does not have the settings as asked.
    std::optional<EComError> readBack(const PortSettings &settings) const;
    EComError systemError(int err) const;
    void onPortError(QSerialPort::SerialPortError error);

    QSerialPort m_port;
    QString m_location;
    QString m_displayName;
    bool m_lineLost = false;
    quint64 m_generation = 0;
};

} // namespace serial
