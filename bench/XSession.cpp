/*
 * Runs a private Xvfb and talks to it over two connections, one that sends input and one that
 * watches windows. The watching connection is served by its own thread, which sleeps on the X
 * socket and an eventfd, stamps events as they arrive and sends pings when they are due. Other
 * threads hand it X requests through call() and read what it recorded under m_mutex, with
 * m_changed telling them of news. An XServer has to be constructed first, since it prepares Xlib
 * for threads and sets the error handler before either connection opens.
 */
#include "XSession.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr auto kPingInterval = 10ms;
// A window that is not busy answers a ping well within a millisecond.
constexpr auto kLate = 50ms;

// Windows the benchmark watches may be gone by the time a request about them arrives (a damage
// object of a destroyed window, a ping to a closed one): nothing to report.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

// Either the socket or the lock file marks a number as taken, even if a killed server left it
// behind.
bool displayTaken(int number)
{
    struct stat info = {};
    const std::string n = std::to_string(number);
    return stat(("/tmp/.X11-unix/X" + n).c_str(), &info) == 0 ||
           stat(("/tmp/.X" + n + "-lock").c_str(), &info) == 0;
}

} // namespace

XServer::XServer(const std::string &logPath)
{
    // Has to come before the other Xlib calls, because the library is later used from more than
    // one thread.
    XInitThreads();
    // Xlib's default handler would end the whole process at the first protocol error.
    XSetErrorHandler(ignoreErrors);
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> pick(100, 199);
    // A number already taken uses up one of the eight attempts. m_display stays -1, and ok()
    // false, until a server has confirmed its number.
    for (int attempt = 0; attempt < 8 && m_display < 0; ++attempt) {
        const int number = pick(random);
        if (displayTaken(number))
            continue;
        // Xvfb writes its display number to this pipe once it takes connections.
        int ready[2];
        if (pipe(ready) != 0)
            return;
        // Only the read end closes on exec; Xvfb must inherit the write end, whose number it gets
        // through -displayfd.
        fcntl(ready[0], F_SETFD, FD_CLOEXEC);
        auto process = std::make_unique<posix::Process>(
            std::vector<std::string>{"/usr/bin/Xvfb", ":" + std::to_string(number), "-screen", "0",
                                     "1280x1024x24", "-nolisten", "tcp", "-noreset", "-displayfd",
                                     std::to_string(ready[1])},
            std::vector<std::string>{}, logPath);
        // With our copy closed, an Xvfb that exits early ends the pipe, and read returns 0 instead
        // of leaving poll to run into its timeout.
        close(ready[1]);
        std::string answer;
        char buffer[32];
        pollfd fd = {ready[0], POLLIN, 0};
        while (process->started() && poll(&fd, 1, 5000) > 0) {
            const ssize_t got = read(ready[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(got));
            if (answer.find('\n') != std::string::npos)
                break;
        }
        close(ready[0]);
        // The newline proves the number complete: "142\n" confirms display 142, whereas "14" alone
        // could be half an answer.
        if (answer.find('\n') != std::string::npos && std::stoi(answer) == number) {
            m_display = number;
            m_process = std::move(process);
        }
    }
}

XServer::~XServer()
{
    if (!m_process)
        return;
    // Ended by SIGKILL it would leave its lock and socket behind.
    ::kill(m_process->pid(), SIGTERM);
    m_process->waitExit(3s);
}

XWatcher::XWatcher(const std::string &display) : m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    m_display = XOpenDisplay(display.c_str());
    int damageError = 0;
    // On this path m_ok stays false and no thread starts, which is why the destructor asks
    // joinable() first.
    if (!m_display || !XDamageQueryExtension(m_display, &m_damageEvent, &damageError))
        return;
    m_root = DefaultRootWindow(m_display);
    m_protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
    m_ping = XInternAtom(m_display, "_NET_WM_PING", False);
    m_pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
    XSelectInput(m_display, m_root, StructureNotifyMask | SubstructureNotifyMask);
    // The round trip makes the server take in the selection before the constructor returns, so a
    // window mapped afterwards is not missed.
    XSync(m_display, False);
    m_ok = true;
    // Started last, when the fields that the thread reads without a lock are set.
    m_thread = std::thread([this] { run(); });
}

XWatcher::~XWatcher()
{
    if (m_thread.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        // The thread may be asleep without a time limit, and setting m_stop alone would not wake
        // it.
        const std::uint64_t one = 1;
        if (write(m_wake, &one, sizeof one) != sizeof one)
            std::terminate();
        m_thread.join();
    }
    if (m_display)
        XCloseDisplay(m_display);
    close(m_wake);
}

// Queues the job, wakes the watcher's thread and blocks until the job has run there. The job runs
// without m_mutex held and may lock it itself. Calling this from the watcher's own thread would
// wait forever.
void XWatcher::call(std::function<void()> job)
{
    bool done = false;
    std::unique_lock lock(m_mutex);
    // The locals captured by reference stay alive because the caller does not return before done
    // is set.
    m_jobs.push_back([&] {
        job();
        const std::lock_guard doneLock(m_mutex);
        done = true;
        m_changed.notify_all();
    });
    const std::uint64_t one = 1;
    if (write(m_wake, &one, sizeof one) != sizeof one)
        std::terminate();
    m_changed.wait(lock, [&] { return done; });
}

void XWatcher::run()
{
    const int xfd = ConnectionNumber(m_display);
    for (;;) {
        XFlush(m_display);
        int timeout = -1;
        {
            const std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            if (!m_pingTargets.empty()) {
                // Rounded up, so that the thread does not wake just short of the due time and
                // spin. The unit is microseconds: 7500 left becomes 0 s and 7,500,000 ns below,
                // and -1 means no limit.
                const auto left =
                    std::chrono::ceil<std::chrono::microseconds>(m_pingDue - Clock::now());
                timeout = int(std::max<long>(0, long(left.count())));
            }
        }
        // Events that Xlib has already read into its queue no longer make the socket readable, so
        // sleeping while some are pending would leave them unhandled.
        if (XPending(m_display) == 0) {
            pollfd fds[2] = {{xfd, POLLIN, 0}, {m_wake, POLLIN, 0}};
            timespec wait = {timeout / 1000000, (timeout % 1000000) * 1000L};
            if (ppoll(fds, 2, timeout < 0 ? nullptr : &wait, nullptr) < 0 && errno != EINTR)
                return;
            if (fds[1].revents & POLLIN) {
                // One read resets the eventfd's counter. Several writes may merge into a single
                // wake-up, which is enough because the whole job queue is taken below.
                std::uint64_t count = 0;
                if (read(m_wake, &count, sizeof count) < 0 && errno != EAGAIN)
                    return;
            }
        }
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            handleEvent(&event);
        }
        std::vector<std::function<void()>> jobs;
        {
            const std::lock_guard lock(m_mutex);
            // Taken out under the lock but run without it, since each job locks m_mutex itself.
            jobs.swap(m_jobs);
        }
        for (auto &job : jobs)
            job();
        sendPings(Clock::now());
    }
}

void XWatcher::handleEvent(void *raw)
{
    // Stamped first, so that neither a wait for the mutex nor the property request below shifts
    // the time.
    const TimePoint at = Clock::now();
    auto *event = static_cast<XEvent *>(raw);
    if (event->type == m_damageEvent + XDamageNotify) {
        const auto *damage = reinterpret_cast<XDamageNotifyEvent *>(event);
        const Rect area{damage->area.x, damage->area.y, damage->area.width, damage->area.height};
        const std::lock_guard lock(m_mutex);
        const auto painted = m_painted.find(damage->drawable);
        if (painted == m_painted.end())
            return;
        const auto &ignored = painted->second.ignored;
        // The area is tested against each ignored rectangle on its own, not against their union.
        if (std::any_of(ignored.begin(), ignored.end(),
                        [&](const Rect &r) { return r.contains(area); }))
            return;
        painted->second.last = at;
        ++painted->second.count;
        m_changed.notify_all();
    } else if (event->type == MapNotify && event->xmap.event == m_root) {
        pid_t pid = 0;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(m_display, event->xmap.window, m_pidAtom, 0, 1, False, XA_CARDINAL,
                               &type, &format, &items, &after, &data) == Success &&
            data) {
            // Xlib hands out 32-bit properties as an array of unsigned long, even where that type
            // has 64 bits. A window without a usable property is recorded with pid 0.
            if (format == 32 && items == 1)
                pid = static_cast<pid_t>(*reinterpret_cast<unsigned long *>(data));
            XFree(data);
        }
        const std::lock_guard lock(m_mutex);
        // Mappings are kept, so waitMapped() also finds a window that was mapped before it was
        // called.
        m_mapped.push_back({event->xmap.window, pid, at});
        m_changed.notify_all();
    } else if (event->type == ClientMessage && event->xclient.message_type == m_protocols &&
               static_cast<unsigned long>(event->xclient.data.l[0]) == m_ping &&
               event->xclient.window == m_root) {
        const std::lock_guard lock(m_mutex);
        // The reply brings back the id from sendPings(). Ids go on counting across rounds, so a
        // reply to a stopped round finds no entry, and a second reply does not overwrite the
        // first.
        const auto ping = m_pings.find(event->xclient.data.l[1]);
        if (ping == m_pings.end() || ping->second.answered)
            return;
        ping->second.answered = at;
        // An answer after 60 ms shows that the window was stuck until now and restarts its
        // silence; one after 5 ms changes nothing there.
        if (at - ping->second.sent > kLate) {
            if (const auto painted = m_painted.find(ping->second.window);
                painted != m_painted.end())
                painted->second.lastLate = at;
        }
        m_changed.notify_all();
    }
}

void XWatcher::sendPings(TimePoint now)
{
    std::vector<XWindowId> targets;
    {
        const std::lock_guard lock(m_mutex);
        if (m_pingTargets.empty() || now < m_pingDue)
            return;
        targets = m_pingTargets;
        // Counting from the due time keeps the rhythm from drifting, and the second term prevents
        // a burst after a delay. Due at 100 ms and handled at 101, the next is due at 110; handled
        // at 130, it is due at 135.
        m_pingDue = std::max(m_pingDue + kPingInterval, now + kPingInterval / 2);
    }
    for (const XWindowId window : targets) {
        long id = 0;
        {
            const std::lock_guard lock(m_mutex);
            id = m_nextPing++;
            // Stamped separately for each window, so that a later one is not charged for the sends
            // before it.
            m_pings[id] = {window, Clock::now(), std::nullopt};
        }
        XEvent ping = {};
        ping.xclient.type = ClientMessage;
        ping.xclient.window = window;
        ping.xclient.message_type = m_protocols;
        ping.xclient.format = 32;
        ping.xclient.data.l[0] = static_cast<long>(m_ping);
        ping.xclient.data.l[1] = id; // the timestamp's place: the reply brings it back
        ping.xclient.data.l[2] = static_cast<long>(window);
        XSendEvent(m_display, window, False, NoEventMask, &ping);
        // Otherwise the request could sit in Xlib's buffer while its time is already running.
        XFlush(m_display);
    }
}

std::optional<std::pair<XWindowId, TimePoint>>
XWatcher::waitMapped(pid_t pid, TimePoint after, Duration timeout)
{
    std::unique_lock lock(m_mutex);
    std::optional<std::pair<XWindowId, TimePoint>> found;
    // The condition is tested before the first wait and at each wake-up, over the whole list. On a
    // timeout found stays empty.
    m_changed.wait_for(lock, timeout, [&] {
        for (const Mapped &mapped : m_mapped) {
            if (mapped.pid == pid && mapped.at >= after) {
                found = {mapped.window, mapped.at};
                return true;
            }
        }
        return false;
    });
    return found;
}

void XWatcher::watchPaint(XWindowId window, const std::vector<Rect> &ignored)
{
    call([&] {
        // Made on the watcher's thread, so no damage event of this object can be handled before
        // the record below exists.
        const Damage damage = XDamageCreate(m_display, window, XDamageReportRawRectangles);
        const std::lock_guard lock(m_mutex);
        // The starting time stands in for a last paint, so a window that never paints still
        // becomes quiet, counted from here.
        m_painted[window] = {damage, ignored, Clock::now(), 0, {}};
    });
}

void XWatcher::unwatchPaint(XWindowId window)
{
    call([&] {
        unsigned long damage = 0;
        {
            const std::lock_guard lock(m_mutex);
            const auto painted = m_painted.find(window);
            if (painted == m_painted.end())
                return;
            damage = painted->second.damage;
            // Damage events still on their way find no record after this and are dropped.
            m_painted.erase(painted);
        }
        XDamageDestroy(m_display, damage);
    });
}

std::pair<TimePoint, long> XWatcher::lastPaint(XWindowId window)
{
    const std::lock_guard lock(m_mutex);
    const Painted &painted = m_painted[window];
    return {painted.last, painted.count};
}

std::optional<TimePoint> XWatcher::waitQuiet(XWindowId window, Duration silence, Duration timeout)
{
    const TimePoint deadline = Clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    for (;;) {
        const TimePoint last = m_painted[window].last;
        const TimePoint now = Clock::now();
        // Out of a stall the window answers the pings that waited before it paints: the
        // silence counts from the later of its last paint and its last late answer.
        const TimePoint busy = std::max(last, m_painted[window].lastLate);
        // For a silence of 100 ms, a last paint at 200 ms and a late answer at 260, the wait ends
        // at 360 at the earliest, yet 200 is returned.
        if (now - busy >= silence && answering(window, now))
            return last;
        if (now >= deadline)
            return std::nullopt;
        // Sleeps until the silence could be complete, but at least 10 ms unless the deadline is
        // nearer. The time limit matters because a ping becomes overdue without any notification.
        m_changed.wait_until(lock, std::min(deadline, std::max(busy + silence, now + 10ms)));
    }
}

// A window counts as answering unless one of its pings has been open for more than 50 ms, so
// without pings the result is true.
bool XWatcher::answering(XWindowId window, TimePoint now) const
{
    return std::none_of(m_pings.begin(), m_pings.end(), [&](const auto &entry) {
        const Ping &ping = entry.second;
        return ping.window == window && !ping.answered && now - ping.sent > kLate;
    });
}

// Replaces the round under way, whichever windows it covered. The first ping is due at once, and
// the write wakes the thread, which may be asleep without a limit.
void XWatcher::startPings(const std::vector<XWindowId> &windows)
{
    {
        const std::lock_guard lock(m_mutex);
        m_pings.clear();
        m_pingTargets = windows;
        m_pingDue = Clock::now();
    }
    const std::uint64_t one = 1;
    if (write(m_wake, &one, sizeof one) != sizeof one)
        std::terminate();
}

std::map<XWindowId, PingResult> XWatcher::stopPings()
{
    std::map<XWindowId, PingResult> results;
    const std::lock_guard lock(m_mutex);
    const TimePoint now = Clock::now();
    // Gives each target an entry, even if the round ends before its first ping.
    for (const XWindowId window : m_pingTargets)
        results[window] = {};
    for (const auto &[id, ping] : m_pings) {
        PingResult &result = results[ping.window];
        ++result.sent;
        result.answered += ping.answered ? 1 : 0;
        result.longestMs =
            std::max(result.longestMs, msBetween(ping.sent, ping.answered.value_or(now)));
    }
    m_pingTargets.clear();
    m_pings.clear();
    return results;
}

XInput::XInput(const std::string &display)
{
    m_display = XOpenDisplay(display.c_str());
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (m_display && !XTestQueryExtension(m_display, &event, &error, &major, &minor)) {
        // Without XTEST the pointer is cleared again, as ok() looks at nothing else.
        XCloseDisplay(m_display);
        m_display = nullptr;
    }
}

XInput::~XInput()
{
    if (m_display)
        XCloseDisplay(m_display);
}

Point XInput::origin(XWindowId window)
{
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    return {x, y};
}

void XInput::moveTo(Point rootPoint)
{
    XTestFakeMotionEvent(m_display, -1, rootPoint.x, rootPoint.y, CurrentTime);
    // Waits until the server has processed the motion, so that its cost does not fall into a click
    // timed next.
    XSync(m_display, False);
}

TimePoint XInput::click()
{
    const TimePoint pressed = Clock::now();
    XTestFakeButtonEvent(m_display, Button1, True, CurrentTime);
    XTestFakeButtonEvent(m_display, Button1, False, CurrentTime);
    // Sends both events without waiting for a reply, so the caller can start watching for the
    // effect at once.
    XFlush(m_display);
    return pressed;
}

// XTEST presses keys, not characters, so a shifted character needs Shift held down around its key.
void XInput::key(unsigned long keysym, bool shift)
{
    const KeyCode shiftCode = XKeysymToKeycode(m_display, XK_Shift_L);
    const KeyCode code = XKeysymToKeycode(m_display, keysym);
    if (shift)
        XTestFakeKeyEvent(m_display, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(m_display, shiftCode, False, CurrentTime);
    XSync(m_display, False);
}

void XInput::typeText(const std::string &ascii)
{
    for (const char c : ascii) {
        // A printable ASCII character's keysym is its code.
        const auto keysym = static_cast<KeySym>(static_cast<unsigned char>(c));
        const KeyCode code = XKeysymToKeycode(m_display, keysym);
        // Level 0 is what the key gives without Shift. On a US layout 'a' is found there, while
        // 'A' shares the key but sits at level 1, so Shift is pressed.
        key(keysym, XkbKeycodeToKeysym(m_display, code, 0, 0) != keysym);
    }
}

void XInput::controlChord(char letter)
{
    const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
    XTestFakeKeyEvent(m_display, control, True, CurrentTime);
    key(static_cast<KeySym>(letter), false);
    // Without this release Control would stay down, and later text would arrive as shortcuts.
    XTestFakeKeyEvent(m_display, control, False, CurrentTime);
    XSync(m_display, False);
}

// Only sends the request and returns; waiting for the program to end is left to the caller.
void XInput::requestClose(XWindowId window)
{
    XEvent close = {};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &close);
    XFlush(m_display);
}

} // namespace bench
