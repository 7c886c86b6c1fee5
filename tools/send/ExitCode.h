#pragma once

namespace send {

// What the program's exit status tells a script. Documented in --help and the manual page.
enum class ExitCode : int {
    Sent = 0,         // the frames went out (and every reply matched when asked)
    BadInput = 1,     // bad usage or bad input: nothing was sent
    PortFailed = 2,   // the port could not be opened, or was lost
    LineHeld = 3,     // the line did not take a frame within the write time-out
    NoReply = 4,      // no reply came within the time-out
    Mismatch = 5,     // a reply differed from the one expected
    Interrupted = 130 // stopped by a signal between frames, as shells report SIGINT
};

inline int toInt(ExitCode code)
{
    return static_cast<int>(code);
}

} // namespace send
