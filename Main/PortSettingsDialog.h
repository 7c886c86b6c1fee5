#pragma once

#include "serial/PortSettings.h"

#include <QDialog>

class QComboBox;

// The port's five line settings. OK hands the choice back through settings(); the caller adopts it
// for the next open. Cancel changes nothing.
class PortSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    PortSettingsDialog(const QString &portName,
                       const serial::PortSettings &settings,
                       QWidget *parent);

    serial::PortSettings settings() const;

private:
    qint32 m_initialBaudRate;
    QComboBox *m_baudRate;
    QComboBox *m_dataBits;
    QComboBox *m_parity;
    QComboBox *m_stopBits;
    QComboBox *m_flowControl;
};
