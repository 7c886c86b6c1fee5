// kestrano-send-bench: kestrano-send beside a short pyserial script doing the same, in one run.
//  - start to last byte: from starting the program to the frame's 11th byte at the device's end,
//    read by a thread of its own and stamped as it arrives; median of the runs, the programs taking
//    turns; its floor is kestrano-send-floor, a bare Qt Core program writing the frame with plain
//    system calls;
//  - a sweep of 100 PLL words, each frame answered by the device's end at once: time per frame
//    from the first frame's last byte to the last frame's, beside its floor, the read delay;
//  - many ports: one sweep to eight simulators at once beside the same sweep to one, from
//    starting the program to its end.
// --smoke: a few runs and a short sweep, for the test suite; no figure is judged.

#include "Line.h"
#include "Measure.h"
#include "Process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bench;

namespace {

constexpr int kFrameBytes = 11;
constexpr char kReply[] = "OK 10\r\n";

std::string g_work;

// The device's end for a sweep: answers each frame as soon as its last byte is in, and stamps it.
class Responder
{
public:
    explicit Responder(int master) : m_master(master)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Responder()
    {
        m_stop = true;
        m_thread.join();
    }
    std::vector<TimePoint> frames() const { return m_frames; } // after the program has ended

private:
    void run()
    {
        std::size_t pending = 0;
        char buffer[256];
        while (!m_stop) {
            pollfd fd{m_master, POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            pending += std::size_t(n);
            while (pending >= kFrameBytes) {
                pending -= kFrameBytes;
                m_frames.push_back(Clock::now());
                [[maybe_unused]] const ssize_t put = ::write(m_master, kReply, sizeof kReply - 1);
            }
        }
    }

    int m_master;
    std::atomic<bool> m_stop{false};
    std::vector<TimePoint> m_frames;
    std::thread m_thread;
};

// Start to the frame's last byte at the device, in ms; negative when it did not come.
double startToLastByte(const std::vector<std::string> &argv)
{
    PtyLine line(g_work + "/line");
    if (!line.ok())
        return -1;
    StampedReader reader(line.master());
    posix::Process child(argv, {}, g_work + "/child.log");
    const auto last = reader.waitFor(kFrameBytes, 5s);
    child.waitExit(5s);
    return last ? msBetween(child.startedAt(), *last) : -1;
}

// Per frame of a sweep, in ms; negative when not all frames came.
double sweepPerFrame(const std::vector<std::string> &argv, int frames)
{
    PtyLine line(g_work + "/line");
    if (!line.ok())
        return -1;
    std::vector<TimePoint> stamps;
    {
        Responder responder(line.master());
        posix::Process child(argv, {}, g_work + "/child.log", true);
        if (!child.waitExit(std::chrono::seconds(5 + frames)))
            return -1;
        stamps = responder.frames();
    }
    if (int(stamps.size()) != frames || frames < 2)
        return -1;
    return msBetween(stamps.front(), stamps.back()) / (frames - 1);
}

// A sweep to so many simulators at once, from the program's start to its end, in ms; negative
// when it failed. Its end is looked for without a sleep step, so that the figure is not rounded
// to a poll's period.
double sweepToSimulators(int count, int frames, int delayMs)
{
    std::vector<std::unique_ptr<Devsim>> simulators;
    std::vector<std::string> argv{SEND_PATH,
                                  "--sweep",
                                  "1964:" + std::to_string(1964 + frames - 1) + ":1",
                                  "--delay",
                                  std::to_string(delayMs),
                                  "-q"};
    for (int i = 0; i < count; ++i) {
        const std::string link = g_work + "/simulator-" + std::to_string(i);
        simulators.push_back(std::make_unique<Devsim>(
            DEVSIM_PATH, std::vector<std::string>{"--link", link}, g_work + "/devsim.log"));
        if (!simulators.back()->waitLine("link ", 5s))
            return -1;
        argv.push_back(link);
    }
    posix::Process child(argv, {}, g_work + "/child.log");
    const auto deadline = Clock::now() + std::chrono::seconds(10 + frames * (delayMs + 50) / 1000);
    int status = 0;
    while (!child.waitExit(Duration::zero(), &status))
        if (Clock::now() > deadline)
            return -1;
    const TimePoint ended = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return msBetween(child.startedAt(), ended);
}

std::string ms(double value)
{
    if (value < 0)
        return "failed";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", value);
    return text;
}

void row(const char *what, double send, double script, const std::string &floor)
{
    char ratio[32] = "";
    if (send >= 0 && script > 0)
        std::snprintf(ratio, sizeof ratio, "%.2f", send / script);
    std::printf("| %-34s | %13s | %13s | %5s | %s |\n", what, ms(send).c_str(), ms(script).c_str(),
                ratio, floor.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
    char folder[] = "/tmp/kestrano-send-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("kestrano-send-bench: mkdtemp");
        return 1;
    }
    g_work = folder;
    const std::string link = g_work + "/line";
    const bool havePython = std::system(PYTHON_PATH " -c 'import serial' 2>/dev/null") == 0;
    if (!havePython)
        std::printf("(%s has no pyserial: the script's column is left out; apt-get install "
                    "python3-serial)\n",
                    PYTHON_PATH);

    const int runs = smoke ? 3 : 21;
    std::vector<double> send, script, floor, floorLibs;
    for (int i = 0; i < runs; ++i) {
        send.push_back(startToLastByte({SEND_PATH, "--timeout", "0", "-q", link}));
        if (havePython)
            script.push_back(startToLastByte({PYTHON_PATH, SCRIPT_PATH, link}));
        floor.push_back(startToLastByte({FLOOR_PATH, link}));
        floorLibs.push_back(startToLastByte({FLOOR_LIBS_PATH, link}));
    }
    auto medianOf = [](const std::vector<double> &values) {
        for (double v : values)
            if (v < 0)
                return -1.0;
        return values.empty() ? -1.0 : median(values);
    };

    std::printf("| %-34s | %13s | %13s | %5s | %s |\n", "measure", "kestrano-send", "pyserial",
                "ratio", "floor");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(15, '-').c_str(),
                std::string(15, '-').c_str(), std::string(7, '-').c_str(),
                std::string(40, '-').c_str());
    row(smoke ? "start to last byte, median of 3" : "start to last byte, median of 21",
        medianOf(send), havePython ? medianOf(script) : -1,
        ms(medianOf(floor)) + " Qt Core, " + ms(medianOf(floorLibs)) + " + SerialPort");

    const int frames = smoke ? 5 : 100;
    const std::string to = std::to_string(1964 + frames - 1);
    for (int delay : {100, 1}) {
        const std::string d = std::to_string(delay);
        const double sendSweep = sweepPerFrame(
            {SEND_PATH, "--sweep", "1964:" + to + ":1", "--delay", d, "-q", link}, frames);
        const double scriptSweep =
            havePython ? sweepPerFrame({PYTHON_PATH, SCRIPT_PATH, link, "1964", to, d}, frames)
                       : -1;
        const std::string what = "sweep of " + std::to_string(frames) + ", per frame, delay " + d;
        row(what.c_str(), sendSweep, scriptSweep, ms(delay) + " the read delay");
    }

    // Eight simulators at once beside one, taking turns; the ratio is the goal's.
    std::printf("\n| %-50s | %10s | %11s | %5s | %-7s |\n", "measure", "one port", "eight ports",
                "ratio", "goal");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(52, '-').c_str(), std::string(12, '-').c_str(),
                std::string(13, '-').c_str(), std::string(7, '-').c_str(),
                std::string(9, '-').c_str());
    struct Many
    {
        int frames;
        int delayMs;
        int runs;
    };
    const Many many[] = {{smoke ? 3 : 20, 100, smoke ? 1 : 5}, {smoke ? 5 : 100, 1, smoke ? 1 : 9}};
    for (const Many &m : many) {
        std::vector<double> one, eight;
        for (int i = 0; i < m.runs; ++i) {
            one.push_back(sweepToSimulators(1, m.frames, m.delayMs));
            eight.push_back(sweepToSimulators(8, m.frames, m.delayMs));
        }
        const double oneMs = medianOf(one), eightMs = medianOf(eight);
        char ratio[32] = "";
        if (oneMs > 0 && eightMs >= 0)
            std::snprintf(ratio, sizeof ratio, "%.2fx", eightMs / oneMs);
        const std::string what = "sweep of " + std::to_string(m.frames) + ", delay " +
                                 std::to_string(m.delayMs) + ", start to end, median of " +
                                 std::to_string(m.runs);
        std::printf("| %-50s | %10s | %11s | %5s | %-7s |\n", what.c_str(), ms(oneMs).c_str(),
                    ms(eightMs).c_str(), ratio, "<= 1.2x");
        std::fflush(stdout);
    }
    std::filesystem::remove_all(g_work);
    return 0;
}
