#include "serial/ActivityLamp.h"

#include <utility>

namespace serial {

ActivityLamp::ActivityLamp(std::function<bool()> busy, QObject *parent)
    : QObject(parent), m_busy(std::move(busy)), m_timer(this)
{
    // A coarse timer may fire up to 5 % early; the tick would then find less than 100 ms gone
    // and keep the lamp lit for a whole extra period.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kDelayMs);
    connect(&m_timer, &QTimer::timeout, this, &ActivityLamp::tick);
}

void ActivityLamp::pulse()
{
    m_sincePulse.start();
    if (!m_timer.isActive())
        m_timer.start();
    changeLit(true);
}

void ActivityLamp::reset()
{
    m_timer.stop();
    changeLit(false);
}

void ActivityLamp::tick()
{
    if (m_sincePulse.elapsed() < kDelayMs || (m_busy && m_busy()))
        return;
    m_timer.stop();
    changeLit(false);
}

void ActivityLamp::changeLit(bool on)
{
    if (on == m_lit)
        return;
    m_lit = on;
    emit litChanged(on);
}

} // namespace serial
