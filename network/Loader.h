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

// Makes ready for an open of portName (a port box's text, bare or with the "\\.\" prefix) when
// it names a port across the network, even one still being typed: loads the module in a thread
// of its own, and for a name over TLS brings up the TLS layer there too, so that the open finds
// them ready. Any other name loads nothing. Returns at once and fails never: an open that comes
// while the module is loading waits for that load and takes its outcome, and a module that could
// not be loaded fails the open as it would have failed without this.
void warmUp(const QString &portName);
// Whether the module is loaded and of the program's own version.
bool moduleLoaded();

} // namespace network
