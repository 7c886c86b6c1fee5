#include "network/Module.h"

#include "network/Rfc2217Transport.h"

#include <new>

serial::Transport *kestrano_make_remote_transport(const serial::RemoteName *name,
                                                  const QString *displayName)
{
    // Nothing may be thrown across the module's C entry.
    try {
        if (name->kind == serial::RemoteName::Kind::Rfc2217)
            return new network::Rfc2217Transport(*name, *displayName);
        return new network::TcpTransport(*name, *displayName);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
