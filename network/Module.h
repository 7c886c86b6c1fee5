#pragma once

#include "serial/Transport.h"

#include <QtGlobal>

// The one entry of the network transports' module: a new transport for the remote name, owned by
// the caller, or null where it could not be made. The module takes the port's own classes
// (Transport, EComError) from the program that loads it, so that both share one copy of them.
extern "C" Q_DECL_EXPORT serial::Transport *
kestrano_make_remote_transport(const serial::RemoteName *name, const QString *displayName);

// Its name as the loader looks it up.
inline constexpr char kRemoteTransportEntry[] = "kestrano_make_remote_transport";
