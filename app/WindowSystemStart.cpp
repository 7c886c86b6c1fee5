/*
 * Holds back messages logged while the window system starts, then replays them or ends the
 * process. The constructor installs handle() as Qt's message handler, which queues messages in
 * g_held while g_watching is set. A fatal one on the constructing thread goes to endStartUp(),
 * which exits without returning to Qt; otherwise done(), called directly or by the destructor,
 * replays the queue in order and restores the earlier handler. g_mutex guards the flag and the
 * queue, since any thread may log.
 */
#include "app/WindowSystemStart.h"

#include <QByteArray>
#include <QList>
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace app {

namespace {

// The texts are owned copies: the pointers in a QMessageLogContext need not outlive the handler
// call, while a held message is replayed later.
struct HeldMessage
{
    QtMsgType type;
    QByteArray category;
    QByteArray file;
    QByteArray function;
    int line;
    QString text;
};

// The handler runs on whatever thread logs; the start-up's own failures come from the main thread.
std::mutex g_mutex;
bool g_watching = false;
QtMessageHandler g_previous = nullptr;
QList<HeldMessage> g_held;
std::thread::id g_mainThread;

void pass(const HeldMessage &m)
{
    const QMessageLogContext context(m.file.isEmpty() ? nullptr : m.file.constData(), m.line,
                                     m.function.isEmpty() ? nullptr : m.function.constData(),
                                     m.category.constData());
    if (g_previous)
        g_previous(m.type, context, m.text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(m.text));
}

bool noDisplay(const QString &text)
{
    // Qt's xcb plugin, and its Wayland plugin where that was asked for.
    return text.contains(QLatin1String("could not connect to display"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("Failed to create wl_display"), Qt::CaseInsensitive);
}

[[noreturn]] void endStartUp(const QList<HeldMessage> &held, const HeldMessage &fatal)
{
    // The clue may be in an earlier held warning rather than in the fatal text, so both are
    // searched.
    bool displayMissing = noDisplay(fatal.text);
    for (const HeldMessage &m : held)
        displayMissing = displayMissing || noDisplay(m.text);
    if (displayMissing) {
        const QByteArray display = qgetenv("DISPLAY");
        const QByteArray which = display.isEmpty()
                                     ? QByteArray("DISPLAY is unset")
                                     : "DISPLAY=" + display + " names no X server that answers";
        std::fprintf(stderr,
                     "kestrano: no display could be reached (%s): start Kestrano from a terminal "
                     "on the desktop, or log in with ssh -X\n",
                     which.constData());
    } else {
        for (const HeldMessage &m : held)
            pass(m);
        std::fprintf(stderr, "%s\nkestrano: the window system could not be started\n",
                     qPrintable(fatal.text));
    }
    std::fflush(stderr);
    // Inside the toolkit's half-made start-up, with the start-up's helper threads running: no
    // static destructors, no atexit handlers.
#ifdef Q_OS_UNIX
    ::_exit(1);
#else
    std::_Exit(1);
#endif
}

void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    HeldMessage message{type,
                        QByteArray(context.category ? context.category : "default"),
                        QByteArray(context.file),
                        QByteArray(context.function),
                        context.line,
                        text};
    std::unique_lock lock(g_mutex);
    if (!g_watching) {
        lock.unlock();
        pass(message);
        return;
    }
    // endStartUp() runs with g_mutex held and does not return, so other threads that log wait at
    // the lock until the process ends.
    if (type == QtFatalMsg && std::this_thread::get_id() == g_mainThread)
        endStartUp(g_held, message);
    if (type == QtFatalMsg) {
        // Not the start-up's failure: everything as it came, then Qt's own ending.
        for (const HeldMessage &m : g_held)
            pass(m);
        g_held.clear();
        pass(message);
        return;
    }
    g_held.append(std::move(message));
}

} // namespace

WindowSystemStart::WindowSystemStart()
{
    std::lock_guard lock(g_mutex);
    g_mainThread = std::this_thread::get_id();
    g_watching = true;
    // Installed under the lock, so a thread that logs at once waits until g_previous is set.
    g_previous = qInstallMessageHandler(handle);
}

WindowSystemStart::~WindowSystemStart()
{
    done();
}

void WindowSystemStart::done()
{
    QList<HeldMessage> held;
    {
        std::lock_guard lock(g_mutex);
        // A second call, such as the destructor's after an explicit done(), ends here.
        if (!g_watching)
            return;
        // Flag and queue change in one locked step: later messages pass straight through, and none
        // is left behind in g_held.
        g_watching = false;
        held.swap(g_held);
    }
    for (const HeldMessage &m : held)
        pass(m);
    qInstallMessageHandler(g_previous);
}

} // namespace app
