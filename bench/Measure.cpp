/*
 * Turns samples into figures and reads what a process uses from /proc: CPU time, memory, context
 * switches, threads and open files. Nothing is kept between calls, so wake-ups come from two
 * readings that the caller takes and has compared. A process or thread may end at any moment, so a
 * missing file or field gives nullopt, an empty result or a skipped entry, and callers have to
 * expect that.
 */
#include "Measure.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace bench {

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // {1, 2, 3, 4} has middle 2 and gives (2 + 3) / 2 = 2.5; an odd count takes the middle value
    // itself.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

namespace {

std::string procPath(pid_t pid, const std::string &rest)
{
    return "/proc/" + std::to_string(pid) + "/" + rest;
}

// The value of a "Name:   value kB" line of a status file, in kB; -1 if absent.
long statusField(const std::string &path, const std::string &name)
{
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line)) {
        // The colon has to follow at once, so that a name doesn't match a longer one that begins
        // with it; stol() skips the blanks and stops at the unit.
        if (line.compare(0, name.size(), name) == 0 && line.size() > name.size() &&
            line[name.size()] == ':')
            return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

} // namespace

std::optional<Usage> usageOf(pid_t pid)
{
    std::ifstream statFile(procPath(pid, "stat"));
    std::string stat;
    if (!std::getline(statFile, stat))
        return std::nullopt;
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // Skips the parenthesis and the blank after it: "7 (a) b) S 1" leaves "S 1", whose first word
    // is field 3.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    // Fields 3.. of proc(5); utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14)
            utime = std::stol(field);
        if (number == 15)
            stime = std::stol(field);
    }
    const long rss = statusField(procPath(pid, "status"), "VmRSS");
    const long hwm = statusField(procPath(pid, "status"), "VmHWM");
    // A process that has ended but not been waited for still has a stat line but no memory lines,
    // and counts as gone here.
    if (rss < 0 || hwm < 0)
        return std::nullopt;
    Usage usage;
    usage.cpuSeconds = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    usage.rssMiB = double(rss) / 1024.0;
    usage.peakMiB = double(hwm) / 1024.0;
    return usage;
}

std::vector<pid_t> threadsOf(pid_t pid)
{
    std::vector<pid_t> tids;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(procPath(pid, "task"), error))
        tids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return tids;
}

ThreadSwitches contextSwitches(pid_t pid, const std::vector<pid_t> &onlyTids)
{
    ThreadSwitches switches;
    for (const pid_t tid : onlyTids.empty() ? threadsOf(pid) : onlyTids) {
        const std::string status = procPath(pid, "task/" + std::to_string(tid) + "/status");
        const long voluntary = statusField(status, "voluntary_ctxt_switches");
        const long involuntary = statusField(status, "nonvoluntary_ctxt_switches");
        // A thread that ended since the listing reads -1 and is left out.
        if (voluntary >= 0 && involuntary >= 0)
            switches[tid] = voluntary + involuntary;
    }
    return switches;
}

long wakeupsBetween(const ThreadSwitches &before, const ThreadSwitches &after)
{
    long total = 0;
    for (const auto &[tid, count] : after) {
        const auto earlier = before.find(tid);
        // With {1: 10, 2: 5} before and {1: 14, 3: 7} after, the sum is 4 + 7 = 11.
        total += count - (earlier == before.end() ? 0 : earlier->second);
    }
    return total;
}

bool holdsFile(pid_t pid, const std::string &path)
{
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(procPath(pid, "fd"), error)) {
        std::error_code linkError;
        // Compared as text, without resolving path: a symlink to the open file doesn't match.
        if (std::filesystem::read_symlink(entry.path(), linkError) == path)
            return true;
    }
    return false;
}

bool waitCpuIdle(pid_t pid, Duration still, Duration timeout)
{
    const TimePoint deadline = Clock::now() + timeout;
    auto last = usageOf(pid);
    TimePoint since = Clock::now();
    while (last && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        const auto now = usageOf(pid);
        if (!now)
            return false;
        if (now->cpuSeconds != last->cpuSeconds) {
            last = now;
            since = Clock::now();
        } else if (Clock::now() - since >= still) {
            return true;
        }
    }
    return false;
}

} // namespace bench
