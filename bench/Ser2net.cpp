/*
 * Runs a ser2net child that serves one serial device on two loopback ports, and opens plain TCP
 * connections to such ports. The constructor picks two port numbers, writes a YAML configuration
 * naming them, starts the child and polls the kernel's socket table until both ports listen or
 * five seconds have passed. Success is recorded only inside that loop, so a missing binary or a
 * timeout leaves the object not ok.
 */
#include "Ser2net.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

namespace {

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    // The port is still 0 here, which makes the kernel choose a free one; getsockname then reads
    // it back. If either call fails, the result is 0.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Whether a socket listens on 127.0.0.1:port, from the kernel's table of TCP sockets.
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
        // State 0A is LISTEN, so an established connection from the same port does not count.
        if (address == local && state == "0A")
            return true;
    }
    return false;
}

} // namespace

std::string Ser2netServer::program()
{
    for (const char *path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/sbin/ser2net"})
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

Ser2netServer::Ser2netServer(const std::string &device, const std::string &workDir)
{
    if (program().empty())
        return;
    m_rfcPort = freePort();
    m_rawPort = freePort();
    const std::string config = workDir + "/ser2net-" + std::to_string(m_rfcPort) + ".yaml";
    {
        std::ofstream out(config);
        out << "connection: &rfc2217\n"
            << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << m_rfcPort << "\n"
            << "  connector: serialdev," << device << ",9600n81,local\n"
            << "connection: &raw\n"
            << "  accepter: tcp,127.0.0.1," << m_rawPort << "\n"
            << "  connector: serialdev," << device << ",9600n81,local\n";
    }
    m_child =
        std::make_unique<posix::Process>(std::vector<std::string>{program(), "-n", "-c", config},
                                         std::vector<std::string>{}, workDir + "/ser2net.log");
    const TimePoint deadline = Clock::now() + 5s;
    while (m_child->started() && Clock::now() < deadline) {
        // Looking in the table opens no connection, which would take hold of the device.
        if (listening(m_rfcPort) && listening(m_rawPort)) {
            m_ok = true;
            return;
        }
        std::this_thread::sleep_for(5ms);
    }
}

int connectLocal(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

} // namespace bench
