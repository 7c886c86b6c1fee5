#pragma once

#include "Measure.h"
#include "Process.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Kept free of Xlib's headers: their macros (None, Bool, Status) clash with everything else.
struct _XDisplay;

namespace bench {

using XWindowId = unsigned long;

// A private Xvfb on a random display :100..:199.
class XServer
{
public:
    XServer(const std::string &logPath);
    ~XServer();
    bool ok() const { return m_display >= 0; }
    std::string display() const { return ":" + std::to_string(m_display); }

private:
    int m_display = -1;
    std::unique_ptr<posix::Process> m_process;
};

struct PingResult
{
    double longestMs = 0; // a ping still unanswered at the stop counts until then
    int sent = 0;
    int answered = 0;
};

// A thread with a connection of its own that sees what the server does with the windows: which
// top-level is mapped when (SubstructureNotify on the root), when a window is painted (XDamage,
// raw rectangles) and how soon a window answers a _NET_WM_PING (sent every 10 ms; the replies come
// back to the root, selected with StructureNotify).
class XWatcher
{
public:
    explicit XWatcher(const std::string &display);
    ~XWatcher();
    bool ok() const { return m_ok; }

    // The first top-level of that process mapped at or after `after`.
    std::optional<std::pair<XWindowId, TimePoint>>
    waitMapped(pid_t pid, TimePoint after, Duration timeout);

    // Paints of the window outside `ignored` (client coordinates) from now on.
    void watchPaint(XWindowId window, const std::vector<Rect> &ignored);
    void unwatchPaint(XWindowId window);
    // The last paint seen (after watchPaint) and how many.
    std::pair<TimePoint, long> lastPaint(XWindowId window);
    // Waits until the window has not been painted for `silence` while it answers its pings (a
    // window stuck in a long layout paints nothing either); returns its last paint.
    std::optional<TimePoint> waitQuiet(XWindowId window, Duration silence, Duration timeout);

    void startPings(const std::vector<XWindowId> &windows);
    std::map<XWindowId, PingResult> stopPings();

private:
    void run();
    void call(std::function<void()> job); // runs it on the watcher's thread and waits
    void handleEvent(void *event);
    void sendPings(TimePoint now);
    bool answering(XWindowId window, TimePoint now) const; // under m_mutex

    struct Mapped
    {
        XWindowId window;
        pid_t pid;
        TimePoint at;
    };
    struct Painted
    {
        unsigned long damage = 0;
        std::vector<Rect> ignored;
        TimePoint last;
        long count = 0;
        TimePoint lastLate; // the last late answer to a ping
    };
    struct Ping
    {
        XWindowId window;
        TimePoint sent;
        std::optional<TimePoint> answered;
    };

    _XDisplay *m_display = nullptr;
    bool m_ok = false;
    int m_damageEvent = 0;
    unsigned long m_root = 0;
    unsigned long m_protocols = 0;
    unsigned long m_ping = 0;
    unsigned long m_pidAtom = 0;
    int m_wake = -1; // an eventfd

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::vector<Mapped> m_mapped;
    std::map<XWindowId, Painted> m_painted;
    std::vector<XWindowId> m_pingTargets;
    std::map<long, Ping> m_pings;
    long m_nextPing = 1;
    TimePoint m_pingDue;
    std::thread m_thread;
};

// Input through the server's XTEST extension, from this process on a connection of its own.
class XInput
{
public:
    explicit XInput(const std::string &display);
    ~XInput();
    bool ok() const { return m_display != nullptr; }

    Point origin(XWindowId window); // the window's client origin on the root
    void moveTo(Point rootPoint);
    // Press and release of the left button where the pointer is; the time just before the press.
    TimePoint click();
    void typeText(const std::string &ascii);
    void controlChord(char letter); // e.g. Ctrl+A
    // Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
    void requestClose(XWindowId window);

private:
    void key(unsigned long keysym, bool shift);

    _XDisplay *m_display = nullptr;
};

} // namespace bench
