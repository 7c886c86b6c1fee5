#pragma once

#include <csignal>
#include <initializer_list>

namespace posix {

// Signals taken out of signal context: the handler only writes the signal's number into a pipe
// (write() is async-signal-safe), and the program's own loop watches readEnd() (with poll, or a
// QSocketNotifier) and calls takeSignal() there, free to do anything. System calls the signals
// interrupt go on (SA_RESTART), except those that never restart, such as poll().
//
// One instance at a time in a process: the handler finds the pipe through a global. The signals'
// previous handlers come back when it is destroyed.
class SignalPipe
{
public:
    // ok() tells whether it worked; if not, errno says why (EBUSY: another instance exists) and
    // the signals keep their handlers.
    explicit SignalPipe(std::initializer_list<int> numbers);
    ~SignalPipe();
    SignalPipe(const SignalPipe &) = delete;
    SignalPipe &operator=(const SignalPipe &) = delete;

    bool ok() const { return m_ok; }
    // Readable while a signal waits; non-blocking. -1 unless ok().
    int readEnd() const;
    // Empties the pipe: the last signal that arrived, or 0 if none did. Several signals before
    // the loop came round count as one.
    int takeSignal();

private:
    void release();

    static constexpr int kMaxSignals = 8;

    bool m_ok = false;
    bool m_ownsPipe = false;
    int m_count = 0;
    int m_signals[kMaxSignals] = {};
    struct sigaction m_previous[kMaxSignals] = {};
};

} // namespace posix
