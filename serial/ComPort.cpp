#include "serial/ComPort.h"

#include <QDir>
#include <QFile>
#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <utility>

#ifdef Q_OS_UNIX
#include <poll.h>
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

// QSerialPort locks a port with a file in the system's lock folder named "LCK.." and the port's
// path ("/dev/" left out, each slash an underscore). Behind a deep enough path that name is more
// than a folder can hold, and the open fails as though another program held the port. The
// device's own path names the same port, in the lock any other program takes for it.
QString lockableLocation(const QString &location)
{
#ifdef Q_OS_UNIX
    const auto lockNameFits = [](const QString &path) {
        const QLatin1String dev("/dev/");
        const QString port = path.startsWith(dev) ? path.mid(dev.size()) : path;
        return QFile::encodeName(port).size() + qsizetype(sizeof "LCK..") - 1 <= NAME_MAX;
    };
    if (lockNameFits(location))
        return location;
    char *resolved = ::realpath(QFile::encodeName(location).constData(), nullptr);
    if (!resolved)
        throw EComError::system(errno); // the path itself names no device
    const QString device = QFile::decodeName(resolved);
    std::free(resolved);
    if (!lockNameFits(device))
        throw EComError::system(ENAMETOOLONG);
    return device;
#else
    return location;
#endif
}

// The device behind the descriptor has hung up (unplugged, switched off, the far end of a pty
// closed) or the descriptor no longer names one.
bool hungUp(qintptr handle)
{
#ifdef Q_OS_UNIX
    pollfd line{int(handle), POLLIN | POLLOUT, 0};
    const int saved = errno; // the caller may still look at the failure that brought it here
    const bool gone = ::poll(&line, 1, 0) == 1 && (line.revents & (POLLHUP | POLLERR | POLLNVAL));
    errno = saved;
    return gone;
#else
    Q_UNUSED(handle);
    return false;
#endif
}

} // namespace

ComPort::ComPort(QObject *parent)
    : QObject(parent), m_port(this), m_modemTimer(this), m_writeTimer(this), m_drainTimer(this)
{
    m_modemTimer.setInterval(kModemPollMs);
    connect(&m_modemTimer, &QTimer::timeout, this, &ComPort::pollModemLines);
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setTimerType(Qt::PreciseTimer); // a coarse one may end 5 % early
    connect(&m_writeTimer, &QTimer::timeout, this, &ComPort::onWriteTimeout);
    m_drainTimer.setInterval(kDrainPollMs);
    connect(&m_drainTimer, &QTimer::timeout, this, &ComPort::checkOutput);
    connect(&m_port, &QSerialPort::readyRead, this, &ComPort::rxChar);
    connect(&m_port, &QSerialPort::bytesWritten, this, &ComPort::checkOutput);
    connect(&m_port, &QSerialPort::errorOccurred, this, &ComPort::onPortError);
}

ComPort::~ComPort()
{
    m_port.disconnect(this);
    dropWaiting();
    m_inFlightTakenBack = {}; // its writer may already be gone
    if (m_port.isOpen()) {
        if (pendingOutput() > 0)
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

    m_port.setPortName(lockableLocation(location));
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

    m_lineLost = false;
    const std::optional<ModemLines> lines = readModemLines();
    m_hasModemLines = lines.has_value();

    m_active = true;
    ++m_generation;
    m_pendingAtLastMove = 0;
    m_inFlight = 0;
    m_stalled = false;
    if (lines) {
        setModemLines(lines->cts, lines->dsr);
        m_modemTimer.start();
    }
    emit afterOpen();
}

bool ComPort::applySettings()
{
    if (!stopBitsAvailable(m_settings.stopBits)) {
        errno = EINVAL;
        return false;
    }
    return m_port.setBaudRate(m_settings.baudRate) && m_port.setDataBits(m_settings.dataBits) &&
           m_port.setParity(m_settings.parity) && m_port.setStopBits(m_settings.stopBits) &&
           m_port.setFlowControl(m_settings.flowControl);
}

void ComPort::close()
{
    // The port is still open here: what has arrived can still be read, the bytes the driver
    // holds as well as those QSerialPort has taken from it.
    if (!m_lineLost)
        takeInputFromDriver();
    emit aboutToClose();
    m_active = false;
    m_modemTimer.stop();
    m_writeTimer.stop();
    m_drainTimer.stop();
    m_stalled = false;
    dropWaiting();
    // Closing a tty waits for its output to drain, for up to 30 s on a line held off by flow
    // control. The window must not freeze on a stuck line: drop the output first, and tell its
    // writer how much of it did not go out.
    takeBackOutput();
    m_port.close();
    m_port.clearError();
    m_hasModemLines = false;
    setModemLines(false, false);
    emit afterClose();
}

// QSerialPort takes input from the driver only from the event loop; a close comes before it has
// looked again.
void ComPort::takeInputFromDriver()
{
#if defined(Q_OS_UNIX) && defined(FIONREAD)
    int waiting = 0;
    while (::ioctl(m_port.handle(), FIONREAD, &waiting) == 0 && waiting > 0) {
        if (!m_port.waitForReadyRead(0)) // data is there: this does not wait
            break;
    }
    m_port.clearError();
#endif
}

void ComPort::requireOpen() const
{
    if (!m_active)
        throw EComError::closedPort();
}

// errorString() is the system's text for errno where a system call failed, else one of
// QSerialPort's own, which has no code.
EComError ComPort::systemError(int err) const
{
    if (m_port.error() == QSerialPort::NoError && err != 0)
        return EComError::system(err); // refused by us, with the system's code for it
    const QString text = m_port.errorString();
    // QSerialPort found its lock file for the device held: another program has the port open.
    // Its own text would send the user hunting for permissions; say what the system says of a
    // device in use.
    if (m_port.error() == QSerialPort::PermissionError &&
        text == QSerialPort::tr("Permission error while locking the device"))
        return EComError::system(EBUSY);
    if (err != 0 && text == qt_error_string(err))
        return EComError::system(err); // in the window's language
    return EComError(0, text);
}

qint64 ComPort::pendingOutput() const
{
    if (!m_port.isOpen())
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
    return m_active && pendingOutput() > 0;
}

void ComPort::write(const QByteArray &bytes,
                    std::function<void()> handedOver,
                    std::function<void(qsizetype)> takenBack)
{
    requireOpen();
    if (bytes.isEmpty())
        return;
    checkOutput(); // the earlier output may have gone, or moved, since it was last looked at
    if (m_stalled || !m_waiting.isEmpty())
        throw EComError::timeout();
    if (pendingOutput() == 0) {
        handOver(bytes, handedOver, std::move(takenBack));
        return;
    }
    m_waiting = bytes;
    m_waitingHandedOver = std::move(handedOver);
    m_waitingTakenBack = std::move(takenBack);
    // bytesWritten tells when QSerialPort's buffer empties, but nothing tells when the driver's
    // queue does.
    m_drainTimer.start();
}

void ComPort::handOver(const QByteArray &bytes,
                       const std::function<void()> &handedOver,
                       std::function<void(qsizetype)> takenBack)
{
    errno = 0;
    if (m_port.write(bytes) != bytes.size())
        throw systemError(errno);
    m_inFlight = bytes.size();
    m_inFlightTakenBack = std::move(takenBack);
    // QSerialPort would write from the event loop, after the window has repainted. Into the
    // driver now; what it does not take yet stays in QSerialPort's buffer, in order, and follows
    // from the event loop.
    m_port.flush();
    watchOutput();
    emit afterWrite(static_cast<int>(bytes.size()));
    if (handedOver)
        handedOver();
}

// Drops what has not gone out of the last write; its writer learns how much that was. Output the
// driver has passed on is left alone: a flush would also drop the last bytes still in the UART's
// FIFO, and on a pty what the peer has not read yet.
void ComPort::takeBackOutput()
{
    const qint64 pending = pendingOutput();
    const qint64 notSent = std::min<qint64>(pending, m_inFlight);
    if (pending > 0)
        m_port.clear(QSerialPort::Output);
    m_inFlight = 0;
    m_pendingAtLastMove = 0;
    m_writeTimer.stop();
    if (const auto takenBack = std::exchange(m_inFlightTakenBack, {}); takenBack && notSent > 0)
        takenBack(notSent);
}

void ComPort::watchOutput()
{
    m_pendingAtLastMove = pendingOutput();
    if (m_pendingAtLastMove == 0) {
        m_writeTimer.stop();
        m_inFlight = 0;
        m_inFlightTakenBack = {};
        return;
    }
    const qint64 timeoutMs = kWriteTimeoutConstantMs + kWriteTimeoutPerByteMs * m_pendingAtLastMove;
    m_writeTimer.start(static_cast<int>(qMin<qint64>(timeoutMs, std::numeric_limits<int>::max())));
}

// The output has gone out, or moved, since it was last looked at: a waiting write follows it, and
// the write time-out starts again from now.
void ComPort::checkOutput()
{
    if (!m_active)
        return;
    const qint64 pending = pendingOutput();
    if (pending == 0) {
        m_stalled = false;
        m_pendingAtLastMove = 0;
        m_writeTimer.stop();
        m_inFlight = 0;
        m_inFlightTakenBack = {};
        if (!m_waiting.isEmpty())
            handOverWaiting();
        else
            m_drainTimer.stop();
    } else if (pending < m_pendingAtLastMove) {
        m_stalled = false;
        watchOutput();
    }
}

void ComPort::onWriteTimeout()
{
    checkOutput();
    if (!m_active || m_writeTimer.isActive() || pendingOutput() == 0)
        return; // it moved, or went out
    if (!m_stalled) {
        m_drainTimer.stop();
        const bool dropped = !m_waiting.isEmpty();
        dropWaiting();
        const qint64 pending = pendingOutput();
        if (pending >= m_inFlight) {
            // None of it has gone out: it is not sent, nor will it be when the line moves.
            takeBackOutput();
            emit writeFailed(EComError::timeout().message());
            return;
        }
        m_stalled = true;
        if (dropped) {
            emit writeFailed(EComError::timeout().message());
            if (!m_active)
                return;
        }
        emit writeHeld(QStringLiteral("Линия задерживает передачу: %1 из %2 байт ещё не "
                                      "переданы, они будут отправлены, когда линия освободится")
                           .arg(pending)
                           .arg(m_inFlight));
        if (!m_active)
            return;
    }
    // The driver's queue moves without a signal: keep looking, slowly, until it does.
    m_writeTimer.start();
}

void ComPort::handOverWaiting()
{
    m_drainTimer.stop();
    const QByteArray bytes = std::exchange(m_waiting, {});
    const std::function<void()> handedOver = std::exchange(m_waitingHandedOver, {});
    std::function<void(qsizetype)> takenBack = std::exchange(m_waitingTakenBack, {});
    try {
        handOver(bytes, handedOver, std::move(takenBack));
    } catch (const EComError &e) {
        emit writeFailed(e.message()); // called from the event loop: nothing may be thrown
    }
}

void ComPort::dropWaiting()
{
    m_waiting.clear();
    m_waitingHandedOver = {};
    m_waitingTakenBack = {};
}

int ComPort::inputCount() const
{
    requireOpen();
    const qint64 available = m_port.bytesAvailable();
    return static_cast<int>(qMin<qint64>(available, std::numeric_limits<int>::max()));
}

QByteArray ComPort::readBytes(int count)
{
    QByteArray bytes(qMax(count, 0), Qt::Uninitialized);
    readBytes(bytes.data(), count);
    return bytes;
}

void ComPort::readBytes(char *buffer, int count)
{
    requireOpen();
    if (count <= 0)
        return;
    if (m_port.bytesAvailable() < count)
        throw EComError::timeout();
    m_port.read(buffer, count);
}

// A pty and some adapters have no modem lines: TIOCMGET fails with "Inappropriate ioctl for
// device". That is not an error of the port; the lamps then stay dark.
std::optional<ComPort::ModemLines> ComPort::readModemLines()
{
    if (m_port.error() != QSerialPort::NoError)
        m_port.clearError(); // left from an earlier call
    const QSerialPort::PinoutSignals pins = m_port.pinoutSignals();
    if (m_port.error() != QSerialPort::NoError) {
        if (!m_lineLost) // the device is gone: the error stays for the close
            m_port.clearError();
        return std::nullopt;
    }
    return ModemLines{pins.testFlag(QSerialPort::ClearToSendSignal),
                      pins.testFlag(QSerialPort::DataSetReadySignal)};
}

void ComPort::pollModemLines()
{
    if (!m_active)
        return;
    const std::optional<ModemLines> lines = readModemLines();
    if (m_lineLost)
        return; // the poll found the device gone and the port is being closed
    if (!lines) {
        m_modemTimer.stop();
        m_hasModemLines = false;
        setModemLines(false, false);
        return;
    }
    setModemLines(lines->cts, lines->dsr);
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
    // A read that ends the line (end of file, the device hung up) returns 0 and sets no errno:
    // QSerialPort reports it with whatever errno an earlier call left, EAGAIN as often as not. So
    // the text alone never tells a held line from a lost one; the descriptor does.
    if (!hungUp(m_port.handle()) && m_port.errorString() == qt_error_string(EAGAIN)) {
        // The line takes nothing now (held off by flow control) and QSerialPort says so as an
        // error, ResourceError even, when its write is tried at once (flush): the bytes stay in
        // its buffer and go out when the line moves. Or a read found nothing yet, which makes
        // QSerialPort stop watching for input: it watches again (a hang-up not yet visible then
        // comes back here with the next read). Not a failure of the port.
        m_port.clearError();
        m_port.setReadBufferSize(m_port.readBufferSize());
        return;
    }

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
            const QString name = bareName(m_deviceName); // as the port box shows it
            close();
            emit lineFailed(QStringLiteral("Связь с портом %1 потеряна (устройство отключено или "
                                           "выключено), порт закрыт")
                                .arg(name));
        },
        Qt::QueuedConnection);
}

} // namespace serial
