#pragma once

#include "serial/Transport.h"

#include <memory>

namespace network {

// The transport for a port across the network (raw TCP or RFC 2217). Where the network
// transports are a module of their own, the first call loads it, and with it Qt Network; a module
// that cannot be loaded throws EComError naming the port and the reason.
std::unique_ptr<serial::Transport> makeTransport(const serial::RemoteName &name,
                                                 const QString &displayName,
                                                 const serial::TlsOptions &tls);

} // namespace network
