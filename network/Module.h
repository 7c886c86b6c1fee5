#pragma once

#include "network/Link.h"

#include <QString>
#include <QtGlobal>

// The network module's entries. The loader asks the first before anything else: a module of
// another build may lay Link and LinkEvents out otherwise, so it is used only where both were
// built as the same version. Its signature stays as it is whatever else changes.
extern "C" Q_DECL_EXPORT const char *kestrano_network_version();

// A new link for the remote name, owned by the caller, that tells events of what happens; null
// where it cannot be made, or where programVersion is not the module's own.
extern "C" Q_DECL_EXPORT network::Link *kestrano_network_make(const char *programVersion,
                                                              const serial::RemoteName *name,
                                                              const QString *displayName,
                                                              network::LinkEvents *events);

// Brings up what a first TLS handshake would otherwise bring up on the GUI thread; any thread
// may call it, at any time, any number of times. A module without it still makes links.
extern "C" Q_DECL_EXPORT void kestrano_network_prepare_tls();

namespace network {

// The entries' names, as the loader looks them up.
inline constexpr char kVersionEntry[] = "kestrano_network_version";
inline constexpr char kMakeEntry[] = "kestrano_network_make";
inline constexpr char kPrepareTlsEntry[] = "kestrano_network_prepare_tls";

} // namespace network
