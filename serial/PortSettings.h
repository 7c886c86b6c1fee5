#pragma once

#include <QSerialPort>
#include <QString>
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

// The choices the window's settings dialog offers, in its order, and their captions there;
// messages about a setting use the same words.
inline constexpr QSerialPort::Parity kParities[] = {
    QSerialPort::NoParity,   QSerialPort::EvenParity,  QSerialPort::OddParity,
    QSerialPort::MarkParity, QSerialPort::SpaceParity,
};
inline constexpr QSerialPort::StopBits kStopBits[] = {
    QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop};
inline constexpr QSerialPort::FlowControl kFlowControls[] = {
    QSerialPort::NoFlowControl, QSerialPort::HardwareControl, QSerialPort::SoftwareControl};

inline QString parityCaption(QSerialPort::Parity parity)
{
    switch (parity) {
    case QSerialPort::EvenParity:
        return QStringLiteral("Чёт");
    case QSerialPort::OddParity:
        return QStringLiteral("Нечёт");
    case QSerialPort::MarkParity:
        return QStringLiteral("Маркер");
    case QSerialPort::SpaceParity:
        return QStringLiteral("Пробел");
    case QSerialPort::NoParity:
        break;
    }
    return QStringLiteral("Нет");
}

inline QString stopBitsCaption(QSerialPort::StopBits bits)
{
    switch (bits) {
    case QSerialPort::TwoStop:
        return QStringLiteral("2");
    case QSerialPort::OneAndHalfStop:
        return QStringLiteral("1,5");
    case QSerialPort::OneStop:
        break;
    }
    return QStringLiteral("1");
}

inline QString flowControlCaption(QSerialPort::FlowControl flow)
{
    switch (flow) {
    case QSerialPort::HardwareControl:
        return QStringLiteral("Аппаратное (RTS/CTS)");
    case QSerialPort::SoftwareControl:
        return QStringLiteral("XON/XOFF");
    case QSerialPort::NoFlowControl:
        break;
    }
    return QStringLiteral("Нет");
}

} // namespace serial
