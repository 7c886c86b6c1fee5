#pragma once

#include "Process.h"

#include <memory>
#include <string>

namespace bench {

// Debian's ser2net serving one device on 127.0.0.1, twice: through Telnet with the com port
// option (RFC 2217) and as raw TCP. Only one connection holds the device at a time.
class Ser2netServer
{
public:
    // The installed ser2net, or an empty string.
    static std::string program();

    Ser2netServer(const std::string &device, const std::string &workDir);

    // Both accepters listen.
    bool ok() const { return m_ok; }
    pid_t pid() const { return m_child ? m_child->pid() : -1; }
    std::string rfc2217Name() const { return "rfc2217://127.0.0.1:" + std::to_string(m_rfcPort); }
    std::string socketName() const { return "socket://127.0.0.1:" + std::to_string(m_rawPort); }
    int rawPort() const { return m_rawPort; }

private:
    std::unique_ptr<posix::Process> m_child;
    int m_rfcPort = 0;
    int m_rawPort = 0;
    bool m_ok = false;
};

// A TCP connection to 127.0.0.1:port, blocking, without Nagle's delay; -1 if refused.
int connectLocal(int port);

} // namespace bench
