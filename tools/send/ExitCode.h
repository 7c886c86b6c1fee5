#pragma once

namespace send {

// What the program's exit status tells a script. Documented in --help and the manual page.
enum class ExitCode : int {
    Sent = 0,       // the frames went out (and every reply matched when asked)
    BadInput = 1,   // bad usage or bad input: nothing was sent
    PortFailed = 2, // the port could not be opened, or was lost
    LineHeld = 3,   // the line did not take a frame within the write time-out
    NoReply = 4,    // no reply came within the time-out
    Mismatch = 5,   // a reply differed from the one expected
};

inline int toInt(ExitCode code)
{
    return static_cast<int>(code);
}

// A run a signal stopped ends with 128 + its number, as a shell reports a command the signal
// killed (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP), whatever became of its frames: the
// run did not finish what it was asked to.
inline int signalExitCode(int signal)
{
    return 128 + signal;
}

// A run over many ports ends with the worst of their exit statuses: a signal's 128 + N above all
// (it stopped every port), then 1, 2, 3, 4 and 5 in that order (the less of the exchange took
// place, the worse), and 0 only when every port's run ended with 0. Documented in --help, the
// manual page and the README.
inline int worstExitCode(int a, int b)
{
    const auto rank = [](int code) {
        return code == 0 ? 0 : code >= signalExitCode(0) ? 1000 + code : 100 - code;
    };
    return rank(a) >= rank(b) ? a : b;
}

} // namespace send
