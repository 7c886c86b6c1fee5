#include "network/Loader.h"

#include "network/Module.h"
#include "serial/ComError.h"

#ifdef KESTRANO_NETWORK_MODULE
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#endif

#include <new>

namespace network {

using serial::EComError;
using serial::LinkFailure;
using serial::RemoteName;
using serial::Transport;

namespace {

using MakeRemote = Transport *(*)(const RemoteName *, const QString *);

#ifdef KESTRANO_NETWORK_MODULE

// The module installed with the program, at the same path from the program's folder wherever the
// tree was installed; a program run from the build tree that finds none there takes the one built
// there. Nothing outside those two is ever loaded.
QString modulePath()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString installed = QDir::cleanPath(programDir + QLatin1Char('/') +
                                              QStringLiteral(KESTRANO_NETWORK_MODULE_INSTALLED));
    const QString buildDir = QStringLiteral(KESTRANO_BUILD_DIR);
    const bool inBuildTree =
        programDir == buildDir || programDir.startsWith(buildDir + QLatin1Char('/'));
    if (inBuildTree && !QFileInfo::exists(installed))
        return QStringLiteral(KESTRANO_NETWORK_MODULE_BUILT);
    return installed;
}

// Loaded once and kept for the rest of the process: transports made by it may live until the end.
MakeRemote loadModule(QString *error)
{
    static MakeRemote make = nullptr;
    if (make)
        return make;
    QLibrary module(modulePath());
    if (!module.load()) {
        *error = module.errorString();
        return nullptr;
    }
    make = reinterpret_cast<MakeRemote>(module.resolve(kRemoteTransportEntry));
    if (!make)
        *error = module.errorString();
    return make;
}

#else

MakeRemote loadModule(QString *)
{
    return &kestrano_make_remote_transport;
}

#endif

} // namespace

std::unique_ptr<Transport> makeTransport(const RemoteName &name, const QString &displayName)
{
    QString error;
    const MakeRemote make = loadModule(&error);
    if (!make) {
        LinkFailure failure;
        failure.kind = LinkFailure::Kind::NoNetworkModule;
        failure.port = displayName;
        failure.host = name.host;
        failure.tcpPort = name.port;
        failure.detail = error;
        throw EComError(failure);
    }
    std::unique_ptr<Transport> transport(make(&name, &displayName));
    if (!transport)
        throw std::bad_alloc();
    return transport;
}

} // namespace network
