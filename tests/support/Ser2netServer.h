#pragma once

#include "posix/Process.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

// Debian's ser2net serving one device on 127.0.0.1 for the tests and the benchmark: one accepter
// of each kind asked for, on a free port of its own. Plain C++, so that the benchmark, which
// links no Qt Network, starts the same server as the tests.
//
// ser2net opens the device only when a client connects, so the device's far end must be free
// then (a pty's slave is), and locks it by the name it was given: that name is a symlink in the
// server's own folder, so a lock file always names the run's own temporary path. The server is
// ended with SIGTERM, which lets it close the device and remove that lock itself, and waited for;
// SIGKILL only where it has not ended within kStopTimeout. A lock file it left all the same
// (one that holds its pid) is removed; no other is ever touched.
// What the TLS accepters serve: a key and certificate (PEM files), and where asked the client's
// certificate, taken from the users' folders under authDir (USER/allowed_certs/, rehashed).
struct Ser2netTls
{
    std::string key;
    std::string cert;
    bool clientAuth = false;
    std::string authDir;
};

class Ser2netServer
{
public:
    // Each plain or over TLS (gensio's ssl accepter, with the server's Ser2netTls).
    enum class Kind { Rfc2217, Raw, Rfc2217Tls, RawTls };
    using Tls = Ser2netTls;
    static constexpr std::chrono::seconds kStopTimeout{3};

    // The installed ser2net, or an empty string.
    static std::string program();
    // A TCP port on 127.0.0.1 that nothing listens on at the moment.
    static int freePort();

    // Serves device at 9600 8N1 through the accepters, and waits until every one listens (a few
    // seconds at most; ok() says whether they did, error() why not). Its configuration and its
    // link to the device go in a folder of its own under workDir, removed when it goes; ser2net's
    // output is appended to logPath, or goes to this process's stderr where that is empty.
    Ser2netServer(const std::string &device,
                  const std::vector<Kind> &kinds,
                  const std::string &workDir,
                  const std::string &logPath = {},
                  const Tls &tls = {});
    ~Ser2netServer();
    Ser2netServer(const Ser2netServer &) = delete;
    Ser2netServer &operator=(const Ser2netServer &) = delete;

    bool ok() const { return m_ok; }
    const std::string &error() const { return m_error; }
    pid_t pid() const { return m_child ? m_pid : -1; }
    // The accepter's TCP port, and the name a client types for it: "rfc2217://127.0.0.1:PORT"
    // or "socket://127.0.0.1:PORT", with "+tls" after the scheme's name over TLS.
    int port(std::size_t accepter) const { return m_ports.at(accepter); }
    std::string name(std::size_t accepter) const;

    // Ends the server as described above. Stopping a stopped server does nothing.
    void stop();
    // SIGKILL: the server is gone at once, its connections reset by the kernel (a server that
    // vanishes). What it leaves is removed as after stop().
    void kill();

private:
    bool launch();
    void end(bool atOnce);
    void removeLeftLock() const;

    std::string m_folder; // its own, under the work folder
    std::string m_device; // the link to the device there, as ser2net knows it
    std::string m_logPath;
    std::vector<Kind> m_kinds;
    Tls m_tls;
    std::vector<int> m_ports;
    std::unique_ptr<posix::Process> m_child;
    pid_t m_pid = -1; // kept once it has been waited for, to know its lock file by
    std::string m_error;
    bool m_ok = false;
};
