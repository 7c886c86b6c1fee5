#include "network/Module.h"

#include "network/Rfc2217Transport.h"

#include <QSslConfiguration>
#include <QSslSocket>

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

void kestrano_network_prepare_tls()
{
    // The first asks Qt's TLS backend plugin, which loads libssl and libcrypto and initialises
    // OpenSSL (its configuration file included); the second lists the ciphers and curves in
    // throwaway SSL contexts, and looks whether the system's CA folder has the hashed names that
    // let it be read on demand (it has on Debian: the store itself is not read). Qt does each
    // once, under a lock of its own: a socket on another thread meanwhile waits for it. What
    // stays for each handshake is that socket's own SSL context.
    if (QSslSocket::supportsSsl())
        (void)QSslConfiguration::defaultConfiguration();
}
