#include "network/Module.h"

#include "network/Rfc2217Transport.h"

#include <cstring>
#include <new>

network::Link *kestrano_network_make(const char *programVersion,
                                     const serial::RemoteName *name,
                                     const QString *displayName,
                                     network::LinkEvents *events)
{
    if (!programVersion || std::strcmp(programVersion, kestrano_network_version()) != 0)
        return nullptr;
    // Nothing may be thrown across the module's C entry.
    try {
        if (name->kind == serial::RemoteName::Kind::Rfc2217)
            return new network::Rfc2217Transport(*name, *displayName, *events);
        return new network::TcpTransport(*name, *displayName, *events);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
