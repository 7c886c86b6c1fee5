#pragma once

namespace app {

// Watches the toolkit's start-up, from its construction until done(): where the window system
// cannot be started, the program says so and exits with code 1 rather than letting Qt abort (a
// core dump on many desktops). No reachable display is told in one line with what to do; any
// other failure of the start-up shows Qt's own messages. The messages of a start-up that succeeds
// are shown unchanged, once it is done. One instance, on the main thread, around the
// QApplication's construction.
class WindowSystemStart
{
public:
    WindowSystemStart();
    ~WindowSystemStart();
    WindowSystemStart(const WindowSystemStart &) = delete;
    WindowSystemStart &operator=(const WindowSystemStart &) = delete;

    void done();
};

} // namespace app
