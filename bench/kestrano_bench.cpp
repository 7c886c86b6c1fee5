// kestrano-bench: Kestrano measured from outside, as a user meets it. The real program runs as a
// child process on a private Xvfb and is driven through XTEST by its controls' places in the
// window; the device's end of the line is read in a thread of its own with timestamps. Beside
// every figure stands its floor, measured the same way in the same run: a bare pty pair, or a bare
// Qt window of the same size (kestrano-bench-floor). Without Xvfb the window is built in-process
// under the offscreen platform instead, and the output says so.
//
// Run: build/bench/kestrano-bench [--quick | --smoke] [--runs N] [--offscreen] [--no-tty]

#include "Line.h"
#include "Measure.h"
#include "Process.h"
#include "Ser2netServer.h"
#include "Session.h"

#include <QtGlobal>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace bench;

namespace {

// ser2net serving a device through both its accepters: Telnet with the com port option, then raw
// TCP; where the benchmark could make a key, the same two over TLS after them.
constexpr std::size_t kRfc2217Accepter = 0;
// The four indexes are positions in the two lists below and go to Ser2netServer's name() and
// port(). Reordering a list without them would quietly measure one scheme under another's name.
constexpr std::size_t kRawAccepter = 1;
// Indexes 2 and 3 exist in kAllAccepters alone, so code that uses them first has to know that
// m_tls is set.
constexpr std::size_t kRfc2217TlsAccepter = 2;
constexpr std::size_t kRawTlsAccepter = 3;
const std::vector<Ser2netServer::Kind> kBothAccepters = {Ser2netServer::Kind::Rfc2217,
                                                         Ser2netServer::Kind::Raw};
// The first two entries repeat kBothAccepters in the same order, so the plain indexes 0 and 1 hold
// for a server started from either list. floodSer2netFloor relies on this: it starts the short
// list even when a TLS key exists.
const std::vector<Ser2netServer::Kind> kAllAccepters = {
    Ser2netServer::Kind::Rfc2217, Ser2netServer::Kind::Raw, Ser2netServer::Kind::Rfc2217Tls,
    Ser2netServer::Kind::RawTls};

// Kestrano's controls, at their client coordinates in its fixed 547 x 362 window; each comment
// gives the control's own place and size.
// ComboBox1 (50,36 73x21), its text part.
constexpr Point kPortBox{70, 46};
// Button2 "Открыть" (229,36 88x44).
constexpr Point kOpen{273, 58};
// Button3 "Отправить" (8,312 127x25); the floor window has its button there too.
constexpr Point kSend{71, 324};
// RadioButton2 "HEX" (416,316 47x17).
constexpr Point kHex{424, 324};
// ScrollBar1 (132,61 88x17), its left arrow.
constexpr Point kDelayLeft{137, 69};
// Panel2..Panel5, the TX, RX, CTS and DSR lamps.
constexpr Rect kLamps{128, 9, 194, 26};
// No paint for this long after a click on "Открыть": the open look has come.
constexpr Duration kOpenSilence = std::chrono::milliseconds(250);
// From the last key of a port's name to the click on "Открыть": a user's hand going from the keys
// to the button takes longer.
constexpr Duration kTypedBeforeOpen = std::chrono::milliseconds(200);
constexpr Duration kClickReached = std::chrono::milliseconds(1);
// The read delay bar takes no keys (no focus): from 100 to its left end, 1, by arrow clicks.
constexpr int kDelayClicks = 110;

constexpr double kLineBytesPerSecond = 11520; // 115200 bit/s, 10 bits a byte
// At 11520 bytes a second one step is worth 11.52 bytes, which is not a whole number.
constexpr auto kPacedStep = 1ms;
constexpr auto kQuietSilence = 500ms; // longer than the read delay: the log has had its last say
// Slept after each measured click or bare frame to keep the samples apart. It sets much of a
// part's length: 200 clicks cost at least 10 s of gaps for each window or port name.
constexpr auto kClickGap = 50ms;

// The defaults describe the full run; parse() overwrites them for the shorter ones. Bench keeps a
// reference to this struct, so it has to outlive the Bench made from it.
struct Options
{
    int runs = 3;
    int startRuns = 7;
    int clicks = 200;
    double pacedSeconds = 30;
    double idleSeconds = 10;
    // A minimum, not a fixed length: the floor floods sleep until this much time has passed since
    // the pings began, and a flood that takes longer is pinged to its end.
    Duration floorPings = 1s; // how long the bare window is pinged beside a bare flood
    Duration openSettle = 1s; // from a port's opening to an idle measure
    // The size 1 << 20 has a special role in floods(): most goals are printed for that size alone,
    // so a run without it shows "-" there.
    std::vector<std::uint64_t> sizes{1 << 20, 4 << 20};
    bool offscreen = false;
    bool tty = true;
    bool quick = false;
    bool smoke = false;            // every part once, as small as it gets: does it run at all
    std::vector<std::string> only; // parts to run; empty: all
};

const char *kUsage =
    "usage: kestrano-bench [--quick | --smoke] [--runs N] [--offscreen] [--no-tty] [--only LIST]\n"
    "  --runs N     runs of each receive figure, medians printed (default 3); start-up takes\n"
    "               max(N, 7) runs\n"
    "  --quick      a short pass: 1 run, 1 MiB only, 50 clicks, 5 s paced stream, 2 s idle\n"
    "               windows, no /dev/ttyS0; the figures are rough\n"
    "  --smoke      every part once at its smallest (the test suite's check that it runs);\n"
    "               the figures mean nothing\n"
    "  --offscreen  drive the window in-process under the offscreen platform, even with Xvfb\n"
    "  --no-tty     leave /dev/ttyS0 alone\n"
    "  --only LIST  only these parts, comma-separated: start,send,flood,paced,idle,network\n";

// Arguments are applied from left to right and a later one overrides an earlier one: "--quick
// --runs 5" gives 5 runs and 7 start-ups, while "--runs 5 --quick" ends with 1 and 3. An unknown
// argument, or --runs or --only as the last word without a value, gives nullopt, on which main
// prints the usage and exits with 2.
std::optional<Options> parse(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            options.quick = true;
            options.runs = 1;
            options.startRuns = 3;
            options.clicks = 50;
            options.pacedSeconds = 5;
            options.idleSeconds = 2;
            options.sizes = {1 << 20};
            options.tty = false;
        } else if (arg == "--smoke") {
            // Both flags are set, which is why printTable asks for smoke before quick when it
            // labels the run.
            options.quick = true;
            options.smoke = true;
            options.runs = 1;
            options.startRuns = 1;
            options.clicks = 10;
            options.pacedSeconds = 0.3;
            options.idleSeconds = 0.3;
            options.floorPings = 200ms;
            options.openSettle = 100ms;
            options.sizes = {64 << 10};
            options.tty = false;
        } else if (arg == "--runs" && i + 1 < argc) {
            // atoi turns text that is no number into 0, and max lifts that to 1, so at least one
            // run is made. "--runs 3" leaves the start-ups at 7; "--runs 10" makes 10 of both.
            options.runs = std::max(1, std::atoi(argv[++i]));
            options.startRuns = std::max(7, options.runs);
        } else if (arg == "--offscreen") {
            options.offscreen = true;
        } else if (arg == "--no-tty") {
            options.tty = false;
        } else if (arg == "--only" && i + 1 < argc) {
            // Splits at commas and keeps the parts as typed, blanks included; main compares them
            // exactly. A second --only adds to the first list, and an empty value adds nothing,
            // which leaves the list empty and so runs every part.
            std::stringstream parts(argv[++i]);
            for (std::string part; std::getline(parts, part, ',');)
                options.only.push_back(part);
        } else {
            return std::nullopt;
        }
    }
    return options;
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The minus comes from the number itself and only the plus has to be added. Zero prints as "+0.0",
// and -0.04 with one decimal as "-0.0", since the sign is chosen before rounding.
std::string signedFixed(double value, int decimals)
{
    return (value >= 0 ? "+" : "") + fixed(value, decimals);
}

// Gives "-" where a quotient would mean nothing: a floor of zero or below, or a negative value, as
// when a window's memory shrank or a subtracted latency fell below zero. One decimal is shown
// below 10 and none from there on: 30 over 20 is "1.5x", 260 over 20 is "13x".
std::string ratio(double value, double floor)
{
    if (floor <= 0 || value < 0)
        return "-";
    const double r = value / floor;
    return fixed(r, r < 10 ? 1 : 0) + "x";
}

// One line of the final table, its cells already formatted as text. row() fills it by position,
// and since the fields are all strings, changing their order here would compile and put figures
// into the wrong columns.
struct Row
{
    std::string figure;
    std::string floor;
    std::string value;
    std::string ratio;
    std::string goal;
};

// Rows and notes gather here during the run and are printed by printTable after it, so a run that
// stops early still shows what it had measured.
std::vector<Row> g_rows;
std::vector<std::string> g_notes;
// Read before the first part runs, because the benchmark loads the machine itself; the reading at
// the end is taken inside printTable.
std::string g_loadBefore;

// Stores the row for the table and echoes it to stderr at once, so progress stays visible while
// stdout carries the table alone. The floor comes before the value in the arguments; both are
// strings, so swapped ones would not be caught by the compiler.
void row(const std::string &figure,
         const std::string &floor,
         const std::string &value,
         const std::string &r,
         const std::string &goal = "-")
{
    g_rows.push_back({figure, floor, value, r, goal});
    std::fprintf(stderr, "  %s: %s (floor %s)\n", figure.c_str(), value.c_str(), floor.c_str());
}

void note(const std::string &text)
{
    g_notes.push_back(text);
    std::fprintf(stderr, "  note: %s\n", text.c_str());
}

void progress(const std::string &text)
{
    std::fprintf(stderr, "kestrano-bench: %s\n", text.c_str());
}

// Finds the first line that starts with key and returns what follows the first ':' or '=', without
// leading blanks and surrounding quotes: a line PRETTY_NAME="Some System" gives Some System. A
// line with neither sign comes back whole, because npos + 1 wraps to 0. A file that cannot be
// read, or has no such line, gives "unknown".
std::string firstLineOf(const std::string &path, const std::string &key)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.compare(0, key.size(), key) == 0) {
            std::string value = line.substr(line.find_first_of(":=") + 1);
            value.erase(0, value.find_first_not_of(" \t\""));
            while (!value.empty() && (value.back() == '"' || value.back() == ' '))
                value.pop_back();
            return value;
        }
    }
    return "unknown";
}

std::string machine()
{
    // Zeroed first, so a failing uname leaves an empty release text instead of garbage in the line
    // below.
    utsname system = {};
    uname(&system);
    return firstLineOf("/proc/cpuinfo", "model name") + ", " +
           std::to_string(std::thread::hardware_concurrency()) + " cores, Linux " + system.release +
           ", " + firstLineOf("/etc/os-release", "PRETTY_NAME") + ", Qt " + qVersion();
}

// Other work on the machine shows in the maxima: say how busy it was.
std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    double one = 0;
    double five = 0;
    file >> one >> five;
    return fixed(one, 2) + " (1 min), " + fixed(five, 2) + " (5 min)";
}

void pause(Duration d)
{
    std::this_thread::sleep_for(d);
}

// Types the path into the port box and clicks "Открыть"; true once the program holds `heldAs`.
bool openPort(AppWindow &window, const std::string &path, const std::string &heldAs)
{
    // The port has to be closed when this is called, as the same button closes an open one.
    // Selecting the whole text first makes the typed path replace what the box held.
    window.click(kPortBox);
    window.selectAll();
    window.type(path);
    window.click(kOpen);
    const TimePoint deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        // Polled because the click returns before the program has acted on it. The callers type
        // the pty's link but look for its slave, so the name typed and the file held are two
        // arguments. After 5 s the answer is false and the caller decides: most throw, while
        // idle() on /dev/ttyS0 writes a note and goes on.
        if (window.holds(heldAs))
            return true;
        pause(2ms);
    }
    return false;
}

void setReadDelayToOne(AppWindow &window)
{
    // At one step a click the way from 100 to 1 takes 99 clicks; 110 are sent, so a few may be
    // lost and the surplus meets a bar already at its end. The pointer is moved once and then
    // stays, which keeps the loop short.
    window.moveTo(kDelayLeft);
    for (int i = 0; i < kDelayClicks; ++i) {
        window.clickHere();
        pause(1ms);
    }
}

// Each public method is one part of the benchmark: it starts its own windows, measures, and hands
// its figures to row(). A part that cannot go on throws std::runtime_error, which main catches;
// that ends the parts after it too. The session, paths and options are held by reference and must
// outlive the object.
class Bench
{
public:
    Bench(Session &session, const Paths &paths, const Options &options)
        : m_session(session), m_paths(paths), m_options(options)
    {}

    void startUp();
    void sendLatency();
    void floods();
    void paced();
    void idle();
    void network();

private:
    // The result of one flood, for Kestrano and for its floor alike, so that floods() can take the
    // median of the same field from both. The two functions that build it list the values by
    // position, and the fields are all doubles: a new order here has to be followed there.
    struct FloodRun
    {
        // Counted from the simulator's "flood: started" line: to the window falling quiet for
        // Kestrano, to the arrival of the last byte for the floor.
        double quietS = 0;
        // The growth of the process's CPU time for Kestrano; for the floor, the reading thread's
        // own.
        double cpuS = 0;
        // For Kestrano the resident memory after the flood less that before it, which may be
        // negative; the floor puts the flood's own size here.
        double keptMiB = 0;
        // A peak and not a difference: it includes what the window needed before the flood began.
        double peakMiB = 0;
        double pingMs = 0;
    };
    // Kestrano reads the flood from the simulator's pty, or from ser2net serving it.
    enum class Route { Local, Rfc2217, RawTcp, Rfc2217Tls, RawTls };
    std::optional<FloodRun>
    floodKestrano(std::uint64_t size, bool oneMs, bool hex, Route route = Route::Local);
    std::optional<FloodRun> floodFloor(std::uint64_t size, AppWindow &bare);
    // Adds to *lost without clearing it, so network() can pass one counter through the local
    // series and the remote ones. The result has one entry for each click that brought a frame and
    // may be empty.
    std::vector<double> clickFrames(AppWindow &kestrano, StampedReader &reader, int *lost);
    // Seconds from the flood's start to its last byte at the client. *pingMs is written even when
    // the result is nullopt; the caller reads it only together with a value.
    std::optional<double> floodSer2netFloor(std::uint64_t size, AppWindow &bare, double *pingMs);
    std::optional<double>
    openPing(const std::string &name, pid_t holder, const std::string &device);
    // Throws instead of returning null, so callers use the window without a check. The message
    // names the work folder because main keeps that folder when a run fails.
    std::unique_ptr<AppWindow> start(Program program, const std::vector<std::string> &args = {})
    {
        auto window = m_session.start(program, args);
        if (!window)
            throw std::runtime_error(std::string("could not start ") +
                                     (program == Program::Kestrano ? "kestrano" : "the floor") +
                                     " (logs in " + m_paths.work + ")");
        return window;
    }
    std::string path(const std::string &name) const { return m_paths.work + "/" + name; }
    // A key and certificate for ser2net's TLS accepters, made with openssl, and a known-servers
    // file of the window's own (XDG_CONFIG_HOME in the work folder) that trusts it; false where
    // openssl is missing or failed.
    bool makeTlsKey();
    // The window's known-servers file records the server's TLS accepters.
    void trustTlsAccepters(const Ser2netServer &server);
    // The list a server is started with must be the one its indexes are later used on. network()
    // therefore settles m_tls before it builds its server, and can then walk accepters() to ask
    // for the names.
    const std::vector<Ser2netServer::Kind> &accepters() const
    {
        return m_tls ? kAllAccepters : kBothAccepters;
    }
    // kestrano-devsim flooding size bytes once a line is opened on link; next is the index after
    // its "link" line.
    std::unique_ptr<Devsim>
    startFlood(const std::string &link, std::uint64_t size, std::size_t *next);

    Session &m_session;
    const Paths &m_paths;
    const Options &m_options;
    // Empty until makeTlsKey has fully succeeded. Its presence is the one switch for TLS: it
    // chooses the accepter list, lets trustTlsAccepters write, and brings in the TLS rows.
    std::optional<Ser2netServer::Tls> m_tls;
    std::string m_fingerprint; // its certificate's, as openssl prints it
};

void Bench::startUp()
{
    progress("start-up, " + std::to_string(m_options.startRuns) + " runs of each");
    std::vector<double> kMs, fMs, kRss, fRss;
    for (int i = 0; i < m_options.startRuns; ++i) {
        // The two programs take turns inside each round instead of running in two blocks, so a
        // change in the machine's load during the part falls on both.
        for (const Program program : {Program::Floor, Program::Kestrano}) {
            auto window = start(program);
            const Usage usage = window->usage();
            (program == Program::Kestrano ? kMs : fMs).push_back(window->startMs());
            (program == Program::Kestrano ? kRss : fRss).push_back(usage.rssMiB);
            window->close();
        }
    }
    const double bareRss = median(fRss);
    const std::string what = m_session.separateProcesses()
                                 ? "process start -> window mapped"
                                 : "window built -> first paint (in-process)";
    row(what, fixed(median(fMs), 1) + " ms", fixed(median(kMs), 1) + " ms",
        ratio(median(kMs), median(fMs)), "<= 50 ms");
    if (m_session.separateProcesses())
        row("resident memory after start-up", fixed(bareRss, 1) + " MiB",
            fixed(median(kRss), 1) + " MiB", ratio(median(kRss), bareRss), "<= 27 MiB");
    else
        note("in-process, the window's resident memory cannot be told from the benchmark's: "
             "left out");
}

void Bench::sendLatency()
{
    progress("send latency, " + std::to_string(m_options.clicks) + " clicks on each button");
    PtyLine line(path("send"));
    if (!line.ok())
        throw std::runtime_error("cannot make a pty");
    // One reader serves both programs and its count runs on through the whole part. That is why
    // each click below notes the total first and waits for a position relative to it.
    StampedReader reader(line.master());

    std::vector<double> server, floorTotal, total;
    {
        // The floor window lives in a block of its own and is closed before Kestrano starts, so
        // that the two do not have the same pty open at once and mix their bytes.
        auto bare = start(Program::Floor, {"--device", line.link()});
        bare->moveTo(kSend);
        pause(100ms);
        for (int i = 0; i < m_options.clicks; ++i) {
            // Taken before the click, so no byte of the answer can be missed. The floor answers
            // with a marker at the release and then 11 bytes of frame: with a base of 24 the
            // marker is byte 25 and the frame ends at byte 36.
            const std::uint64_t base = reader.total();
            const TimePoint pressed = bare->clickHere();
            const auto released = reader.waitFor(base + 1, 2s);
            const auto framed = reader.waitFor(base + 12, 2s);
            // A silent floor stops the run, since there would be nothing to compare with; a click
            // lost on Kestrano further down is merely counted.
            if (!released || !framed)
                throw std::runtime_error("the floor's button wrote no frame");
            server.push_back(msBetween(pressed, *released));
            floorTotal.push_back(msBetween(pressed, *framed));
            pause(kClickGap);
        }
        bare->close();
    }
    auto kestrano = start(Program::Kestrano);
    if (!openPort(*kestrano, line.link(), line.slave()))
        throw std::runtime_error("kestrano did not open the pty");
    kestrano->settle();
    kestrano->moveTo(kSend);
    pause(100ms);
    int lost = 0;
    for (int i = 0; i < m_options.clicks; ++i) {
        const std::uint64_t base = reader.total();
        const TimePoint pressed = kestrano->clickHere();
        // Kestrano writes no marker, so its frame ends at base + 11, not at base + 12 as for the
        // floor.
        const auto framed = reader.waitFor(base + 11, 2s);
        if (framed) {
            total.push_back(msBetween(pressed, *framed));
        } else {
            ++lost; // what comes late must not be taken for the next click's frame
            pause(1s);
        }
        pause(kClickGap);
    }
    kestrano->close();
    // Checked before the medians are taken: with no sample there is no figure to print.
    if (total.empty())
        throw std::runtime_error("no click on \"Отправить\" reached the device");

    // The time from the press to the floor's marker is the share of the click that neither program
    // can influence. With 0.30 ms there, totals of 0.50 for the floor and 0.70 for Kestrano become
    // 0.20 and 0.40, a ratio of 2.0x where the totals would give 1.4x. The maxima have this same
    // median taken off, not the latency of their own click.
    const double serverMs = median(server);
    const auto own = [&](double ms) {
        return ms - serverMs;
    };
    row(m_session.clickPath() + ", median", fixed(serverMs, 2) + " ms", "-", "-");
    row("click on \"Отправить\" -> 11th frame byte at the device, in total, median",
        fixed(median(floorTotal), 2) + " ms", fixed(median(total), 2) + " ms",
        ratio(median(total), median(floorTotal)));
    row("same, minus the server's click latency (our own), median",
        fixed(own(median(floorTotal)), 2) + " ms", fixed(own(median(total)), 2) + " ms",
        ratio(own(median(total)), own(median(floorTotal))), "< 0.5 ms");
    row("same, our own, max of " + std::to_string(m_options.clicks),
        fixed(own(maximum(floorTotal)), 2) + " ms", fixed(own(maximum(total)), 2) + " ms",
        ratio(own(maximum(total)), own(maximum(floorTotal))));
    if (lost > 0)
        note(std::to_string(lost) + " of " + std::to_string(m_options.clicks) +
             " clicks on \"Отправить\" brought no whole frame within 2 s");
}

std::unique_ptr<Devsim>
Bench::startFlood(const std::string &link, std::uint64_t size, std::size_t *next)
{
    // The simulator begins to flood when somebody opens the link, so a caller has to have its
    // pings and its baseline ready before that. The size goes out as text and comes back in the
    // "bytes written" line that floodKestrano waits for.
    auto devsim =
        std::make_unique<Devsim>(m_paths.devsim,
                                 std::vector<std::string>{"--link", link, "--reply", "none",
                                                          "--flood", std::to_string(size)},
                                 path("devsim.log"));
    // After this line the link can be opened by name. next then points past it, and later waits
    // continue from there instead of finding old lines again.
    if (!devsim->waitLine("link ", 5s, next))
        throw std::runtime_error("kestrano-devsim did not start");
    return devsim;
}

std::optional<Bench::FloodRun>
Bench::floodKestrano(std::uint64_t size, bool oneMs, bool hex, Route route)
{
    const std::string link = path(route == Route::Local ? "flood" : "net-flood");
    std::size_t next = 0;
    const auto devsim = startFlood(link, size, &next);
    // Declared out here because the server has to carry the line until the function ends, while a
    // local run needs none. The window is declared after it and closed explicitly, so the reading
    // side goes first, then the server, then the simulator.
    std::optional<Ser2netServer> server;
    std::string portName = link;
    if (route != Route::Local) {
        server.emplace(link, accepters(), m_paths.work, path("ser2net.log"),
                       m_tls.value_or(Ser2netServer::Tls{}));
        if (!server->ok())
            throw std::runtime_error("ser2net did not listen on 127.0.0.1");
        // Has to come before the window opens the port: the record names this server's own ports.
        trustTlsAccepters(*server);
        // Turns the route into the accepter's index; RawTls is what remains at the end of the
        // chain. The TLS routes are asked for only when m_tls is set, which is when those
        // accepters exist.
        const std::size_t accepter = route == Route::Rfc2217      ? kRfc2217Accepter
                                     : route == Route::RawTcp     ? kRawAccepter
                                     : route == Route::Rfc2217Tls ? kRfc2217TlsAccepter
                                                                  : kRawTlsAccepter;
        portName = server->name(accepter);
    }
    auto kestrano = start(Program::Kestrano);
    // Mode and read delay are set while the port is still closed, so that the whole flood runs
    // under them and the clicks are not part of the measurement.
    if (hex)
        kestrano->click(kHex);
    if (oneMs)
        setReadDelayToOne(*kestrano);
    // openPort is not used here: the baseline and the watch have to come between typing the name
    // and clicking the button, because the flood starts as soon as the line is opened.
    kestrano->click(kPortBox);
    kestrano->selectAll();
    kestrano->type(portName);
    kestrano->settle();

    const Usage before = kestrano->usage();
    kestrano->startWatch({kLamps});
    kestrano->click(kOpen);
    // These waits build on one another: the simulator's start, then its last byte written, then a
    // silent window. Waiting for silence first could take a pause in the middle of the flood for
    // its end.
    const auto first = devsim->waitLine("flood: started", 10s, &next);
    const auto written =
        devsim->waitLine("flood: " + std::to_string(size) + " bytes written", 300s, &next);
    const auto quiet = kestrano->waitQuiet(kQuietSilence, 300s);
    // The watch is stopped and the usage read before the results are checked and before the window
    // is closed, since a closed process has no usage left to read.
    const double pingMs = kestrano->stopWatch();
    const Usage after = kestrano->usage();
    kestrano->close();
    // An incomplete run is reported and dropped instead of being counted with a made-up time;
    // floods() takes its medians over the runs that remain.
    if (!first || !written || !quiet) {
        note("a flood of " + std::to_string(size) + " bytes" + (server ? " through ser2net" : "") +
             " did not finish (devsim: " + (first ? "started" : "not started") + ", " +
             (written ? "all written" : "not all") + "; window " +
             (quiet ? "quiet" : "never quiet") + ")");
        return std::nullopt;
    }
    // The goal of 0.15 s for this figure is below the 0.5 s of silence that waitQuiet is asked
    // for, so the time it returns has to mark where the silence began, not where the wait ended.
    return FloodRun{msBetween(*first, *quiet) / 1000.0, after.cpuSeconds - before.cpuSeconds,
                    after.rssMiB - before.rssMiB, after.peakMiB, pingMs};
}

// The same bytes from the same simulator, read by a bare thread on the pty's other end; a bare Qt
// window answers pings meanwhile.
std::optional<Bench::FloodRun> Bench::floodFloor(std::uint64_t size, AppWindow &bare)
{
    const std::string link = path("flood-floor");
    std::size_t next = 0;
    const auto devsim = startFlood(link, size, &next);
    // Started before the line is opened, because the opening sets off the flood and its first
    // moments should be covered by pings too.
    m_session.startPings({&bare});
    const TimePoint pingsFrom = Clock::now();
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + link);
    // The flood holds every byte value, newline and control characters included; a terminal that
    // is not in raw mode would act on some of them or change them, and the count of bytes would
    // not come out.
    posix::makeRaw(fd);
    std::optional<TimePoint> first;
    std::optional<TimePoint> last;
    double cpu = 0;
    {
        // The block ends the reader before its descriptor is closed. The CPU time is copied out
        // inside it, as it is gone with the reader.
        StampedReader reader(fd);
        first = devsim->waitLine("flood: started", 10s, &next);
        last = reader.waitFor(size, 60s);
        cpu = reader.cpuSeconds();
    }
    ::close(fd);
    // A flood over in 20 ms would leave room for hardly any ping, so the window is pinged until
    // floorPings has passed; after a longer flood this returns at once.
    std::this_thread::sleep_until(pingsFrom + m_options.floorPings);
    const double pingMs = m_session.stopPings().front();
    if (!first || !last)
        return std::nullopt;
    return FloodRun{msBetween(*first, *last) / 1000.0, cpu, size / kMiB, bare.usage().peakMiB,
                    pingMs};
}

void Bench::floods()
{
    // One bare window serves all floor floods of this part. It takes no part in reading them and
    // is there to answer pings and show its memory.
    auto bare = start(Program::Floor);
    for (const std::uint64_t size : m_options.sizes) {
        const std::string mib =
            size >= (1u << 20) ? fixed(size / kMiB, 0) + " MiB" : fixed(size / 1024.0, 0) + " KiB";
        for (const bool oneMs : {false, true}) {
            const std::string delay = oneMs ? "read delay 1 ms" : "default read delay (100 ms)";
            progress("flood of " + mib + ", " + delay + ", " + std::to_string(m_options.runs) +
                     " runs of each mode");
            // The floor does not depend on hex or text, so it is measured once for each size and
            // delay and then used for both modes.
            std::vector<FloodRun> floorRuns;
            for (int i = 0; i < m_options.runs; ++i)
                if (auto run = floodFloor(size, *bare))
                    floorRuns.push_back(*run);
            // Takes the median of whichever field the pointer to member names, so one small
            // function serves the time, CPU, memory and ping rows alike.
            const auto floorOf = [&](double FloodRun::*field) {
                std::vector<double> values;
                for (const FloodRun &run : floorRuns)
                    values.push_back(run.*field);
                return median(values);
            };
            // The goals for time, CPU and memory are set for 1 MiB at the default delay and show
            // "-" elsewhere; the ping goal further down is printed for every case.
            const bool goals = size == (1u << 20) && !oneMs;
            for (const bool hex : {false, true}) {
                std::vector<FloodRun> runs;
                for (int i = 0; i < m_options.runs; ++i)
                    if (auto run = floodKestrano(size, oneMs, hex))
                        runs.push_back(*run);
                // If no run of this mode finished, its rows are left out; floodKestrano has
                // already noted why.
                if (runs.empty())
                    continue;
                const auto of = [&](double FloodRun::*field) {
                    std::vector<double> values;
                    for (const FloodRun &run : runs)
                        values.push_back(run.*field);
                    return median(values);
                };
                const std::string head = mib + ", " + delay + ", " + (hex ? "hex" : "text") + ": ";
                row(head + "first byte -> quiet", fixed(floorOf(&FloodRun::quietS), 3) + " s",
                    fixed(of(&FloodRun::quietS), 3) + " s",
                    ratio(of(&FloodRun::quietS), floorOf(&FloodRun::quietS)),
                    goals ? "<= 0.15 s" : "-");
                row(head + "CPU seconds", fixed(floorOf(&FloodRun::cpuS), 3) + " s",
                    fixed(of(&FloodRun::cpuS), 3) + " s",
                    ratio(of(&FloodRun::cpuS), floorOf(&FloodRun::cpuS)),
                    goals ? "<= 0.08 s" : "-");
                // The floor here is the size of the data itself, so the ratio reads as MiB kept
                // for each MiB received: 2 MiB kept after a flood of 4 is "0.5x".
                row(head + "memory kept afterwards (ratio: per MiB logged)",
                    signedFixed(size / kMiB, 1) + " MiB (the bytes)",
                    signedFixed(of(&FloodRun::keptMiB), 1) + " MiB",
                    ratio(of(&FloodRun::keptMiB), size / kMiB), goals ? "<= +2 MiB" : "-");
                row(head + "peak resident memory",
                    fixed(floorOf(&FloodRun::peakMiB), 1) + " MiB (bare window)",
                    fixed(of(&FloodRun::peakMiB), 1) + " MiB",
                    ratio(of(&FloodRun::peakMiB), floorOf(&FloodRun::peakMiB)),
                    goals ? "<= 36 MiB" : "-");
                row(head + "longest ping reply (window cannot answer)",
                    fixed(floorOf(&FloodRun::pingMs), 2) + " ms",
                    fixed(of(&FloodRun::pingMs), 2) + " ms",
                    ratio(of(&FloodRun::pingMs), floorOf(&FloodRun::pingMs)), "< 5 ms");
            }
        }
    }
    bare->close();
}

void Bench::paced()
{
    progress("a paced 115200 bit/s stream for " +
             fixed(m_options.pacedSeconds, m_options.pacedSeconds < 1 ? 1 : 0) +
             " s, hex mode, default read delay");
    PtyLine line(path("paced"));
    PtyLine floorLine(path("paced-floor"));
    if (!line.ok() || !floorLine.ok())
        throw std::runtime_error("cannot make a pty");
    // The floor is a plain thread reading the slave side of a second pty, fed with the same stream
    // at the same time.
    StampedReader floorReader(floorLine.slaveFd());
    auto bare = start(Program::Floor);
    auto kestrano = start(Program::Kestrano);
    kestrano->click(kHex);
    if (!openPort(*kestrano, line.link(), line.slave()))
        throw std::runtime_error("kestrano did not open the pty");
    kestrano->settle();

    const Usage before = kestrano->usage();
    // The reader thread has been running since before the windows started, so its earlier CPU time
    // is noted here and subtracted later, just as for the window.
    const double floorCpuBefore = floorReader.cpuSeconds();
    // The order of this list is the order of the results: pings[0] below is Kestrano, pings[1] the
    // bare window.
    m_session.startPings({kestrano.get(), bare.get()});
    const auto duration =
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(m_options.pacedSeconds));
    std::uint64_t written = 0;
    {
        // Both writers run side by side in threads of their own, so both lines see the same load
        // on the machine. The count is read after the join, when it no longer changes.
        PacedWriter writer(line.master(), kLineBytesPerSecond, kPacedStep, duration);
        PacedWriter floorWriter(floorLine.master(), kLineBytesPerSecond, kPacedStep, duration);
        writer.join();
        floorWriter.join();
        written = writer.written();
    }
    pause(300ms); // the last line's read delay
    const std::vector<double> pings = m_session.stopPings();
    kestrano->settle();
    // Read after the window has settled, so that the work on the last bytes is counted in its CPU
    // time and memory.
    const Usage after = kestrano->usage();
    const double floorCpu = floorReader.cpuSeconds() - floorCpuBefore;
    kestrano->close();
    bare->close();

    // At 11520 bytes a second a full run of 30 s comes to 345600 bytes, shown as 338 KiB; the text
    // uses the count really written.
    const std::string head = "115200 bit/s for " +
                             fixed(m_options.pacedSeconds, m_options.pacedSeconds < 1 ? 1 : 0) +
                             " s (" + fixed(written / 1024.0, 0) + " KiB), hex: ";
    row(head + "CPU seconds", fixed(floorCpu, 3) + " s",
        fixed(after.cpuSeconds - before.cpuSeconds, 3) + " s",
        ratio(after.cpuSeconds - before.cpuSeconds, floorCpu));
    row(head + "longest ping reply", fixed(pings[1], 2) + " ms", fixed(pings[0], 2) + " ms",
        ratio(pings[0], pings[1]), "< 5 ms");
    row(head + "memory kept (ratio: per MiB logged)",
        signedFixed(written / kMiB, 2) + " MiB (the bytes)",
        signedFixed(after.rssMiB - before.rssMiB, 2) + " MiB",
        ratio(after.rssMiB - before.rssMiB, written / kMiB));
}

struct TtySettings
{
    termios settings = {};
};

// /dev/ttyS0 when it is there, can be opened and nobody holds its lock: its settings, to put back.
std::optional<TtySettings> ttyAvailable()
{
    // A lock file alone does not mean that the port is in use, since a program that died may have
    // left its own behind. It counts when the process it names still exists.
    const std::string lock = "/run/lock/LCK..ttyS0";
    if (std::ifstream held(lock); held) {
        pid_t pid = 0;
        held >> pid;
        // Signal 0 delivers nothing and only asks whether the process exists; EPERM means that it
        // does but belongs to another user. The test for pid > 0 matters: an unreadable file
        // leaves 0, and kill(0, 0) would address the benchmark's own process group and succeed.
        if (pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM))
            return std::nullopt;
    }
    // O_NONBLOCK keeps the open from waiting for a carrier on the modem lines, and O_NOCTTY keeps
    // the port from becoming the controlling terminal.
    const int fd = ::open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    TtySettings saved;
    const bool ok = tcgetattr(fd, &saved.settings) == 0;
    ::close(fd);
    return ok ? std::optional(saved) : std::nullopt;
}

void restoreTty(const TtySettings &saved)
{
    // Called after Kestrano has closed the port, so that nothing changes the settings again behind
    // it. They take effect at once, without waiting for output to drain.
    const int fd = ::open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    tcsetattr(fd, TCSANOW, &saved.settings);
    ::close(fd);
}

void Bench::idle()
{
    const double seconds = m_options.idleSeconds;
    progress("idle wake-ups over " + fixed(seconds, 1) + " s windows");
    auto bare = start(Program::Floor);
    // Measures both windows over the same stretch of time, so that a disturbance on the machine
    // reaches both. The counters are read in the same order before and after, which keeps the two
    // spans about equal. 20 wake-ups in a 10 s window print as 2.0.
    const auto measure = [&](AppWindow &kestrano, const std::string &what,
                             const std::string &goal) {
        bare->settle();
        kestrano.settle();
        const ThreadSwitches k0 = kestrano.wakeups();
        const ThreadSwitches f0 = bare->wakeups();
        pause(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
        const double k = double(wakeupsBetween(k0, kestrano.wakeups())) / seconds;
        const double f = double(wakeupsBetween(f0, bare->wakeups())) / seconds;
        row("idle wake-ups/s, " + what, fixed(f, 1), fixed(k, 1), ratio(k, f), goal);
    };
    {
        // The same window is measured first with the port closed and then with it open, so the
        // difference between these two rows is what an open port costs.
        auto kestrano = start(Program::Kestrano);
        measure(*kestrano, "port closed", "-");
        PtyLine line(path("idle"));
        if (!openPort(*kestrano, line.link(), line.slave()))
            throw std::runtime_error("kestrano did not open the pty");
        pause(m_options.openSettle);
        measure(*kestrano, "port open on a pty", "-");
        kestrano->close();
    }
    if (!m_options.tty) {
        // --quick and --smoke come this way as well, since both turn the tty off.
        note("idle on a line with modem lines: skipped (/dev/ttyS0 left alone)");
    } else if (const auto saved = ttyAvailable()) {
        // The port's settings were saved in the condition above, before this window could change
        // them, and are put back below whether or not the open succeeded.
        auto kestrano = start(Program::Kestrano);
        // Not being able to open a real port is no reason to stop the run, unlike with the
        // benchmark's own pty, so a note is written instead.
        if (openPort(*kestrano, "/dev/ttyS0", "/dev/ttyS0")) {
            pause(m_options.openSettle);
            measure(*kestrano, "port open on /dev/ttyS0 (modem lines)", "<= 5");
        } else {
            note("idle on /dev/ttyS0: kestrano did not open it; skipped");
        }
        kestrano->close();
        restoreTty(*saved);
    } else {
        note("idle on a line with modem lines: skipped, /dev/ttyS0 is absent, busy or cannot be "
             "opened");
    }
    bare->close();
}

// Clicks on "Отправить" where the pointer is; each click's time to the 11th frame byte at the
// device's end.
std::vector<double> Bench::clickFrames(AppWindow &kestrano, StampedReader &reader, int *lost)
{
    std::vector<double> total;
    for (int i = 0; i < m_options.clicks; ++i) {
        const std::uint64_t base = reader.total();
        const TimePoint pressed = kestrano.clickHere();
        const auto framed = reader.waitFor(base + 11, 2s);
        if (framed) {
            total.push_back(msBetween(pressed, *framed));
        } else {
            ++*lost; // what comes late must not be taken for the next click's frame
            pause(1s);
        }
        pause(kClickGap);
    }
    return total;
}

namespace {

// Waits until the process has the file open, or no longer has it.
bool waitHeld(pid_t pid, const std::string &path, bool held, Duration timeout = 5s)
{
    // ser2net opens the device when a client connects and lets go of it some time after the client
    // has left, so both directions have to be waited for. Callers that wait for the release ignore
    // the answer and go on after the timeout.
    const TimePoint deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (holdsFile(pid, path) == held)
            return true;
        pause(2ms);
    }
    return false;
}

} // namespace

// The same flood read by a bare socket client through the same ser2net (its raw TCP side), while
// the bare window is pinged: ser2net's own floor.
std::optional<double> Bench::floodSer2netFloor(std::uint64_t size, AppWindow &bare, double *pingMs)
{
    const std::string link = path("net-flood-floor");
    std::size_t next = 0;
    const auto devsim = startFlood(link, size, &next);
    Ser2netServer server(link, kBothAccepters, m_paths.work, path("ser2net.log"));
    if (!server.ok())
        throw std::runtime_error("ser2net did not listen on 127.0.0.1");
    // The connection below makes ser2net open the link, and that starts the flood; the pings
    // therefore have to be running first.
    m_session.startPings({&bare});
    const TimePoint pingsFrom = Clock::now();
    const int fd = connectLocal(server.port(kRawAccepter));
    if (fd < 0)
        throw std::runtime_error("cannot connect to ser2net");
    std::optional<TimePoint> first;
    std::optional<TimePoint> last;
    {
        StampedReader reader(fd);
        first = devsim->waitLine("flood: started", 10s, &next);
        last = reader.waitFor(size, 120s);
    }
    ::close(fd);
    // As in floodFloor, a short flood is stretched to a full ping window. The pings are stopped
    // before a missing result is reported, so the next run can start its own.
    std::this_thread::sleep_until(pingsFrom + m_options.floorPings);
    *pingMs = m_session.stopPings().front();
    if (!first || !last)
        return std::nullopt;
    return msBetween(*first, *last) / 1000.0;
}

// A window of its own, started for this open, so that nothing of the network is loaded yet; the
// name typed a moment before the click, as a user types it: the longest ping reply from the click
// on "Открыть" to the open look. holder is the process that opens device once the port is open
// (the window itself for a local name, ser2net for a remote one).
std::optional<double>
Bench::openPing(const std::string &name, pid_t holder, const std::string &device)
{
    auto kestrano = start(Program::Kestrano);
    // Lets the paints of the start pass before the box is clicked.
    kestrano->settle();
    kestrano->click(kPortBox);
    kestrano->selectAll();
    kestrano->type(name);
    kestrano->moveTo(kOpen);
    pause(kTypedBeforeOpen);
    // Pinged from the moment the click has reached the window (the X server's click latency is
    // below a millisecond): the first ping then waits behind whatever the click does on the GUI
    // thread, however short.
    kestrano->clickHere();
    pause(kClickReached);
    kestrano->startWatch({kLamps});
    const auto painted = kestrano->waitQuiet(kOpenSilence, 5s);
    const double pingMs = kestrano->stopWatch();
    // The open look alone does not prove that the device was opened, so the file is looked for as
    // well: in the server's process where there is one, otherwise in the window's own.
    bool held = false;
    if (holder) {
        held = waitHeld(holder, device, true);
    } else {
        const TimePoint deadline = Clock::now() + 5s;
        // The window is asked before the clock, so it is checked at least once however late it is.
        while (!(held = kestrano->holds(device)) && Clock::now() < deadline)
            pause(2ms);
    }
    kestrano->close();
    // The next open has to find the device free; otherwise waitHeld would take the old connection
    // for the new one.
    if (holder)
        waitHeld(holder, device, false);
    if (!painted || !held) {
        note("an open of " + name + " in a fresh window did not come within 5 s");
        return std::nullopt;
    }
    return pingMs;
}

bool Bench::makeTlsKey()
{
    const std::string openssl = "/usr/bin/openssl";
    if (::access(openssl.c_str(), X_OK) != 0)
        return false;
    const std::string key = path("ser2net.key");
    const std::string cert = path("ser2net.crt");
    // Runs openssl and reports success only for a normal exit with status 0 within 30 s. Where out
    // is given, its output is read to the end before the wait, so the child cannot block on a full
    // pipe.
    const auto run = [&](const std::vector<std::string> &args, std::string *out) {
        std::vector<std::string> argv{openssl};
        argv.insert(argv.end(), args.begin(), args.end());
        posix::Process child(argv, {}, path("openssl.log"), out != nullptr);
        if (!child.started())
            return false;
        if (out) {
            char buffer[512];
            ssize_t n = 0;
            while ((n = ::read(child.stdoutFd(), buffer, sizeof buffer)) > 0)
                out->append(buffer, std::size_t(n));
        }
        int status = 0;
        return child.waitExit(30s, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    std::string printed;
    // A self-signed certificate valid for one day, which is enough for one run. -nodes leaves the
    // key without a passphrase, as nobody is there to type one for the server.
    if (!run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
              "/CN=bench-ser2net", "-keyout", key, "-out", cert},
             nullptr) ||
        !run({"x509", "-in", cert, "-noout", "-fingerprint", "-sha256"}, &printed))
        return false;
    // openssl prints a label, '=' and then the digest with a newline. What stands after the sign,
    // with trailing white space cut, is the form written to the known-servers file.
    const std::size_t equals = printed.find('=');
    if (equals == std::string::npos)
        return false;
    m_fingerprint = printed.substr(equals + 1);
    while (!m_fingerprint.empty() && std::isspace(static_cast<unsigned char>(m_fingerprint.back())))
        m_fingerprint.pop_back();
    // Inside the work folder, so it goes away with it and the user's own configuration is left
    // alone.
    const std::string config = path("config");
    ::mkdir(config.c_str(), 0700);
    ::mkdir((config + "/kestrano").c_str(), 0700);
    // The window started from here reads its known-servers file there.
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Set last, when key, certificate and fingerprint are all there, because a set m_tls makes the
    // other methods use all three.
    m_tls = Ser2netServer::Tls{key, cert, false, {}};
    return true;
}

void Bench::trustTlsAccepters(const Ser2netServer &server)
{
    if (!m_tls)
        return;
    // Opened for appending, since floodKestrano starts a new server for each remote run and every
    // server adds its own two ports. The file is closed, and so written out, when the function
    // returns, before the caller lets the window connect.
    std::ofstream known(path("config/kestrano/known-servers"), std::ios::app);
    for (const std::size_t accepter : {kRfc2217TlsAccepter, kRawTlsAccepter})
        known << "127.0.0.1:" << server.port(accepter) << ' ' << m_fingerprint << '\n';
}

// The device across the network: ser2net on 127.0.0.1 serving a pty, beside the same pty opened
// locally and beside ser2net's own floor (a bare socket client through the same ser2net); the
// same over TLS beside the plain names, where openssl can make the server's key.
void Bench::network()
{
    // A missing ser2net leaves out this part without failing the run, so the exit status stays 0.
    if (Ser2netServer::program().empty()) {
        note("ser2net is not installed (apt-get install ser2net): the network rows are left out");
        return;
    }
    progress("network port through ser2net, " + std::to_string(m_options.clicks) +
             " frames each way");
    PtyLine line(path("net"));
    if (!line.ok())
        throw std::runtime_error("cannot make a pty");
    StampedReader reader(line.master());
    // Has to be decided before the server below is built, because accepters() looks at m_tls.
    if (!m_tls && !makeTlsKey())
        note("openssl could not make a key for ser2net's TLS accepters: the TLS rows are left "
             "out");
    Ser2netServer server(line.slave(), accepters(), m_paths.work, path("ser2net.log"),
                         m_tls.value_or(Ser2netServer::Tls{}));
    if (!server.ok())
        throw std::runtime_error("ser2net did not listen on 127.0.0.1");
    trustTlsAccepters(server);

    // The floors: the frame written whole by a bare client, into the pty and through ser2net.
    const std::string frame("\x0A\xC2\x80\x08\xC8\x40\x6F\x40\x4B\xA2\x80", 11);
    // Times the 11 bytes from just before the write to their arrival at the device's end. A failed
    // write or a missing frame ends the series and returns what was gathered; an empty result is
    // caught further down.
    const auto timeWrites = [&](int fd) {
        std::vector<double> ms;
        for (int i = 0; i < m_options.clicks; ++i) {
            const std::uint64_t base = reader.total();
            const TimePoint at = Clock::now();
            if (::write(fd, frame.data(), frame.size()) != ssize_t(frame.size()))
                break;
            const auto framed = reader.waitFor(base + frame.size(), 2s);
            if (!framed)
                break;
            ms.push_back(msBetween(at, *framed));
            pause(kClickGap);
        }
        return ms;
    };
    const std::vector<double> ptyFloor = timeWrites(line.slaveFd());
    std::vector<double> netFloor;
    {
        const int fd = connectLocal(server.port(kRawAccepter));
        // A connection accepted by ser2net does not yet mean that the pty is open. Without this
        // wait the first frame would also measure the opening.
        if (fd < 0 || !waitHeld(server.pid(), line.slave(), true))
            throw std::runtime_error("ser2net did not open the pty for a bare client");
        pause(50ms);
        netFloor = timeWrites(fd);
        ::close(fd);
        // Kestrano opens the same pty directly next, so ser2net should have let go of it by then.
        waitHeld(server.pid(), line.slave(), false);
    }
    if (ptyFloor.empty() || netFloor.empty())
        throw std::runtime_error("a bare frame did not reach the pty");

    auto kestrano = start(Program::Kestrano);
    int lost = 0;
    if (!openPort(*kestrano, line.link(), line.slave()))
        throw std::runtime_error("kestrano did not open the pty");
    kestrano->settle();
    kestrano->moveTo(kSend);
    pause(100ms);
    const std::vector<double> local = clickFrames(*kestrano, reader, &lost);
    kestrano->click(kOpen); // Закрыть
    std::map<std::string, std::vector<double>> remote;
    std::map<std::string, std::vector<double>> opens;
    std::vector<std::string> names;
    // Follows the order of the indexes, so the plain names are measured before their TLS forms.
    // The names also serve as keys of the two maps.
    for (std::size_t accepter = 0; accepter < accepters().size(); ++accepter)
        names.push_back(server.name(accepter));
    for (const std::string &name : names) {
        kestrano->click(kPortBox);
        kestrano->selectAll();
        kestrano->type(name);
        // The paints from typing have to be over, as the watch below would count them as part of
        // the open look.
        kestrano->settle();
        // Click on "Открыть" -> the window's last paint (the open look), lamps left out.
        for (int i = 0; i < m_options.runs; ++i) {
            // The port is closed before every pass but the first, and the last pass leaves it open
            // for the frames: 3 runs make open, close, open, close, open.
            if (i > 0) {
                kestrano->click(kOpen); // Закрыть
                waitHeld(server.pid(), line.slave(), false);
                pause(100ms);
            }
            // Moved beforehand, so that the timed click does not include the pointer's way to the
            // button.
            kestrano->moveTo(kOpen);
            kestrano->startWatch({kLamps});
            const TimePoint at = kestrano->clickHere();
            const auto painted = kestrano->waitQuiet(kOpenSilence, 5s);
            // The ping result is dropped here; openPing measures that separately in a fresh
            // window.
            kestrano->stopWatch();
            if (!waitHeld(server.pid(), line.slave(), true))
                throw std::runtime_error("ser2net did not open the pty for " + name);
            if (painted)
                opens[name].push_back(msBetween(at, *painted));
        }
        pause(300ms); // the settings answered
        kestrano->settle();
        kestrano->moveTo(kSend);
        pause(100ms);
        remote[name] = clickFrames(*kestrano, reader, &lost);
        kestrano->click(kOpen); // Закрыть
        // Without this wait the next name's check for an opened pty could be satisfied by the
        // connection that is just closing.
        waitHeld(server.pid(), line.slave(), false);
    }
    kestrano->close();
    // The two plain schemes are required. A TLS scheme without samples only loses its row further
    // down.
    if (local.empty() || remote[server.name(kRfc2217Accepter)].empty() ||
        remote[server.name(kRawAccepter)].empty())
        throw std::runtime_error("no click on \"Отправить\" reached the device over the network");

    row("11-byte frame written -> 11th byte at the device: bare socket through ser2net "
        "(floor: bare pty), median",
        fixed(median(ptyFloor), 2) + " ms", fixed(median(netFloor), 2) + " ms (bare)",
        ratio(median(netFloor), median(ptyFloor)));
    // The goal moves with the local figure: with 0.60 ms on the pty opened directly, the network
    // may take up to 1.10 ms.
    const double localMs = median(local);
    for (const auto &[name, figures] :
         {std::pair{"rfc2217://", remote[server.name(kRfc2217Accepter)]},
          std::pair{"socket://", remote[server.name(kRawAccepter)]}}) {
        row(std::string("click on \"Отправить\" -> 11th frame byte, ") + name +
                " through ser2net (floor: the same pty opened locally), median",
            fixed(localMs, 2) + " ms", fixed(median(figures), 2) + " ms",
            ratio(median(figures), localMs), "<= " + fixed(localMs + 0.5, 2) + " ms");
    }
    if (lost > 0)
        note(std::to_string(lost) + " clicks on \"Отправить\" over the network brought no whole "
                                    "frame within 2 s");
    // operator[] makes an empty list for a name whose opens brought no paint, and the test below
    // then leaves the row out.
    const std::vector<double> &rawOpens = opens[server.name(kRawAccepter)];
    const std::vector<double> &rfcOpens = opens[server.name(kRfc2217Accepter)];
    if (!rawOpens.empty() && !rfcOpens.empty())
        row("click on \"Открыть\" -> the open look, rfc2217:// through ser2net (floor: "
            "socket:// through the same ser2net), median",
            fixed(median(rawOpens), 2) + " ms", fixed(median(rfcOpens), 2) + " ms",
            ratio(median(rfcOpens), median(rawOpens)),
            "<= " + fixed(median(rawOpens) + 5, 2) + " ms");

    if (m_tls) {
        for (const auto &[tls, plain] : {std::pair{kRfc2217TlsAccepter, kRfc2217Accepter},
                                         std::pair{kRawTlsAccepter, kRawAccepter}}) {
            const std::vector<double> &tlsFrames = remote[server.name(tls)];
            const std::vector<double> &plainFrames = remote[server.name(plain)];
            const std::string tlsScheme = server.name(tls).substr(0, server.name(tls).find('/'));
            const std::string plainScheme =
                server.name(plain).substr(0, server.name(plain).find('/'));
            if (!tlsFrames.empty())
                row("click on \"Отправить\" -> 11th frame byte, " + tlsScheme +
                        "// through ser2net (floor: " + plainScheme +
                        "// through the same ser2net), median",
                    fixed(median(plainFrames), 2) + " ms", fixed(median(tlsFrames), 2) + " ms",
                    ratio(median(tlsFrames), median(plainFrames)),
                    "<= " + fixed(median(plainFrames) + 0.5, 2) + " ms");
            const std::vector<double> &tlsOpens = opens[server.name(tls)];
            const std::vector<double> &plainOpens = opens[server.name(plain)];
            if (!tlsOpens.empty() && !plainOpens.empty())
                row("click on \"Открыть\" -> the open look, " + tlsScheme +
                        "// through ser2net (floor: " + plainScheme + "// through it), median",
                    fixed(median(plainOpens), 2) + " ms", fixed(median(tlsOpens), 2) + " ms",
                    ratio(median(tlsOpens), median(plainOpens)), "-");
        }
    }

    // The open's own work on the GUI thread, in a window that has loaded nothing of the network
    // yet, beside the same pty opened locally.
    std::vector<double> localPings;
    std::map<std::string, std::vector<double>> openPings;
    std::vector<std::size_t> pinged{kRfc2217Accepter};
    if (m_tls)
        pinged.push_back(kRfc2217TlsAccepter);
    // Local and remote opens alternate within each round, so a slow spell of the machine falls on
    // both. The 0 for the local open tells openPing that the window itself holds the device.
    for (int i = 0; i < m_options.runs; ++i) {
        if (const auto ms = openPing(line.link(), 0, line.slave()))
            localPings.push_back(*ms);
        for (const std::size_t accepter : pinged)
            if (const auto ms = openPing(server.name(accepter), server.pid(), line.slave()))
                openPings[server.name(accepter)].push_back(*ms);
    }
    for (const std::size_t accepter : pinged) {
        const std::vector<double> &pings = openPings[server.name(accepter)];
        if (localPings.empty() || pings.empty())
            continue;
        const std::string scheme = server.name(accepter).substr(0, server.name(accepter).find('/'));
        row("click on \"Открыть\" -> the open look, " + scheme + "// through ser2net, typed " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::milliseconds>(kTypedBeforeOpen)
                        .count()) +
                " ms before, fresh window: longest ping reply (floor: the pty opened locally), "
                "median",
            fixed(median(localPings), 2) + " ms", fixed(median(pings), 2) + " ms",
            ratio(median(pings), median(localPings)), "< 5 ms");
    }

    // Set apart from the --sizes used by floods(): 16 MiB even with --quick, and 64 KiB only for
    // --smoke.
    const std::uint64_t size = m_options.smoke ? (64u << 10) : (16u << 20);
    const std::string mib =
        size >= (1u << 20) ? fixed(size / kMiB, 0) + " MiB" : fixed(size / 1024.0, 0) + " KiB";
    progress("flood of " + mib + " through ser2net, " + std::to_string(m_options.runs) +
             " runs of each");
    auto bare = start(Program::Floor);
    std::vector<double> floorS, floorPing;
    for (int i = 0; i < m_options.runs; ++i) {
        double ping = 0;
        if (const auto s = floodSer2netFloor(size, *bare, &ping)) {
            floorS.push_back(*s);
            floorPing.push_back(ping);
        }
    }
    bare->close();
    if (floorS.empty())
        throw std::runtime_error("a flood through ser2net did not reach a bare client");
    // Over TLS, each beside the same name without it.
    struct Way
    {
        // plainScheme is null for the plain routes, whose floor is the bare socket client. For a
        // TLS route it has to equal the plain route's scheme text, because that text is the key in
        // quietOf.
        Route route;
        const char *scheme;
        const char *plainScheme; // the floor over TLS
    };
    // The plain routes come first: their medians have to be in quietOf by the time the TLS routes
    // look for their floor.
    std::vector<Way> ways{{Route::Rfc2217, "rfc2217://", nullptr},
                          {Route::RawTcp, "socket://", nullptr}};
    if (m_tls) {
        ways.push_back({Route::Rfc2217Tls, "rfc2217+tls://", "rfc2217://"});
        ways.push_back({Route::RawTls, "socket+tls://", "socket://"});
    }
    std::map<std::string, double> quietOf;
    for (const Way &way : ways) {
        std::vector<double> quiet, ping;
        for (int i = 0; i < m_options.runs; ++i)
            if (const auto run = floodKestrano(size, false, false, way.route)) {
                quiet.push_back(run->quietS);
                ping.push_back(run->pingMs);
            }
        if (quiet.empty())
            continue;
        quietOf[way.scheme] = median(quiet);
        const std::string head =
            mib + " through ser2net, " + way.scheme + ", default read delay, text: ";
        // If every run of the plain scheme failed, there is no median for it and the TLS row falls
        // back on the bare client's floor. Otherwise 2.4 s over TLS beside 2.0 s without it gives
        // "1.2x".
        if (way.plainScheme && quietOf.count(way.plainScheme)) {
            const double plainS = quietOf[way.plainScheme];
            row(head + "first byte -> quiet (floor: the same through " + way.plainScheme + ")",
                fixed(plainS, 3) + " s", fixed(median(quiet), 3) + " s",
                ratio(median(quiet), plainS), "<= 1.2x");
        } else {
            row(head + "first byte -> quiet (floor: a bare socket client's last byte)",
                fixed(median(floorS), 3) + " s", fixed(median(quiet), 3) + " s",
                ratio(median(quiet), median(floorS)), "<= 1.2x");
        }
        row(head + "longest ping reply", fixed(median(floorPing), 2) + " ms",
            fixed(median(ping), 2) + " ms", ratio(median(ping), median(floorPing)), "< 5 ms");
    }
}

void printTable(const std::string &machineText, const Session &session, const Options &options)
{
    std::printf("kestrano-bench: Kestrano measured from outside, as a user meets it\n");
    std::printf("machine: %s\n", machineText.c_str());
    std::printf("load average: %s at the start, %s at the end\n", g_loadBefore.c_str(),
                loadAverage().c_str());
    std::printf("windows: %s\n", session.describe().c_str());
    std::printf("quiet: %s\n", session.quietMethod().c_str());
    std::printf("answering: %s\n", session.pingMethod().c_str());
    std::printf("floods: kestrano-devsim --flood, its counting pattern 00 01 .. FF\n"
                "        (no CR LF pair: in text mode one long line, mostly control pictures)\n");
    std::printf("runs: medians of %d runs (start-up %d), %d clicks%s\n\n", options.runs,
                options.startRuns, options.clicks,
                options.smoke   ? ", --smoke"
                : options.quick ? ", --quick"
                                : "");
    // Starts with the lengths of the five headings below, so that a column is at least as wide as
    // its heading. A longer heading needs a larger number here: the padding is an unsigned
    // difference and would wrap.
    std::size_t widths[5] = {6, 5, 8, 5, 4};
    for (const Row &r : g_rows) {
        const std::string *cells[5] = {&r.figure, &r.floor, &r.value, &r.ratio, &r.goal};
        for (int i = 0; i < 5; ++i) {
            // Columns are padded by characters, and the figures hold Cyrillic (2 bytes each).
            std::size_t length = 0;
            // Counts the bytes that do not continue a UTF-8 character, which have 10 as their top
            // bits. "Открыть" is 14 bytes but counts as 7.
            for (const char c : *cells[i])
                length += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            widths[i] = std::max(widths[i], length);
        }
    }
    const auto line = [&](const std::string *cells[5]) {
        std::string text = "|";
        for (int i = 0; i < 5; ++i) {
            // Counted again for the padding, because printf's own field width goes by bytes and
            // would leave the rows with Cyrillic too short.
            std::size_t length = 0;
            for (const char c : *cells[i])
                length += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            text += " " + *cells[i] + std::string(widths[i] - length, ' ') + " |";
        }
        std::printf("%s\n", text.c_str());
    };
    const std::string head[5] = {"figure", "floor", "Kestrano", "ratio", "goal"};
    const std::string *headCells[5] = {&head[0], &head[1], &head[2], &head[3], &head[4]};
    line(headCells);
    std::string rule = "|";
    // Two more dashes than the column is wide, for the blank that stands on either side of a cell.
    for (const std::size_t width : widths)
        rule += std::string(width + 2, '-') + "|";
    std::printf("%s\n", rule.c_str());
    for (const Row &r : g_rows) {
        const std::string *cells[5] = {&r.figure, &r.floor, &r.value, &r.ratio, &r.goal};
        line(cells);
    }
    if (!g_notes.empty())
        std::printf("\n");
    for (const std::string &text : g_notes)
        std::printf("note: %s\n", text.c_str());
}

// The programs as this build made them, else beside the benchmark as the build tree lays them out.
std::string builtOrBeside(const std::string &relative, const char *builtIn)
{
    if (access(builtIn, X_OK) == 0)
        return builtIn;
    // With the error code canonical does not throw; a failure leaves an empty path and the
    // relative one is returned as it is. Otherwise /b/bench joined with ../app/kestrano folds to
    // /b/app/kestrano.
    std::error_code error;
    const auto me = std::filesystem::canonical("/proc/self/exe", error);
    return (me.parent_path() / relative).lexically_normal().string();
}

} // namespace

int main(int argc, char **argv)
{
    const auto options = parse(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // In TMPDIR where it is set, as the tests' own folders are.
    const char *tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the X's in place, so the string itself becomes the folder's real name. An
    // empty TMPDIR is treated like an unset one.
    std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrano-bench.XXXXXX";
    if (!mkdtemp(work.data())) {
        std::perror("kestrano-bench: mkdtemp");
        return 1;
    }
    Paths paths;
    paths.kestrano = builtOrBeside("../app/kestrano", KESTRANO_PATH);
    paths.floor = builtOrBeside("kestrano-bench-floor", FLOOR_PATH);
    paths.devsim = builtOrBeside("../tools/devsim/kestrano-devsim", DEVSIM_PATH);
    paths.work = work;

    std::unique_ptr<Session> session;
    // Holds the reason for the option from the start; when an X session is tried instead,
    // makeXSession gets the pointer to give its own.
    std::string whyNot = "--offscreen given";
    if (!options->offscreen)
        session = makeXSession(paths, &whyNot);
    if (!session) {
        progress("no X server for the window (" + whyNot +
                 "): falling back to the offscreen platform, in-process");
        session = makeInProcessSession(paths, argc, argv);
    }
    const std::string machineText = machine();
    g_loadBefore = loadAverage();
    progress("machine: " + machineText);
    progress("windows: " + session->describe());

    int status = 0;
    // The lambda writes status and the global rows from inside run(), and both are read after
    // run() has returned.
    session->run([&] {
        // Caught inside the lambda, so an exception does not pass through the session's own code
        // and the table is still printed with the rows gathered so far.
        try {
            Bench bench(*session, paths, *options);
            const auto wanted = [&](const std::string &part) {
                return options->only.empty() ||
                       std::find(options->only.begin(), options->only.end(), part) !=
                           options->only.end();
            };
            if (wanted("start"))
                bench.startUp();
            if (wanted("send"))
                bench.sendLatency();
            if (wanted("flood"))
                bench.floods();
            if (wanted("paced"))
                bench.paced();
            if (wanted("idle"))
                bench.idle();
            if (wanted("network"))
                bench.network();
        } catch (const std::exception &error) {
            progress(std::string("stopped: ") + error.what());
            note(std::string("the run stopped early: ") + error.what());
            status = 1;
        }
    });
    std::fflush(stderr);
    printTable(machineText, *session, *options);
    // The session was given the work folder through paths, so it is ended before that folder is
    // removed.
    session.reset();
    // The folder is deleted after a complete run only; after an early stop its logs are what
    // explains the failure. An error while deleting is ignored and does not change the exit
    // status.
    if (status == 0) {
        std::error_code error;
        std::filesystem::remove_all(work, error);
    } else {
        std::printf("logs kept in %s\n", work.c_str());
    }
    return status;
}
