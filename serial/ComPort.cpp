#include "serial/ComPort.h"

#include <QDir>
#include <QSerialPortInfo>

#include <cerrno>
#include <limits>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#endif

namespace serial {

namespace {

QString openLocation(const QString &deviceName)
{
    QString location = systemLocation(deviceName);
#ifndef Q_OS_WIN
    // QSerialPort would put /dev/ before a relative path such as "dev2/link".
    if (!location.isEmpty() && QDir::isRelativePath(location))
        location = QDir::current().absoluteFilePath(location);
#endif
    return location;
}

} // namespace

ComPort::ComPort(QObject *parent) : QObject(parent), m_port(this), m_modemTimer(this)
{
    m_modemTimer.setInterval(kModemPollMs);
    connect(&m_modemTimer, &QTimer::timeout, this, &ComPort::pollModemLines);
    connect(&m_port, &QSerialPort::readyRead, this, &ComPort::rxChar);
    connect(&m_port, &QSerialPort::bytesWritten, this, [this] { m_sinceOutputMoved.restart(); });
    connect(&m_port, &QSerialPort::errorOccurred, this, &ComPort::onPortError);
}

ComPort::~ComPort()
{
    m_port.disconnect(this);
    if (m_port.isOpen()) {
        m_port.clear(QSerialPort::Output);
        m_port.close();
    }
}

QStringList ComPort::listPorts()
{
    QStringList names;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        names.append(info.portName());
    return names;
}

void ComPort::setDeviceName(const QString &name)
{
    if (name == m_deviceName)
        return;
    if (m_active)
        throw EComError::openPort();
    m_deviceName = name;
}

void ComPort::setActive(bool on)
{
    if (on == m_active)
        return;
    if (on)
        open();
    else
        close();
}

void ComPort::open()
{
    const QString location = openLocation(m_deviceName);
    if (location.isEmpty())
        throw EComError::system(ENOENT);

    m_port.setPortName(location);
    applySettings(); // stored for the open, so the line starts out right

    // QSerialPort locks the device and sets TIOCEXCL, so a port already in use fails here.
    errno = 0;
    if (!m_port.open(QIODevice::ReadWrite))
        throw systemError(errno);
    // The open does not check what the driver made of the settings (a pty keeps 8 data bits and
    // no parity whatever is asked); set again on the open port, each one is read back and a
    // refusal fails. Nothing stays open after a failure.
    errno = 0;
    if (!applySettings() || !m_port.clear(QSerialPort::AllDirections)) {
        const EComError error = systemError(errno);
        m_port.close();
        m_port.clearError();
        throw error;
    }

    // A pty and some adapters have no modem lines: TIOCMGET fails with "Inappropriate ioctl for
    // device". That is not an error of the port; the lamps then stay dark.
    if (m_port.error() != QSerialPort::NoError)
        m_port.clearError(); // left from an earlier failed open
    const QSerialPort::PinoutSignals pins = m_port.pinoutSignals();
    m_hasModemLines = m_port.error() == QSerialPort::NoError;
    if (!m_hasModemLines)
        m_port.clearError();

    m_location = location;
    m_active = true;
    m_lineLost = false;
    ++m_generation;
    m_pendingAfterLastWrite = 0;
    m_sinceOutputMoved.start();
    if (m_hasModemLines) {
        setModemLines(pins.testFlag(QSerialPort::ClearToSendSignal),
                      pins.testFlag(QSerialPort::DataSetReadySignal));
        m_modemTimer.start();
    }
    emit afterOpen();
}

bool ComPort::applySettings()
{
    return m_port.setBaudRate(m_settings.baudRate) && m_port.setDataBits(m_settings.dataBits) &&
           m_port.setParity(m_settings.parity) && m_port.setStopBits(m_settings.stopBits) &&
           m_port.setFlowControl(m_settings.flowControl);
}

void ComPort::close()
{
    // The port is still open here: what has arrived can still be read.
    emit aboutToClose();
    m_active = false;
    m_modemTimer.stop();
    // Closing a tty waits for its output to drain, for up to 30 s on a line held off by flow
    // control. The window must not freeze on a stuck line: drop the output first.
    m_port.clear(QSerialPort::Output);
    m_port.close();
    m_port.clearError();
    m_hasModemLines = false;
    setModemLines(false, false);
    emit afterClose();
}

void ComPort::requireOpen() const
{
    if (!m_active)
        throw EComError::closedPort();
}

// errorString() is the system's text for errno where a system call failed, else one of
// QSerialPort's own ("Permission error while locking the device"), which has no code.
EComError ComPort::systemError(int err) const
{
    const QString text = m_port.errorString();
    return EComError(err != 0 && text == qt_error_string(err) ? err : 0, text);
}

qint64 ComPort::pendingOutput() const
{
    if (!m_active)
        return 0;
    qint64 pending = m_port.bytesToWrite();
#if defined(Q_OS_UNIX) && defined(TIOCOUTQ)
    // Bytes the driver has taken but the UART has not sent yet (always 0 on a pty).
    int queued = 0;
    if (::ioctl(m_port.handle(), TIOCOUTQ, &queued) == 0 && queued > 0)
        pending += queued;
#endif
    return pending;
}

bool ComPort::outputPending() const
{
    return pendingOutput() > 0;
}

void ComPort::write(const QByteArray &bytes)
{
    requireOpen();
    if (bytes.isEmpty())
        return;
    const qint64 pending = pendingOutput();
    if (pending == 0 || pending < m_pendingAfterLastWrite) {
        m_sinceOutputMoved.restart();
    } else if (m_sinceOutputMoved.elapsed() >
               kWriteTimeoutConstantMs + kWriteTimeoutPerByteMs * pending) {
        // The output that did not go out is reported here and dropped, so the next frame starts
        // on a clean line instead of behind the stuck remains of the last one.
        m_port.clear(QSerialPort::Output);
        m_port.clearError();
        m_pendingAfterLastWrite = 0;
        m_sinceOutputMoved.restart();
        throw EComError::timeout();
    }

    errno = 0;
    if (m_port.write(bytes) != bytes.size())
        throw systemError(errno);
    m_pendingAfterLastWrite = pending + bytes.size();
    emit afterWrite(static_cast<int>(bytes.size()));
}

int ComPort::inputCount() const
{
    requireOpen();
    const qint64 available = m_port.bytesAvailable();
    return static_cast<int>(qMin<qint64>(available, std::numeric_limits<int>::max()));
}

QByteArray ComPort::readBytes(int count)
{
    requireOpen();
    if (count <= 0)
        return {};
    if (m_port.bytesAvailable() < count)
        throw EComError::timeout();
    return m_port.read(count);
}

void ComPort::pollModemLines()
{
    if (!m_active)
        return;
    if (m_port.error() != QSerialPort::NoError)
        m_port.clearError();
    const QSerialPort::PinoutSignals pins = m_port.pinoutSignals();
    if (m_lineLost)
        return; // the poll found the device gone and the port is being closed
    if (m_port.error() != QSerialPort::NoError) {
        m_port.clearError();
        m_modemTimer.stop();
        m_hasModemLines = false;
        setModemLines(false, false);
        return;
    }
    setModemLines(pins.testFlag(QSerialPort::ClearToSendSignal),
                  pins.testFlag(QSerialPort::DataSetReadySignal));
}

void ComPort::setModemLines(bool cts, bool dsr)
{
    if (cts == m_cts && dsr == m_dsr)
        return;
    m_cts = cts;
    m_dsr = dsr;
    emit modemLinesChanged(cts, dsr);
}

void ComPort::onPortError(QSerialPort::SerialPortError error)
{
    if (!m_active || m_lineLost)
        return;
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError &&
        error != QSerialPort::WriteError)
        return;

    // When the device goes away QSerialPort raises this error again on every pass of the event
    // loop for as long as the port stays open, and errorString() then holds a stale errno text.
    // Act on the first one only, and close one pass later, outside QSerialPort's own notifier.
    m_lineLost = true;
    m_modemTimer.stop();
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation] {
            if (!m_active || generation != m_generation)
                return; // closed, or closed and opened again, in the meantime
            const QString location = m_location;
            close();
            emit lineFailed(tr("The connection to %1 was lost (device unplugged or switched off);"
                               " the port was closed")
                                .arg(location));
        },
        Qt::QueuedConnection);
}

} // namespace serial
