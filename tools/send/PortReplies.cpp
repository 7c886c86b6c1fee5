/*
 * Turns the port's rxChar notices into replies: a notice starts a one-shot timer, whose expiry
 * reads the waiting bytes and emits them, or the read error.
 */
#include "PortReplies.h"

namespace send {

PortReplies::PortReplies(serial::ComPort *port, QObject *parent)
    : QObject(parent), m_port(port), m_delay(this)
{
    m_delay.setSingleShot(true);
    m_delay.setTimerType(Qt::PreciseTimer);
    m_delay.setInterval(100);
    connect(&m_delay, &QTimer::timeout, this, &PortReplies::read);
    connect(m_port, &serial::ComPort::rxChar, this, [this] {
        // Restarting on later notices would postpone the read while bytes keep coming.
        if (!m_delay.isActive())
            m_delay.start();
    });
}

void PortReplies::read()
{
    try {
        const int count = m_port->inputCount();
        if (count > 0)
            emit replyRead(m_port->readBytes(count));
    } catch (const serial::EComError &e) {
        emit readFailed(e.message());
    }
}

} // namespace send
