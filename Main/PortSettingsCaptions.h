/*
 * Ties Qt's values for parity, stop bits and flow control to their Russian captions. The settings
 * dialog walks each array and asks the matching function for the text of each entry, while
 * settingText calls the functions alone. A value added to an array needs a case in its function
 * too, or it shows the caption that follows the switch.
 */
#pragma once

#include <QSerialPort>
#include <QString>

// The choices the settings dialog offers, in its order, and their captions there; the window's
// messages about a setting use the same words.
namespace captions {

// The first entry doubles as the fallback: the dialog selects index 0 when the current value is
// not in its list.
inline constexpr QSerialPort::Parity kParities[] = {
    QSerialPort::NoParity,   QSerialPort::EvenParity,  QSerialPort::OddParity,
    QSerialPort::MarkParity, QSerialPort::SpaceParity,
};
inline constexpr QSerialPort::StopBits kStopBits[] = {
    QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop};
inline constexpr QSerialPort::FlowControl kFlowControls[] = {
    QSerialPort::NoFlowControl, QSerialPort::HardwareControl, QSerialPort::SoftwareControl};

inline QString parity(QSerialPort::Parity parity)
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
    // Reached by NoParity and by a value outside the cases above.
    return QStringLiteral("Нет");
}

inline QString stopBits(QSerialPort::StopBits bits)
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

inline QString flowControl(QSerialPort::FlowControl flow)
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

} // namespace captions
