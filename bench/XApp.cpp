// The programs under test as child processes on a private Xvfb, driven through XTEST.

#include "Process.h"
#include "Session.h"
#include "XSession.h"

#include <csignal>
#include <filesystem>

#include <unistd.h>

namespace bench {

namespace {

// Drives the window of one child process: input goes through the session's XInput, paints and
// pings through its XWatcher, and resource figures are read by the child's pid. It owns the child
// but borrows the two connections by reference, so it must be destroyed before the session that
// started it.
class XApp : public AppWindow
{
public:
    XApp(std::unique_ptr<posix::Process> child,
         XWindowId window,
         TimePoint mapped,
         XInput &input,
         XWatcher &watcher)
        : m_child(std::move(child)), m_window(window), m_input(input), m_watcher(watcher)
    {
        // Start-up ends at the time the watcher stamped on the mapping, so the idle wait below
        // adds nothing to it.
        m_startMs = msBetween(m_child->startedAt(), mapped);
        // Ready once it has gone quiet after the first paint; only then is its place final.
        waitCpuIdle(m_child->pid(), 150ms, 5s);
        // Read once and added to each client coordinate: with an origin of (100, 50), moveTo({10,
        // 20}) puts the pointer at (110, 70). The window has to stay where it is from here on.
        m_origin = m_input.origin(m_window);
    }
    // A window dropped without an explicit close is still asked to end.
    ~XApp() override { close(); }

    XWindowId window() const { return m_window; }
    double startMs() const override { return m_startMs; }
    Usage usage() const override { return usageOf(m_child->pid()).value_or(Usage{}); }
    ThreadSwitches wakeups() const override { return contextSwitches(m_child->pid()); }
    bool holds(const std::string &path) const override { return holdsFile(m_child->pid(), path); }
    void settle() override { waitCpuIdle(m_child->pid(), 150ms, 10s); }

    void moveTo(Point p) override { m_input.moveTo({m_origin.x + p.x, m_origin.y + p.y}); }
    void click(Point p) override
    {
        moveTo(p);
        m_input.click();
    }
    TimePoint clickHere() override { return m_input.click(); }
    void selectAll() override { m_input.controlChord('a'); }
    void type(const std::string &ascii) override { m_input.typeText(ascii); }

    void startWatch(const std::vector<Rect> &ignored) override
    {
        // Watching paints comes first, so that the window's record already exists when a late ping
        // reply has to be noted in it.
        m_watcher.watchPaint(m_window, ignored);
        m_watcher.startPings({m_window});
    }
    std::optional<TimePoint> waitQuiet(Duration silence, Duration timeout) override
    {
        return m_watcher.waitQuiet(m_window, silence, timeout);
    }
    double stopWatch() override
    {
        m_watcher.unwatchPaint(m_window);
        // This ends the pings of all windows, not just this one's, because the watcher keeps a
        // single round of pings.
        return m_watcher.stopPings()[m_window].longestMs;
    }

    void close() override
    {
        if (!m_child->started())
            return;
        m_input.requestClose(m_window);
        // The program gets three seconds to obey the close request before it is killed.
        if (!m_child->waitExit(3s))
            m_child->kill();
    }

private:
    std::unique_ptr<posix::Process> m_child;
    XWindowId m_window;
    XInput &m_input;
    XWatcher &m_watcher;
    double m_startMs = 0;
    Point m_origin;
};

// Holds the server and the two connections that all its windows share. m_server is declared before
// m_input and m_watcher and is therefore destroyed after them, so the connections close while the
// server still runs.
class XAppSession : public Session
{
public:
    explicit XAppSession(const Paths &paths) : m_paths(paths), m_server(paths.work + "/xvfb.log")
    {
        // The connections stay null in this case; ok() asks the server first and so does not reach
        // them.
        if (!m_server.ok())
            return;
        m_input = std::make_unique<XInput>(m_server.display());
        m_watcher = std::make_unique<XWatcher>(m_server.display());
        m_runtime = m_paths.work + "/runtime";
        std::filesystem::create_directories(m_runtime);
        // The XDG rules want the runtime directory open to its owner alone, mode 0700.
        std::filesystem::permissions(m_runtime, std::filesystem::perms::owner_all);
    }

    bool ok() const { return m_server.ok() && m_input->ok() && m_watcher->ok(); }

    std::string describe() const override
    {
        return "Xvfb " + m_server.display() +
               ", input through XTEST from the benchmark's own process";
    }
    std::string quietMethod() const override
    {
        return "the window's last repaint (XDamage), the TX/RX lamps' afterglow left out";
    }
    std::string pingMethod() const override
    {
        return "_NET_WM_PING every 10 ms, replies seen on the root";
    }
    std::string clickPath() const override
    {
        return "X server's own click latency (bare Qt window: XTEST press -> release seen)";
    }
    bool separateProcesses() const override { return true; }
    void run(const std::function<void()> &work) override { work(); }

    std::unique_ptr<AppWindow> start(Program program, const std::vector<std::string> &args) override
    {
        std::vector<std::string> argv{program == Program::Kestrano ? m_paths.kestrano
                                                                   : m_paths.floor};
        argv.insert(argv.end(), args.begin(), args.end());
        auto child = std::make_unique<posix::Process>(
            argv,
            std::vector<std::string>{"DISPLAY=" + m_server.display(), "QT_QPA_PLATFORM=xcb",
                                     "XDG_RUNTIME_DIR=" + m_runtime},
            m_paths.work + (program == Program::Kestrano ? "/kestrano.log" : "/floor.log"));
        if (!child->started())
            return nullptr;
        // The window is found by the child's pid, and it must have been mapped no earlier than the
        // child's start, so an older window under a reused pid does not match.
        const auto mapped = m_watcher->waitMapped(child->pid(), child->startedAt(), 20s);
        if (!mapped)
            return nullptr;
        return std::make_unique<XApp>(std::move(child), mapped->first, mapped->second, *m_input,
                                      *m_watcher);
    }

    void startPings(const std::vector<AppWindow *> &windows) override
    {
        m_pinged.clear();
        // The cast relies on each window having come from this session's start(), which creates
        // nothing but XApp objects.
        for (AppWindow *window : windows)
            m_pinged.push_back(static_cast<XApp *>(window)->window());
        m_watcher->startPings(m_pinged);
    }
    std::vector<double> stopPings() override
    {
        auto results = m_watcher->stopPings();
        std::vector<double> longest;
        // The map is sorted by window id; going through m_pinged instead returns the values in the
        // order the windows were given to startPings().
        for (const XWindowId window : m_pinged)
            longest.push_back(results[window].longestMs);
        return longest;
    }

private:
    Paths m_paths;
    XServer m_server;
    std::unique_ptr<XInput> m_input;
    std::unique_ptr<XWatcher> m_watcher;
    std::string m_runtime;
    std::vector<XWindowId> m_pinged;
};

} // namespace

// On failure the result is null and the reason is written to *whyNot, which must therefore point
// to a string; on success it is left untouched.
std::unique_ptr<Session> makeXSession(const Paths &paths, std::string *whyNot)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
        *whyNot = "no Xvfb (/usr/bin/Xvfb)";
        return nullptr;
    }
    auto session = std::make_unique<XAppSession>(paths);
    if (!session->ok()) {
        *whyNot = "Xvfb did not start, or lacks XTEST or DAMAGE (see " + paths.work + "/xvfb.log)";
        return nullptr;
    }
    return session;
}

} // namespace bench
