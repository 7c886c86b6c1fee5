/*
 * Maps each line setting to its Russian caption by a switch whose plain default value falls
 * through to the final return.
 */
#include "serial/PortSettings.h"

namespace serial {

QString parityCaption(QSerialPort::Parity parity)
{
    // Without a default label, compilers can warn about an unhandled enumerator; a value outside
    // the cases reads as no parity.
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

QString stopBitsCaption(QSerialPort::StopBits bits)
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

QString flowControlCaption(QSerialPort::FlowControl flow)
{
    switch (flow) {
    case QSerialPort::HardwareControl:
        return QStringLiteral("Аппаратное (RTS/CTS)");
    case QSerialPort::SoftwareControl:
        return QStringLiteral("XON/XOFF");
    case QSerialPort::NoFlowControl:
        break;
    }
    // Same word as for no parity, so a caption alone does not tell which setting it describes.
    return QStringLiteral("Нет");
}

} // namespace serial
