/*
 * Serves port names from the last listing while the device set stored with it still matches the
 * current one. A listing begun by prefetch() is taken first, without that comparison, and becomes
 * the cached one.
 */
#include "serial/PortList.h"

#include "serial/ComPort.h"

#include <QDir>

#include <utility>

namespace serial {

namespace {

std::optional<QStringList> systemTtys()
{
#ifdef Q_OS_LINUX
    const QDir ttys(QStringLiteral("/sys/class/tty"));
    const QDir::Filters everyEntry =
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot;
    if (ttys.exists())
        return ttys.entryList(everyEntry, QDir::Name);
#endif
    return std::nullopt;
}

} // namespace

PortList &PortList::system()
{
    static PortList ports(&ComPort::listPorts, &systemTtys);
    return ports;
}

PortList::PortList(Lister list, DeviceSet devices)
    : m_list(std::move(list)), m_devices(std::move(devices))
{}

// A listing still running is waited for: its thread uses this object.
PortList::~PortList() = default;

PortList::Listing PortList::makeListing() const
{
    Listing listing;
    listing.devices = m_devices();
    listing.names = m_list();
    return listing;
}

void PortList::prefetch()
{
    if (!m_pending.valid())
        m_pending = std::async(std::launch::async, [this] { return makeListing(); });
}

QStringList PortList::names()
{
    if (m_pending.valid()) {
        // get() empties the future, so later calls compare devices; it also rethrows what the
        // worker threw.
        m_last = m_pending.get();
    } else {
        const std::optional<QStringList> devices = m_devices();
        // With {ttyS0} stored, {ttyS0, ttyUSB0} forces a new listing; an unreadable set does too,
        // even if the stored one was also unreadable.
        if (!m_last || !devices || devices != m_last->devices)
            m_last = makeListing();
    }
    return m_last->names;
}

} // namespace serial
