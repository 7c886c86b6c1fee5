#include "network/Loader.h"

#include "network/Module.h"
#include "serial/ComError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <cstring>
#include <new>

namespace network {

using serial::EComError;
using serial::LinkFailure;
using serial::RemoteName;
using serial::Transport;

namespace {

using Version = const char *(*)();
using Make = Link *(*)(const char *, const RemoteName *, const QString *, LinkEvents *);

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

// The module's entry for new links, or the reason there is none: a module that did not load, or
// one of another version. Loaded once and kept for the rest of the process, since links made by
// it may live until the end; a module refused is unloaded again and tried anew at the next open.
Make loadModule(LinkFailure *failure)
{
    static Make make = nullptr;
    if (make)
        return make;
    QLibrary module(modulePath());
    if (!module.load()) {
        failure->detail = module.errorString();
        return nullptr;
    }
    const auto version = reinterpret_cast<Version>(module.resolve(kVersionEntry));
    if (!version) {
        failure->detail = module.errorString();
    } else if (const char *moduleVersion = version();
               std::strcmp(moduleVersion, KESTRANO_VERSION) != 0) {
        failure->kind = LinkFailure::Kind::NetworkModuleVersion;
        failure->moduleVersion = QString::fromUtf8(moduleVersion);
        failure->programVersion = QStringLiteral(KESTRANO_VERSION);
    } else if (!(make = reinterpret_cast<Make>(module.resolve(kMakeEntry)))) {
        failure->detail = module.errorString();
    }
    if (!make)
        module.unload();
    return make;
}

// A link of the module as the port sees a transport: calls go to the link, its events come back
// as the transport's signals.
class ModuleTransport final : public Transport
{
public:
    explicit ModuleTransport(QObject *parent = nullptr) : Transport(parent), m_relay(this) {}

    void take(Link *link) { m_link.reset(link); }
    LinkEvents *events() { return &m_relay; }

    bool open(const serial::PortSettings &settings) override { return m_link->open(settings); }
    void close() override { m_link->close(); }
    bool isOpen() const override { return m_link->isOpen(); }
    void write(const QByteArray &bytes) override
    {
        if (!m_link->write(bytes))
            throw EComError::closedPort();
    }
    void flush() override { m_link->flush(); }
    qint64 pendingOutput() const override { return m_link->pendingOutput(); }
    qint64 discardOutput() override { return m_link->discardOutput(); }
    qint64 bytesAvailable() const override { return m_link->bytesAvailable(); }
    qint64 read(char *buffer, qint64 maxSize) override { return m_link->read(buffer, maxSize); }
    void clearInput() override { m_link->clearInput(); }
    void takeInput() override { m_link->takeInput(); }
    std::optional<serial::ModemLines> readModemLines() override { return m_link->readModemLines(); }
    bool notifiesModemLines() const override { return m_link->notifiesModemLines(); }
    bool hasSettings() const override { return m_link->hasSettings(); }

private:
    class Relay final : public LinkEvents
    {
    public:
        explicit Relay(ModuleTransport *transport) : m_transport(transport) {}
        void readyRead() override { emit m_transport->readyRead(); }
        void outputMoved() override { emit m_transport->outputMoved(); }
        void opened() override { emit m_transport->opened(); }
        void failed(const LinkFailure &failure) override { emit m_transport->failed(failure); }
        void lost(const LinkFailure &failure) override { emit m_transport->lost(failure); }
        void modemLinesChanged(bool cts, bool dsr) override
        {
            emit m_transport->modemLinesChanged(cts, dsr);
        }

    private:
        ModuleTransport *m_transport;
    };

    Relay m_relay;
    std::unique_ptr<Link> m_link; // after m_relay: it goes first, and tells nothing as it goes
};

} // namespace

std::unique_ptr<Transport>
makeTransport(const RemoteName &name, const QString &displayName, const serial::TlsOptions &tls)
{
    LinkFailure failure;
    failure.kind = LinkFailure::Kind::NoNetworkModule;
    failure.port = displayName;
    failure.host = name.host;
    failure.tcpPort = name.port;
    const Make make = loadModule(&failure);
    if (!make)
        throw EComError(failure);
    auto transport = std::make_unique<ModuleTransport>();
    Link *link = make(KESTRANO_VERSION, &name, &displayName, transport->events());
    if (!link)
        throw std::bad_alloc();
    transport->take(link);
    if (const std::optional<LinkFailure> unusable = link->useTls(tls))
        throw EComError(*unusable);
    return transport;
}

} // namespace network
