#include "serial/ReplyReader.h"

#include "serial/ComError.h"
#include "serial/ComPort.h"

#include <algorithm>
#include <utility>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace serial {

namespace {

// The slice just read came through the port's buffer in small pieces, all free again now; the C
// library keeps such pages for later unless asked to give them back. What it buys: the memory a
// long reply leaves behind (the benchmark's "memory kept afterwards") is about the reply itself,
// not the reply and the port buffer's pages besides.
void returnFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace

ReplyReader::ReplyReader(ComPort *port, QObject *parent)
    : QObject(parent), m_port(port), m_delay(this), m_slices(this)
{
    m_delay.setSingleShot(true);
    m_delay.setTimerType(Qt::PreciseTimer); // a coarse one may end 5 % early
    m_slices.setSingleShot(true);
    m_slices.setInterval(0);

    connect(port, &ComPort::rxChar, this, &ReplyReader::onBytesArrived);
    connect(&m_delay, &QTimer::timeout, this, [this] { guarded([this] { onDelayOver(); }); });
    connect(&m_slices, &QTimer::timeout, this, [this] { guarded([this] { readSlice(); }); });
    // The port is still open here: the reply in hand and whatever followed it can be read.
    connect(port, &ComPort::aboutToClose, this, [this] { guarded([this] { finish(); }); });
    connect(port, &QObject::destroyed, this, &ReplyReader::drop);
}

void ReplyReader::setReadDelay(int ms)
{
    m_readDelay = std::max(ms, 0);
}

// The port's errors are exceptions; none may leave a slot.
template<typename F> void ReplyReader::guarded(F &&step)
{
    try {
        step();
    } catch (const EComError &e) {
        drop();
        emit readFailed(e.failure());
    }
}

void ReplyReader::onBytesArrived()
{
    if (!busy())
        m_delay.start(m_readDelay);
}

void ReplyReader::onDelayOver()
{
    const int n = m_port->inputCount();
    if (n <= 0)
        return;
    emit replyCounted(n);
    if (n > kSliceBytes) {
        m_reply = QByteArray(n, Qt::Uninitialized); // its pages are taken as the slices fill it
        m_filled = 0;
        readSlice();
        return;
    }
    emit replyRead(m_port->readBytes(n));
}

void ReplyReader::readSlice()
{
    const qsizetype count = std::min(kSliceBytes, m_reply.size() - m_filled);
    m_port->readBytes(m_reply.data() + m_filled, int(count));
    m_filled += count;
    returnFreedMemory(); // before this reply's next pages are taken
    if (m_filled < m_reply.size()) {
        m_slices.start();
        return;
    }
    m_filled = 0;
    emit replyRead(std::exchange(m_reply, QByteArray()));
    startNextIfWaiting();
}

// Bytes that arrived while a reply was read are the next reply; the port told of them while this
// one was in hand, and will not again.
void ReplyReader::startNextIfWaiting()
{
    if (m_port->active() && m_port->inputCount() > 0)
        m_delay.start(m_readDelay);
}

void ReplyReader::finish()
{
    const bool slicing = m_slices.isActive();
    m_delay.stop();
    m_slices.stop();
    if (slicing) {
        m_port->readBytes(m_reply.data() + m_filled, int(m_reply.size() - m_filled));
        m_filled = 0;
        emit replyRead(std::exchange(m_reply, QByteArray()));
    }
    readAllNow();
}

void ReplyReader::readAllNow()
{
    if (!m_port->active())
        return;
    if (const int n = m_port->inputCount(); n > 0)
        emit replyRead(m_port->readBytes(n));
}

void ReplyReader::drop()
{
    m_delay.stop();
    m_slices.stop();
    m_reply = QByteArray();
    m_filled = 0;
}

} // namespace serial
