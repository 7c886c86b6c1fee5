#include "serial/ComPort.h"

#include <QSerialPortInfo>

#include <algorithm>
#include <limits>
#include <utility>

namespace serial {

ComPort::ComPort(QObject *parent)
    : QObject(parent), m_modemTimer(this), m_writeTimer(this), m_drainTimer(this)
{
    m_modemTimer.setInterval(kModemPollMs);
    connect(&m_modemTimer, &QTimer::timeout, this, &ComPort::pollModemLines);
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setTimerType(Qt::PreciseTimer); // a coarse one may end 5 % early
    connect(&m_writeTimer, &QTimer::timeout, this, &ComPort::onWriteTimeout);
    m_drainTimer.setInterval(kDrainPollMs);
    connect(&m_drainTimer, &QTimer::timeout, this, &ComPort::checkOutput);
}

ComPort::~ComPort()
{
    dropWaiting();
    m_inFlightTakenBack = {}; // its writer may already be gone
    if (m_line) {
        m_line->disconnect(this);
        m_line->close();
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
    if (m_active || m_opening)
        throw EComError::openPort();
    m_deviceName = name;
}

void ComPort::setActive(bool on)
{
    if (on && !m_active && !m_opening)
        open();
    else if (!on && m_opening)
        cancelOpen();
    else if (!on && m_active)
        close();
}

void ComPort::open()
{
    // A new transport for every open: the name says which kind it is.
    std::unique_ptr<Transport> made = makeLine(m_deviceName);
    if (m_line) {
        m_line->disconnect(this);
        m_line->deleteLater(); // it may be inside one of its own signals
    }
    m_line = made.release();
    m_line->setParent(this);
    Transport *line = m_line;
    connect(line, &Transport::readyRead, this, [this] {
        if (m_active)
            emit rxChar();
    });
    connect(line, &Transport::outputMoved, this, &ComPort::checkOutput);
    connect(line, &Transport::modemLinesChanged, this, [this](bool cts, bool dsr) {
        if (m_active)
            setModemLines(cts, dsr);
    });
    connect(line, &Transport::opened, this, &ComPort::finishOpen);
    connect(line, &Transport::failed, this, [this](const LinkFailure &failure) {
        m_opening = false;
        emit openingChanged(false);
        emit openFailed(failure);
    });
    connect(line, &Transport::lost, this, [this](const LinkFailure &failure) {
        if (!m_active)
            return;
        m_lineLost = true;
        close();
        emit lineFailed(failure);
    });

    // A local device opens here or throws; a port across the network goes on in the background.
    m_lineLost = false;
    if (line->open(m_settings)) {
        finishOpen();
        return;
    }
    m_opening = true;
    emit openingChanged(true);
}

void ComPort::finishOpen()
{
    const bool wasOpening = std::exchange(m_opening, false);
    const std::optional<ModemLines> lines = readModemLines();
    m_hasModemLines = lines.has_value();

    m_active = true;
    m_pendingAtLastMove = 0;
    m_inFlight = 0;
    m_stalled = false;
    if (lines) {
        setModemLines(lines->cts, lines->dsr);
        // A local port is looked at; a remote one tells every change.
        if (!m_line->notifiesModemLines())
            m_modemTimer.start();
    }
    if (wasOpening)
        emit openingChanged(false);
    emit afterOpen();
}

void ComPort::cancelOpen()
{
    m_opening = false;
    m_line->close();
    emit openingChanged(false);
}

void ComPort::close()
{
    // The port is still open here: what has arrived can still be read, the bytes the driver
    // holds as well as those already taken from it.
    if (!m_lineLost)
        m_line->takeInput();
    emit aboutToClose();
    m_active = false;
    m_modemTimer.stop();
    m_writeTimer.stop();
    m_drainTimer.stop();
    m_stalled = false;
    dropWaiting();
    // What has not gone out is dropped, not waited for: taken back before the transport closes,
    // so that its writer learns how much of it did not go out.
    takeBackOutput();
    m_line->close();
    m_hasModemLines = false;
    setModemLines(false, false);
    emit afterClose();
}

void ComPort::requireOpen() const
{
    if (!m_active)
        throw EComError::closedPort();
}

qint64 ComPort::pendingOutput() const
{
    return m_line && m_line->isOpen() ? m_line->pendingOutput() : 0;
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
    // outputMoved tells when the transport's own buffer empties, but nothing tells when the
    // driver's (or the kernel's) queue does.
    m_drainTimer.start();
}

void ComPort::handOver(const QByteArray &bytes,
                       const std::function<void()> &handedOver,
                       std::function<void(qsizetype)> takenBack)
{
    m_line->write(bytes);
    m_inFlight = bytes.size();
    m_inFlightTakenBack = std::move(takenBack);
    // Qt would write from the event loop, after the window has repainted. Into the driver (or
    // the socket) now; what it does not take yet stays buffered, in order, and follows from the
    // event loop.
    m_line->flush();
    watchOutput();
    emit afterWrite(static_cast<int>(bytes.size()));
    if (handedOver)
        handedOver();
}

// Takes back what has not gone out of the last write, as far as the transport can (see
// Transport::discardOutput); its writer learns how much that was.
qint64 ComPort::takeBackOutput()
{
    const qint64 pending = pendingOutput();
    // A socket cannot take back what its kernel holds: that still goes out.
    const qint64 kept = pending > 0 ? m_line->discardOutput() : 0;
    const qint64 notSent = std::min<qint64>(pending - kept, m_inFlight);
    m_inFlight = 0;
    m_pendingAtLastMove = 0;
    m_writeTimer.stop();
    if (const auto takenBack = std::exchange(m_inFlightTakenBack, {}); takenBack && notSent > 0)
        takenBack(notSent);
    return kept;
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
        qint64 pending = pendingOutput();
        const qsizetype size = m_inFlight;
        if (pending >= size) {
            // None of it has gone out: it is not sent, nor will it be when the line moves.
            pending = takeBackOutput();
            if (pending == 0) {
                emit writeFailed(EComError::timeout().failure());
                return;
            }
            // What a socket's kernel was given goes out all the same when the line moves.
            m_pendingAtLastMove = pending;
        }
        m_stalled = true;
        if (dropped) {
            emit writeFailed(EComError::timeout().failure());
            if (!m_active)
                return;
        }
        LinkFailure held;
        held.kind = LinkFailure::Kind::LineHeld;
        held.port = bareName(m_deviceName);
        held.heldBytes = pending;
        held.writtenBytes = size;
        emit writeHeld(held);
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
        emit writeFailed(e.failure()); // called from the event loop: nothing may be thrown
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
    const qint64 available = m_line->bytesAvailable();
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
    if (m_line->bytesAvailable() < count)
        throw EComError::timeout();
    m_line->read(buffer, count);
}

std::optional<ComPort::ModemLines> ComPort::readModemLines()
{
    return m_line->readModemLines();
}

void ComPort::pollModemLines()
{
    if (!m_active)
        return;
    const std::optional<ModemLines> lines = readModemLines();
    if (m_line->failing())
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

} // namespace serial
