/*
 * Shows the line settings in five combo boxes and reads them back. Each item carries its number or
 * Qt value as data beside the caption; the constructor fills a box and then selects by that data,
 * and settings() collects the data again. The rate is the exception, as it can be typed, so it is
 * read from the text. settings() reads the live widgets, so the form calls it on accepted(), while
 * the dialog still exists.
 */
#include "Main/PortSettingsDialog.h"

#include "Main/PortSettingsCaptions.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QVBoxLayout>

namespace {

// findData gives -1 for a value that the box does not offer, and the first item is taken instead.
// Pressing OK then returns that first item, not the value passed in.
void select(QComboBox *box, int value)
{
    const int index = box->findData(value);
    box->setCurrentIndex(index >= 0 ? index : 0);
}

// The inverse of select(): T must be the enum whose values were stored in this very box, as the
// cast checks nothing.
template<typename T> T chosen(const QComboBox *box)
{
    return static_cast<T>(box->currentData().toInt());
}

} // namespace

PortSettingsDialog::PortSettingsDialog(const QString &portName,
                                       const serial::PortSettings &settings,
                                       QWidget *parent)
    : QDialog(parent)
    , m_initialBaudRate(settings.baudRate)
    , m_baudRate(new QComboBox(this))
    , m_dataBits(new QComboBox(this))
    , m_parity(new QComboBox(this))
    , m_stopBits(new QComboBox(this))
    , m_flowControl(new QComboBox(this))
{
    setObjectName(QStringLiteral("PortSettingsDialog"));
    setWindowTitle(QStringLiteral("Параметры порта ") + portName);

    // The usual rates; any other rate the adapter takes can be typed in.
    m_baudRate->setObjectName(QStringLiteral("BaudRate"));
    // Must come before setValidator, which acts on the line edit that this call creates.
    m_baudRate->setEditable(true);
    // Keeps Enter from adding a typed rate to the list as an item.
    m_baudRate->setInsertPolicy(QComboBox::NoInsert);
    m_baudRate->setValidator(new QIntValidator(1, 4000000, m_baudRate));
    for (int rate : {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200,
                     128000, 230400, 256000, 460800, 921600})
        m_baudRate->addItem(QString::number(rate), rate);
    // The rate's own item is the current one, so the arrow keys and the wheel step to its
    // neighbours; a rate typed in earlier has no item and is shown as text.
    if (const int index = m_baudRate->findData(settings.baudRate); index >= 0)
        m_baudRate->setCurrentIndex(index);
    else
        m_baudRate->setCurrentText(QString::number(settings.baudRate));

    m_dataBits->setObjectName(QStringLiteral("DataBits"));
    for (int bits : {5, 6, 7, 8})
        m_dataBits->addItem(QString::number(bits), bits);
    // The items have to be in place first, since select() searches them.
    select(m_dataBits, settings.dataBits);

    m_parity->setObjectName(QStringLiteral("Parity"));
    for (const QSerialPort::Parity parity : captions::kParities)
        m_parity->addItem(captions::parity(parity), parity);
    select(m_parity, settings.parity);

    m_stopBits->setObjectName(QStringLiteral("StopBits"));
    for (const QSerialPort::StopBits bits : captions::kStopBits) {
        // A skipped entry shifts those after it: without 1.5, two stop bits sit at index 1 instead
        // of 2. This is why the boxes are matched by data and not by position.
        if (serial::stopBitsAvailable(bits))
            m_stopBits->addItem(captions::stopBits(bits), bits);
    }
    select(m_stopBits, settings.stopBits);

    m_flowControl->setObjectName(QStringLiteral("FlowControl"));
    for (const QSerialPort::FlowControl flow : captions::kFlowControls)
        m_flowControl->addItem(captions::flowControl(flow), flow);
    select(m_flowControl, settings.flowControl);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Скорость, бит/с:"), m_baudRate);
    form->addRow(QStringLiteral("Биты данных:"), m_dataBits);
    form->addRow(QStringLiteral("Чётность:"), m_parity);
    form->addRow(QStringLiteral("Стоповые биты:"), m_stopBits);
    form->addRow(QStringLiteral("Управление потоком:"), m_flowControl);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    // The form layout was made without a parent; adding it here hands it to the dialog's own
    // layout.
    layout->addLayout(form);
    layout->addWidget(buttons);
}

serial::PortSettings PortSettingsDialog::settings() const
{
    serial::PortSettings s;
    bool ok = false;
    // Typing does not change the current item, so its data could still be 9600 while the text says
    // 250000; only the text is right for both.
    const int rate = m_baudRate->currentText().toInt(&ok);
    // The validator does not keep OK from being pressed on an emptied box. toInt then fails, and
    // the rate that the dialog was opened with is kept.
    s.baudRate = ok && rate > 0 ? rate : m_initialBaudRate;
    s.dataBits = chosen<QSerialPort::DataBits>(m_dataBits);
    s.parity = chosen<QSerialPort::Parity>(m_parity);
    s.stopBits = chosen<QSerialPort::StopBits>(m_stopBits);
    s.flowControl = chosen<QSerialPort::FlowControl>(m_flowControl);
    return s;
}
