#include "serial/LocalTransport.h"

#include "serial/ComError.h"
#include "serial/LineReadBack.h"
#include "serial/PortSettings.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/ioctl.h>
#endif

namespace serial {

namespace {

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

LocalTransport::LocalTransport(const QString &location, const QString &displayName, QObject *parent)
    : Transport(parent), m_port(this), m_location(location), m_displayName(displayName)
{
    connect(&m_port, &QSerialPort::readyRead, this, &Transport::readyRead);
    connect(&m_port, &QSerialPort::bytesWritten, this, &Transport::outputMoved);
    connect(&m_port, &QSerialPort::errorOccurred, this, &LocalTransport::onPortError);
}

LocalTransport::~LocalTransport()
{
    m_port.disconnect(this);
    close();
}

bool LocalTransport::open(const PortSettings &settings)
{
    if (m_location.isEmpty())
        throw EComError::system(ENOENT);
    m_port.setPortName(lockableLocation(m_location));
    applySettings(settings); // stored for the open, so the line starts out right

    // QSerialPort locks the device and sets TIOCEXCL, so a port already in use fails here.
    errno = 0;
    if (!m_port.open(QIODevice::ReadWrite))
        throw systemError(errno);
    // The open does not check what the driver made of the settings (a pty keeps 8 data bits and
    // no parity whatever is asked); set again on the open port, a setting the system refuses
    // fails. A driver may also keep another value without a word (an adapter that cannot do the
    // speed stays at one it can): so the tty's settings are read back, and one it does not have
    // as asked fails the open too. Nothing stays open after a failure.
    errno = 0;
    if (!applySettings(settings) || !m_port.clear(QSerialPort::AllDirections)) {
        const EComError error = systemError(errno);
        m_port.close();
        m_port.clearError();
        throw error;
    }
    if (const std::optional<EComError> error = readBack(settings)) {
        m_port.close();
        m_port.clearError();
        throw *error;
    }

    m_lineLost = false;
    ++m_generation;
    return true;
}

bool LocalTransport::applySettings(const PortSettings &settings)
{
    if (!stopBitsAvailable(settings.stopBits)) {
        errno = EINVAL;
        return false;
    }
    return m_port.setBaudRate(settings.baudRate) && m_port.setDataBits(settings.dataBits) &&
           m_port.setParity(settings.parity) && m_port.setStopBits(settings.stopBits) &&
           m_port.setFlowControl(settings.flowControl);
}

std::optional<EComError> LocalTransport::readBack(const PortSettings &settings) const
{
#ifdef Q_OS_UNIX
    const std::optional<TtyLine> line = readTtyLine(int(m_port.handle()));
    if (!line)
        return EComError::system(errno);
    if (const std::optional<LinkFailure::Setting> setting = settingNotTaken(settings, *line)) {
        LinkFailure failure;
        failure.kind = LinkFailure::Kind::SettingNotTaken;
        failure.port = m_displayName;
        failure.setting = *setting;
        failure.asked = settings;
        return EComError(failure);
    }
#else
    Q_UNUSED(settings);
#endif
    return std::nullopt;
}

void LocalTransport::close()
{
    if (m_port.isOpen()) {
        // Closing a tty waits for its output to drain, for up to 30 s on a line held off by flow
        // control. The window must not freeze on a stuck line: drop the output first. Output the
        // driver has passed on is left alone: a flush would also drop the last bytes still in the
        // UART's FIFO, and on a pty what the peer has not read yet.
        if (pendingOutput() > 0)
            m_port.clear(QSerialPort::Output);
        m_port.close();
    }
    m_port.clearError();
}

// errorString() is the system's text for errno where a system call failed, else one of
// QSerialPort's own, which has no code.
EComError LocalTransport::systemError(int err) const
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
        return EComError::system(err); // the system's, by its code
    LinkFailure failure;
    failure.kind = LinkFailure::Kind::Driver;
    failure.detail = text;
    return EComError(failure);
}

void LocalTransport::write(const QByteArray &bytes)
{
    errno = 0;
    if (m_port.write(bytes) != bytes.size())
        throw systemError(errno);
}

void LocalTransport::flush()
{
    m_port.flush();
}

qint64 LocalTransport::pendingOutput() const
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

qint64 LocalTransport::discardOutput()
{
    if (m_port.isOpen())
        m_port.clear(QSerialPort::Output);
    return pendingOutput();
}

qint64 LocalTransport::bytesAvailable() const
{
    return m_port.isOpen() ? m_port.bytesAvailable() : 0;
}

qint64 LocalTransport::read(char *buffer, qint64 maxSize)
{
    return m_port.isOpen() ? m_port.read(buffer, maxSize) : 0;
}

// QSerialPort takes input from the driver only from the event loop; a close comes before it has
// looked again.
void LocalTransport::takeInput()
{
#if defined(Q_OS_UNIX) && defined(FIONREAD)
    if (!m_port.isOpen())
        return;
    int waiting = 0;
    while (::ioctl(m_port.handle(), FIONREAD, &waiting) == 0 && waiting > 0) {
        if (!m_port.waitForReadyRead(0)) // data is there: this does not wait
            break;
    }
    m_port.clearError();
#endif
}

void LocalTransport::clearInput()
{
    if (m_port.isOpen())
        m_port.clear(QSerialPort::Input);
}

// A pty and some adapters have no modem lines: TIOCMGET fails with "Inappropriate ioctl for
// device". That is not an error of the port; the lamps then stay dark.
std::optional<ModemLines> LocalTransport::readModemLines()
{
    if (!m_port.isOpen())
        return std::nullopt;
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

void LocalTransport::onPortError(QSerialPort::SerialPortError error)
{
    if (!m_port.isOpen() || m_lineLost)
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
    // Act on the first one only, and report one pass later, outside QSerialPort's own notifier.
    m_lineLost = true;
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation] {
            if (!m_port.isOpen() || generation != m_generation)
                return; // closed, or closed and opened again, in the meantime
            LinkFailure failure;
            failure.kind = LinkFailure::Kind::DeviceGone;
            failure.port = m_displayName;
            emit lost(failure);
            if (m_port.isOpen() && generation == m_generation)
                close();
        },
        Qt::QueuedConnection);
}

} // namespace serial
