#pragma once

#include "Measure.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// A child process the benchmark started. Its stderr (and stdout, unless captured) goes to a log
// file. It is ended, by its own pid, when the object goes.
class Child
{
public:
    // env: "NAME=value" entries set on top of the benchmark's own environment.
    Child(const std::vector<std::string> &argv,
          const std::vector<std::string> &env,
          const std::string &logPath,
          bool captureStdout = false);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    TimePoint startedAt() const { return m_startedAt; }
    int stdoutFd() const { return m_stdout; }

    // Waits for the process to end; false at the timeout. Then it is gone for good.
    bool waitExit(Duration timeout);
    void kill();

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    TimePoint m_startedAt;
};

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
    Child m_child;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Line> m_lines;
    bool m_ended = false;
    std::thread m_reader;
};

} // namespace bench
