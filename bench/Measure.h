#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace bench {

// CLOCK_MONOTONIC on Linux: every timestamp the benchmark takes, in every thread.
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;
using namespace std::chrono_literals;

inline double msBetween(TimePoint from, TimePoint to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double toMs(Duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Window client coordinates.
struct Point
{
    int x = 0;
    int y = 0;
};

struct Rect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool contains(const Rect &other) const
    {
        return other.x >= x && other.y >= y && other.x + other.width <= x + width &&
               other.y + other.height <= y + height;
    }
};

double median(std::vector<double> values);
double maximum(const std::vector<double> &values);

constexpr double kMiB = 1024.0 * 1024.0;

// What a process has used, read from /proc.
struct Usage
{
    double cpuSeconds = 0; // user + system of all its threads, living or ended, since start
    double rssMiB = 0;     // VmRSS
    double peakMiB = 0;    // VmHWM
};

std::optional<Usage> usageOf(pid_t pid);

// Voluntary and involuntary context switches of each of its living threads: each is a wake-up.
// tids, when given, limits the count to those threads.
using ThreadSwitches = std::map<pid_t, long>;
ThreadSwitches contextSwitches(pid_t pid, const std::vector<pid_t> &onlyTids = {});
// The wake-ups between two counts: a thread that started in between counts whole; one that ended
// in between is left out (its count is gone with it), so an exiting thread never counts negative.
long wakeupsBetween(const ThreadSwitches &before, const ThreadSwitches &after);
std::vector<pid_t> threadsOf(pid_t pid);

// Whether the process has this file open (the path as /proc/PID/fd's links name it).
bool holdsFile(pid_t pid, const std::string &path);

// Waits until the process's CPU time has stood still for `still`; false at the timeout.
bool waitCpuIdle(pid_t pid, Duration still, Duration timeout);

} // namespace bench
