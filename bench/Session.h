#pragma once

#include "Measure.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bench {

enum class Program { Kestrano, Floor };

// A program's window that the benchmark drives as a user would, by client coordinates.
class AppWindow
{
public:
    virtual ~AppWindow() = default;

    // From the start of the process (or of building the window, in-process) until it is mapped.
    virtual double startMs() const = 0;
    virtual Usage usage() const = 0;
    virtual ThreadSwitches wakeups() const = 0;
    // Whether the program has the device at this path open.
    virtual bool holds(const std::string &devicePath) const = 0;
    // Waits until the program has done what it was given to do (its CPU stands still).
    virtual void settle() = 0;

    virtual void moveTo(Point p) = 0;
    virtual void click(Point p) = 0;
    // A click where the pointer is; the time just before the press.
    virtual TimePoint clickHere() = 0;
    virtual void selectAll() = 0; // Ctrl+A
    virtual void type(const std::string &ascii) = 0;

    // Paints outside `ignored` and answers to pings every 10 ms from now until stopWatch().
    virtual void startWatch(const std::vector<Rect> &ignored) = 0;
    // Waits until the window has not been painted for `silence`; its last paint.
    virtual std::optional<TimePoint> waitQuiet(Duration silence, Duration timeout) = 0;
    virtual double stopWatch() = 0; // the longest ping reply, ms

    // Closes the window as a user would and waits for the program to end.
    virtual void close() = 0;
};

// Where the windows live: a private X server driven through XTEST, or offscreen in-process.
class Session
{
public:
    virtual ~Session() = default;
    virtual std::string describe() const = 0;
    virtual std::string quietMethod() const = 0;
    virtual std::string pingMethod() const = 0;
    // What the floor's release marker times: the input path's own click latency.
    virtual std::string clickPath() const = 0;
    // True when each window is its own process (start-up and memory are then the process's own).
    virtual bool separateProcesses() const = 0;
    // Runs the benchmark's work where it must run: at once, or beside the GUI thread's event loop.
    virtual void run(const std::function<void()> &work) = 0;
    virtual std::unique_ptr<AppWindow> start(Program program,
                                             const std::vector<std::string> &args) = 0;
    // Pings several windows at once (e.g. a floor beside the program): longest reply of each.
    virtual void startPings(const std::vector<AppWindow *> &windows) = 0;
    virtual std::vector<double> stopPings() = 0;
};

struct Paths
{
    std::string kestrano;
    std::string floor;
    std::string devsim;
    std::string work; // a private temp folder: links, logs, XDG_RUNTIME_DIR
};

std::unique_ptr<Session> makeXSession(const Paths &paths, std::string *whyNot);
std::unique_ptr<Session> makeInProcessSession(const Paths &paths, int argc, char **argv);

} // namespace bench
