#pragma once

#include "Measure.h"
#include "posix/Process.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// kestrano-devsim as a child, its stdout lines stamped as they arrive.
class Devsim
{
public:
    Devsim(const std::string &program,
           const std::vector<std::string> &args,
           const std::string &logPath);
    ~Devsim();
    Devsim(const Devsim &) = delete;
    Devsim &operator=(const Devsim &) = delete;

    bool started() const { return m_child.started(); }
    // The arrival of the first line at or after `from` (an index into all lines) that begins with
    // prefix; also gives the index after it.
    std::optional<TimePoint> waitLine(const std::string &prefix,
                                      Duration timeout,
                                      std::size_t *from = nullptr,
                                      std::string *text = nullptr);

private:
    struct Line
    {
        TimePoint at;
        std::string text;
    };
    posix::Process m_child;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Line> m_lines;
    bool m_ended = false;
    std::thread m_reader;
};

} // namespace bench
