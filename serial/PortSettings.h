#pragma once

#include <QSerialPort>
#include <QtGlobal>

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

// Whether this system's serial layer can set the stop bits: POSIX termios has 1 or 2 (Qt would
// quietly open with 1 instead of 1.5); only the Windows one has 1.5 as well.
constexpr bool stopBitsAvailable(QSerialPort::StopBits bits)
{
#ifdef Q_OS_WIN
    return bits == QSerialPort::OneStop || bits == QSerialPort::OneAndHalfStop ||
           bits == QSerialPort::TwoStop;
#else
    return bits == QSerialPort::OneStop || bits == QSerialPort::TwoStop;
#endif
}

} // namespace serial
