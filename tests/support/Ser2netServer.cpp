#include "Ser2netServer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// How often a start looks whether the accepters listen, and for how long.
constexpr auto kStartPoll = 5ms;
constexpr auto kStartTimeout = 3s;
// Two servers started at once may pick the same free port: a start that does not come up tries
// other ports, this many times in all.
constexpr int kStartAttempts = 5;

// Whether a socket listens on 127.0.0.1:port, from the kernel's table of TCP sockets. Not probed
// by connecting: ser2net would open the device for a probe, and the next client could find it
// still held.
bool listening(int port)
{
    std::ifstream table("/proc/net/tcp");
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (address == local && state == "0A")
            return true;
    }
    return false;
}

// The lock file a UUCP-style locker takes for a device's path: /dev/ left out, every further
// slash an underscore, in /run/lock (where /var/lock points).
std::string lockPath(const std::string &device)
{
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    for (char &c : name)
        if (c == '/')
            c = '_';
    return "/run/lock/LCK.." + name;
}

} // namespace

std::string Ser2netServer::program()
{
    for (const char *path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/sbin/ser2net"})
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

int Ser2netServer::freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

Ser2netServer::Ser2netServer(const std::string &device,
                             const std::vector<Kind> &kinds,
                             const std::string &workDir,
                             const std::string &logPath,
                             const Tls &tls)
    : m_logPath(logPath), m_kinds(kinds), m_tls(tls)
{
    if (program().empty()) {
        m_error = "ser2net is not installed";
        return;
    }
    std::string folder = workDir + "/ser2net.XXXXXX";
    if (!::mkdtemp(folder.data())) {
        m_error = "cannot make a folder in " + workDir + ": " + std::strerror(errno);
        return;
    }
    m_folder = folder;
    m_device = m_folder + "/device";
    if (::symlink(device.c_str(), m_device.c_str()) != 0) {
        m_error = "cannot link " + m_device + " to " + device + ": " + std::strerror(errno);
        return;
    }
    for (int attempt = 0; attempt < kStartAttempts && !m_ok; ++attempt)
        m_ok = launch();
    if (!m_ok && m_error.empty())
        m_error = "ser2net did not take connections on 127.0.0.1";
}

Ser2netServer::~Ser2netServer()
{
    stop();
    if (m_folder.empty())
        return;
    ::unlink(m_device.c_str());
    ::unlink((m_folder + "/ser2net.yaml").c_str());
    ::rmdir(m_folder.c_str());
}

bool Ser2netServer::launch()
{
    stop();
    m_ports.clear();
    const std::string config = m_folder + "/ser2net.yaml";
    {
        std::ofstream out(config, std::ios::trunc);
        for (std::size_t i = 0; i < m_kinds.size(); ++i) {
            m_ports.push_back(freePort());
            const bool tls = m_kinds[i] == Kind::Rfc2217Tls || m_kinds[i] == Kind::RawTls;
            const bool telnet = m_kinds[i] == Kind::Rfc2217 || m_kinds[i] == Kind::Rfc2217Tls;
            out << "connection: &line" << i << "\n"
                << "  accepter: " << (telnet ? "telnet(rfc2217)," : "");
            if (tls)
                out << "ssl(key=" << m_tls.key << ",cert=" << m_tls.cert
                    << (m_tls.clientAuth ? ",clientauth" : "") << "),";
            out << "tcp,127.0.0.1," << m_ports.back() << "\n"
                << "  connector: serialdev," << m_device << ",9600n81,local\n";
            if (tls && m_tls.clientAuth)
                out << "  options:\n    authdir: " << m_tls.authDir << "\n";
        }
        if (!out) {
            m_error = "cannot write " + config;
            return false;
        }
    }
    m_child =
        std::make_unique<posix::Process>(std::vector<std::string>{program(), "-n", "-c", config},
                                         std::vector<std::string>{}, m_logPath);
    m_pid = m_child->pid();
    if (!m_child->started()) {
        m_error = "cannot start " + program();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline && !m_child->waitExit(0s)) {
        bool all = true;
        for (int port : m_ports)
            all = all && listening(port);
        if (all)
            return true;
        std::this_thread::sleep_for(kStartPoll);
    }
    stop(); // a port taken in between, or ser2net failed: the caller tries others
    return false;
}

std::string Ser2netServer::name(std::size_t accepter) const
{
    const Kind kind = m_kinds.at(accepter);
    const bool telnet = kind == Kind::Rfc2217 || kind == Kind::Rfc2217Tls;
    const bool tls = kind == Kind::Rfc2217Tls || kind == Kind::RawTls;
    return std::string(telnet ? "rfc2217" : "socket") + (tls ? "+tls" : "") +
           "://127.0.0.1:" + std::to_string(port(accepter));
}

void Ser2netServer::stop()
{
    end(false);
}

void Ser2netServer::kill()
{
    end(true);
}

void Ser2netServer::end(bool atOnce)
{
    if (!m_child)
        return;
    if (!atOnce && m_child->started()) {
        ::kill(m_child->pid(), SIGTERM);
        m_child->waitExit(kStopTimeout);
    }
    m_child.reset(); // SIGKILL, where it still runs, and reaped
    removeLeftLock();
}

// ser2net writes its pid into the lock as ten characters and a newline; a lock holding another
// pid is another process's, however it came to name this path.
void Ser2netServer::removeLeftLock() const
{
    if (m_pid <= 0)
        return;
    const std::string path = lockPath(m_device);
    std::ifstream lock(path);
    long holder = 0;
    if (lock >> holder && holder == m_pid)
        ::unlink(path.c_str());
}
