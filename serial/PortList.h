#pragma once

#include <QStringList>

#include <functional>
#include <future>
#include <optional>

namespace serial {

// Serial port names, kept between listings. Asking the system for them is slow on Linux (a file
// opened for every terminal device under /sys), and the window asks each time the user enters the
// port box; so they are asked for again only when the set of the system's terminal devices has
// changed since (an adapter plugged in or pulled out), and every time where that set cannot be
// read. Used from one thread, apart from the listing that prefetch() starts.
class PortList
{
public:
    using Lister = std::function<QStringList()>;
    // The devices whose coming or going can change the list, or nothing when they cannot be
    // seen; cheap next to the listing.
    using DeviceSet = std::function<std::optional<QStringList>()>;

    // ComPort::listPorts(), watched through the entries of /sys/class/tty on Linux.
    static PortList &system();

    PortList(Lister list, DeviceSet devices);
    ~PortList();

    // Starts a listing in a worker thread, to run beside the rest of the start-up; the next
    // names() takes its result, waiting for the rest of it if it has not finished by then.
    void prefetch();
    QStringList names();

private:
    struct Listing
    {
        // Taken before the names: a device that comes during the listing is seen as a change
        // the next time.
        std::optional<QStringList> devices;
        QStringList names;
    };
    Listing makeListing() const;

    Lister m_list;
    DeviceSet m_devices;
    std::future<Listing> m_pending;
    std::optional<Listing> m_last;
};

} // namespace serial
