// The fallback where no X server can be had: Kestrano's window built in this process under the
// offscreen platform. The GUI thread runs the event loop; the benchmark runs in a thread of its
// own and hands input to the GUI thread as the window system would (QTest's window-level events,
// which Qt routes to the control under the point like real input).

#include "Session.h"

#include "Main/AppIcon.h"
#include "Main/Fonts.h"
#include "Main/TForm1.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSerialPort>
#include <QStyleFactory>
#include <QTest>
#include <QTranslator>
#include <QWindow>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr int kWidth = 547;
constexpr int kHeight = 362;

pid_t g_guiTid = 0;

// Runs job on the GUI thread and waits for it.
void onGui(const std::function<void()> &job)
{
    // The caller sleeps until job has run, so job may capture the caller's locals by reference. It
    // must be called from another thread than the GUI's: a blocking call to one's own event loop
    // would wait for itself for ever.
    QMetaObject::invokeMethod(qApp, job, Qt::BlockingQueuedConnection);
}

// Hands job to the GUI thread and returns at once, as input handed to a window system does.
void postToGui(std::function<void()> job)
{
    // Nobody waits here, so job must own what it captures: the callers copy the point or the text
    // into it. Jobs run in the order they were posted, which keeps a move ahead of the click that
    // follows it.
    QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection);
}

// Paints of one window's widgets, seen by an application-wide event filter.
class PaintWatch : public QObject
{
public:
    // Installed on the application and not on the window, since a filter on the window would not
    // see the paint events of its child controls; eventFilter() then drops those of other windows.
    explicit PaintWatch(QWidget *window) : m_window(window) { qApp->installEventFilter(this); }

    void setIgnored(const std::vector<Rect> &ignored)
    {
        const std::lock_guard lock(m_mutex);
        m_ignored = ignored;
        // The silence is counted from here at the earliest, so an idle stretch before the watch
        // can't pass for quiet: with a silence of 200 ms, waitQuiet() can't succeed sooner than
        // 200 ms after this call.
        m_last = Clock::now();
    }
    std::optional<TimePoint> firstPaint(Duration timeout)
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [&] { return m_first.has_value(); }))
            return std::nullopt;
        return m_first;
    }
    std::optional<TimePoint> waitQuiet(Duration silence, Duration timeout)
    {
        const TimePoint deadline = Clock::now() + timeout;
        std::unique_lock lock(m_mutex);
        for (;;) {
            const TimePoint now = Clock::now();
            // The result is the time of the last counted paint, not the moment the silence was
            // established: a last paint at 80 ms with a silence of 200 ms gives 80 ms, at about
            // 280 ms.
            if (now - m_last >= silence)
                return m_last;
            if (now >= deadline)
                return std::nullopt;
            m_changed.wait_until(lock, std::min(deadline, m_last + silence));
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->window() != m_window)
            return false;
        const QPoint at = widget->mapTo(m_window, QPoint());
        const Rect area{at.x(), at.y(), widget->width(), widget->height()};
        const TimePoint now = Clock::now();
        const std::lock_guard lock(m_mutex);
        if (!m_first)
            m_first = now;
        // A paint is left out only if its widget lies wholly inside one ignored area. With an area
        // of {10, 10, 20, 20} a widget at {12, 12, 8, 8} is ignored, since 12 + 8 = 20 is within
        // 30, while a parent that reaches beyond the area still counts.
        if (std::none_of(m_ignored.begin(), m_ignored.end(),
                         [&](const Rect &r) { return r.contains(area); }))
            m_last = now;
        m_changed.notify_all();
        return false;
    }

private:
    QWidget *m_window;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<TimePoint> m_first;
    TimePoint m_last = Clock::now();
    std::vector<Rect> m_ignored;
};

// Posts a no-op to the GUI thread every 10 ms and times how long each waits to be run.
class Pinger
{
public:
    Pinger() : m_state(std::make_shared<State>())
    {
        m_thread = std::thread([state = m_state] {
            // due moves on by a fixed step, not from the time of waking, so delays don't add up; a
            // sender that falls behind catches up with pings sent without a pause. The first ping
            // goes out at once.
            for (TimePoint due = Clock::now();; due += 10ms) {
                std::size_t id = 0;
                {
                    std::unique_lock lock(state->mutex);
                    if (state->changed.wait_until(lock, due, [&] { return state->stop; }))
                        return;
                    // The same index serves both vectors, which grow together under the lock; the
                    // posted job keeps the index, not a reference, because growth may move the
                    // elements.
                    id = state->sent.size();
                    state->sent.push_back(Clock::now());
                    state->answered.push_back(std::nullopt);
                }
                // The state outlives the pinger: a ping may still wait while the GUI is stuck.
                postToGui([state, id] {
                    const std::lock_guard lock(state->mutex);
                    state->answered[id] = Clock::now();
                });
            }
        });
    }
    double stop()
    {
        {
            const std::lock_guard lock(m_state->mutex);
            m_state->stop = true;
        }
        m_state->changed.notify_all();
        m_thread.join();
        const std::lock_guard lock(m_state->mutex);
        const TimePoint now = Clock::now();
        double longest = 0;
        // A ping still unanswered counts up to now, so a GUI thread that is stuck at the end
        // shows: sent at 100 ms and read at 900 ms, it counts 800 ms.
        for (std::size_t i = 0; i < m_state->sent.size(); ++i)
            longest =
                std::max(longest, msBetween(m_state->sent[i], m_state->answered[i].value_or(now)));
        return longest;
    }
    ~Pinger()
    {
        if (m_thread.joinable())
            stop();
    }
    // Whether the GUI thread has answered every ping promptly for the last `still`.
    bool answeringFor(Duration still) const
    {
        const std::lock_guard lock(m_state->mutex);
        const TimePoint now = Clock::now();
        for (std::size_t i = 0; i < m_state->sent.size(); ++i) {
            const auto &answered = m_state->answered[i];
            if (!answered && now - m_state->sent[i] > 50ms)
                return false;
            // A late answer counts against the GUI thread until `still` has passed since that
            // answer: sent at 0 ms and answered at 300 ms, with a `still` of 150 ms, it gives
            // false until 450 ms.
            if (answered && *answered - m_state->sent[i] > 50ms && now - *answered < still)
                return false;
        }
        return true;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool stop = false;
        std::vector<TimePoint> sent;
        std::vector<std::optional<TimePoint>> answered;
    };
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

double guiThreadCpuSeconds()
{
    clockid_t clock = 0;
    timespec used = {};
    // The handle is kept from the first call, so later calls from the benchmark's thread still
    // read the GUI thread's clock. The session's constructor makes that first call.
    static const pthread_t gui = pthread_self(); // first called on the GUI thread
    if (pthread_getcpuclockid(gui, &clock) != 0 || clock_gettime(clock, &used) != 0)
        return 0;
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// One window living in the benchmark's process. Construction, queries and close() do their widget
// work through onGui() and input goes through postToGui(), so a window must be made, used and
// closed from the benchmark's thread; m_pointer is kept on that thread and copied into each posted
// job.
class InProcessWindow : public AppWindow
{
public:
    InProcessWindow(Program program, const std::vector<std::string> &args)
    {
        onGui([&] {
            m_built = Clock::now();
            if (program == Program::Kestrano) {
                m_widget = new TForm1;
            } else {
                m_widget = new QWidget;
                m_widget->setFixedSize(kWidth, kHeight);
                auto *send = new QPushButton(QStringLiteral("Отправить"), m_widget);
                send->setGeometry(8, 312, 127, 25);
                if (args.size() == 2 && args[0] == "--device")
                    m_device = ::open(args[1].c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
                QObject::connect(send, &QPushButton::clicked, [this] { put(11); });
                // The filter sees the release before the button does, and the button emits clicked
                // from handling it: the device gets the one-byte marker first and the 11-byte
                // frame after it.
                m_releaseMarker = std::make_unique<ReleaseMarker>(this);
                send->installEventFilter(m_releaseMarker.get());
            }
            m_paint = std::make_unique<PaintWatch>(m_widget);
            m_widget->show();
            // Keys go to the active window's focus widget, as a window manager would have it.
            m_widget->activateWindow();
        });
        const auto painted = m_paint->firstPaint(10s);
        m_startMs = painted ? msBetween(m_built, *painted) : -1;
        for (const TimePoint deadline = Clock::now() + 5s; Clock::now() < deadline;) {
            bool active = false;
            onGui([&] { active = m_widget->isActiveWindow(); });
            if (active)
                break;
            std::this_thread::sleep_for(5ms);
        }
        settle();
    }
    ~InProcessWindow() override { close(); }

    double startMs() const override { return m_startMs; }
    Usage usage() const override
    {
        Usage usage = usageOf(getpid()).value_or(Usage{});
        usage.cpuSeconds = guiThreadCpuSeconds();
        return usage;
    }
    ThreadSwitches wakeups() const override { return contextSwitches(getpid(), {g_guiTid}); }
    bool holds(const std::string &devicePath) const override
    {
        std::string name;
        onGui([&] {
            if (const auto *port = m_widget->findChild<QSerialPort *>(); port && port->isOpen())
                name = port->portName().toStdString();
        });
        if (name.empty())
            return false;
        // The port's name is a path as given, or a name under /dev.
        std::error_code error;
        // canonical() resolves symlinks on both sides, so a link to a pseudo-terminal and the
        // terminal's own path compare equal; a name such as ttyS0 is looked up as /dev/ttyS0. A
        // path that doesn't resolve gives false.
        const auto held = std::filesystem::canonical(
            name.find('/') == std::string::npos ? "/dev/" + name : name, error);
        return !error && held == std::filesystem::canonical(devicePath, error);
    }
    void settle() override
    {
        // The GUI thread has done what it was given once it has stood still for a while.
        double last = guiThreadCpuSeconds();
        TimePoint since = Clock::now();
        for (const TimePoint deadline = since + 10s; Clock::now() < deadline;) {
            std::this_thread::sleep_for(20ms);
            const double now = guiThreadCpuSeconds();
            // last moves only when the growth exceeds 1 ms, so slow work adds up: at 0.3 ms per
            // sample the fourth one reaches 1.2 ms and restarts the 150 ms. After 10 s the method
            // returns without a sign that the thread was still busy.
            if (now - last > 0.001) {
                last = now;
                since = Clock::now();
            } else if (Clock::now() - since >= 150ms) {
                return;
            }
        }
    }

    void moveTo(Point p) override
    {
        m_pointer = QPoint(p.x, p.y);
        postToGui([this, at = m_pointer] { QTest::mouseMove(m_widget->windowHandle(), at); });
    }
    void click(Point p) override
    {
        moveTo(p);
        clickHere();
    }
    TimePoint clickHere() override
    {
        // Stamped before the post, so the time the click spends waiting in the GUI thread's queue
        // is part of the latency. The click lands where the last moveTo() or click() pointed.
        const TimePoint pressed = Clock::now();
        postToGui([this, at = m_pointer] {
            QTest::mousePress(m_widget->windowHandle(), Qt::LeftButton, {}, at);
            QTest::mouseRelease(m_widget->windowHandle(), Qt::LeftButton, {}, at);
        });
        return pressed;
    }
    void selectAll() override
    {
        postToGui([this] { QTest::keyClick(m_widget->windowHandle(), 'a', Qt::ControlModifier); });
    }
    void type(const std::string &ascii) override
    {
        postToGui([this, ascii] {
            for (const char c : ascii)
                QTest::keyClick(m_widget->windowHandle(), c);
        });
    }

    void startWatch(const std::vector<Rect> &ignored) override
    {
        m_paint->setIgnored(ignored);
        m_pinger = std::make_unique<Pinger>();
    }
    std::optional<TimePoint> waitQuiet(Duration silence, Duration timeout) override
    {
        // A GUI thread stuck in a long layout paints nothing either, and out of it answers the
        // pings that waited before it paints: quiet once it has answered promptly for as long.
        const TimePoint deadline = Clock::now() + timeout;
        for (;;) {
            const auto last = m_paint->waitQuiet(silence, deadline - Clock::now());
            if (!last || !m_pinger || m_pinger->answeringFor(silence))
                return last;
            std::this_thread::sleep_for(10ms);
        }
    }
    double stopWatch() override
    {
        const double longest = m_pinger ? m_pinger->stop() : 0;
        m_pinger.reset();
        return longest;
    }

    void close() override
    {
        if (!m_widget)
            return;
        // Jobs posted earlier run first, so input still queued finds the widget alive. The paint
        // filter is made and removed on the GUI thread, where eventFilter() runs, so it is never
        // destroyed in the middle of a call.
        onGui([this] {
            m_widget->close();
            m_paint.reset();
            delete m_widget;
            m_widget = nullptr;
            if (m_device >= 0)
                ::close(m_device);
            m_device = -1;
        });
    }

private:
    class ReleaseMarker : public QObject
    {
    public:
        explicit ReleaseMarker(InProcessWindow *owner) : m_owner(owner) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::MouseButtonRelease)
                m_owner->put(1);
            return false;
        }

    private:
        InProcessWindow *m_owner;
    };

    void put(int count)
    {
        static const char frame[11] = {10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        if (m_device >= 0 &&
            ::write(m_device, count == 1 ? "R" : frame, static_cast<size_t>(count)) != count)
            qWarning("kestrano-bench: write to the device failed");
    }

    QWidget *m_widget = nullptr;
    std::unique_ptr<PaintWatch> m_paint;
    std::unique_ptr<ReleaseMarker> m_releaseMarker;
    std::unique_ptr<Pinger> m_pinger;
    int m_device = -1;
    TimePoint m_built;
    double m_startMs = 0;
    QPoint m_pointer;
};

class InProcessSession : public Session
{
public:
    // Must run on the thread that will later call run(): the QApplication, g_guiTid and the CPU
    // clock are all tied to the constructing thread.
    InProcessSession(int argc, char **argv)
    {
        // Set before the QApplication is constructed, because it picks its platform plugin then.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps a reference to argc for its whole life, so it gets the member,
        // declared before m_application and thus destroyed after it; the parameter would be gone
        // when the constructor returns.
        m_argc = argc;
        m_application = std::make_unique<QApplication>(m_argc, argv);
        // Each window measured is closed in turn; the event loop runs on until the work is done.
        QApplication::setQuitOnLastWindowClosed(false);
        g_guiTid = static_cast<pid_t>(syscall(SYS_gettid));
        guiThreadCpuSeconds();
        // As Kestrano's own main() sets it up.
        QApplication::setApplicationName(QStringLiteral("Kestrano"));
        QApplication::setWindowIcon(kestranoIcon());
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setFont(fonts::ui(11));
        if (m_translator.load(QStringLiteral("qtbase_ru"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QApplication::installTranslator(&m_translator);
    }

    std::string describe() const override
    {
        return "offscreen platform, in-process (no X server): input as Qt's window-level events "
               "handed to the GUI thread, not through a window system; CPU is the GUI thread's, "
               "memory the whole benchmark process's, and the floor window shares the GUI thread";
    }
    std::string quietMethod() const override
    {
        return "the window's last paint event, the TX/RX lamps' afterglow left out";
    }
    std::string pingMethod() const override
    {
        return "an event posted to the GUI thread every 10 ms, time until it runs";
    }
    std::string clickPath() const override
    {
        return "the injected click's own latency (bare Qt window: press handed over -> release "
               "seen)";
    }
    bool separateProcesses() const override { return false; }

    void run(const std::function<void()> &work) override
    {
        std::thread worker([&] {
            work();
            // Queued, so that work that ends before exec() has begun still ends the loop: a direct
            // quit() would have no effect then.
            QMetaObject::invokeMethod(
                qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
        });
        QApplication::exec();
        worker.join();
    }

    std::unique_ptr<AppWindow> start(Program program, const std::vector<std::string> &args) override
    {
        return std::make_unique<InProcessWindow>(program, args);
    }

    void startPings(const std::vector<AppWindow *> &windows) override
    {
        // One pinger does for all the windows, which share the GUI thread; stopPings() reports the
        // same longest wait once for each window counted here.
        m_count = windows.size();
        m_pinger = std::make_unique<Pinger>();
    }
    std::vector<double> stopPings() override
    {
        const double longest = m_pinger ? m_pinger->stop() : 0;
        m_pinger.reset();
        return std::vector<double>(m_count, longest);
    }

private:
    int m_argc = 0;
    std::unique_ptr<QApplication> m_application;
    QTranslator m_translator;
    std::unique_ptr<Pinger> m_pinger;
    std::size_t m_count = 0;
};

} // namespace

std::unique_ptr<Session> makeInProcessSession(const Paths &, int argc, char **argv)
{
    return std::make_unique<InProcessSession>(argc, argv);
}

} // namespace bench
