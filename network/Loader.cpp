#include "network/Loader.h"

#include "network/Module.h"
#include "serial/ComError.h"
#include "serial/PortName.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace network {

using serial::EComError;
using serial::LinkFailure;
using serial::RemoteName;
using serial::Transport;

namespace {

using Version = const char *(*)();
using Make = Link *(*)(const char *, const RemoteName *, const QString *, LinkEvents *);
using PrepareTls = void (*)();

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

// One try at loading the module: its entries, or why there are none (the kind and the facts of a
// LinkFailure of the kind NoNetworkModule or NetworkModuleVersion).
struct Attempt
{
    Make make = nullptr;
    PrepareTls prepareTls = nullptr;
    LinkFailure::Kind kind = LinkFailure::Kind::NoNetworkModule;
    QString detail;
    QString moduleVersion;

    void tell(LinkFailure *failure) const
    {
        failure->kind = kind;
        failure->detail = detail;
        if (kind == LinkFailure::Kind::NetworkModuleVersion) {
            failure->moduleVersion = moduleVersion;
            failure->programVersion = QStringLiteral(KESTRANO_VERSION);
        }
    }
};

// The module's version is asked before anything else of it is touched; a module refused is
// unloaded again. One loaded is kept for the rest of the process, since links made by it may
// live until the end.
Attempt loadModule()
{
    Attempt attempt;
    QLibrary module(modulePath());
    if (!module.load()) {
        attempt.detail = module.errorString();
        return attempt;
    }
    const auto version = reinterpret_cast<Version>(module.resolve(kVersionEntry));
    if (!version) {
        attempt.detail = module.errorString();
    } else if (const char *moduleVersion = version();
               std::strcmp(moduleVersion, KESTRANO_VERSION) != 0) {
        attempt.kind = LinkFailure::Kind::NetworkModuleVersion;
        attempt.moduleVersion = QString::fromUtf8(moduleVersion);
    } else if (!(attempt.make = reinterpret_cast<Make>(module.resolve(kMakeEntry)))) {
        attempt.detail = module.errorString();
    } else {
        // Without it the module still makes links: the TLS layer then comes up at the first
        // handshake.
        attempt.prepareTls = reinterpret_cast<PrepareTls>(module.resolve(kPrepareTlsEntry));
    }
    if (!attempt.make)
        module.unload();
    return attempt;
}

// The module as the process has it. An open takes it on the GUI thread; a warm-up loads it (and
// brings the TLS layer up) beforehand in a thread of its own, which an open that comes while it
// is at it waits for and takes the outcome of, rather than loading a second time. A module that
// did not load is tried anew at the next open, as if no warm-up had been.
class ModuleState
{
public:
    static ModuleState &instance()
    {
        static ModuleState state;
        return state;
    }

    // The module's entry for new links, or nullptr with the failure told.
    Make take(LinkFailure *failure)
    {
        std::unique_lock lock(m_mutex);
        const bool waited = m_loading;
        m_changed.wait(lock, [this] { return !m_loading; });
        if (m_make)
            return m_make;
        std::optional<Attempt> warmed;
        warmed.swap(m_warmFault);
        if (waited && warmed) {
            warmed->tell(failure);
            return nullptr;
        }
        // Loaded here as without a warm-up; one asked for meanwhile finds the outcome.
        const Attempt attempt = loadModule();
        m_make = attempt.make;
        m_prepareTls = attempt.prepareTls;
        if (!m_make)
            attempt.tell(failure);
        return m_make;
    }

    void warmUp(bool tls)
    {
        std::lock_guard lock(m_mutex);
        m_wantTls = m_wantTls || tls;
        if (m_working || !workLeft())
            return;
        // The thread before has said it is done: it is at its end already.
        if (m_worker.joinable())
            m_worker.join();
        if (!m_joinAtExit) {
            qAddPostRoutine([] { instance().finish(); });
            m_joinAtExit = true;
        }
        m_working = true;
        // Claimed here, before the thread runs: an open from now on waits for this load.
        m_loading = !m_make;
        try {
            m_worker = std::thread([this] { work(); });
        } catch (const std::system_error &) {
            // No thread to be had: the open loads what it needs itself, as without a warm-up.
            m_working = false;
            m_loading = false;
        }
    }

    bool loaded()
    {
        std::lock_guard lock(m_mutex);
        return m_make != nullptr;
    }

private:
    ModuleState() = default;
    ~ModuleState() { finish(); }

    bool tlsLeft() const { return m_make && m_prepareTls && m_wantTls && !m_tlsPrepared; }
    bool workLeft() const { return (!m_make && !m_warmFault) || tlsLeft(); }

    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_loading) {
                lock.unlock();
                Attempt attempt = loadModule();
                lock.lock();
                m_make = attempt.make;
                m_prepareTls = attempt.prepareTls;
                if (!m_make)
                    m_warmFault = std::move(attempt);
                m_loading = false;
                m_changed.notify_all();
            } else if (tlsLeft()) {
                m_tlsPrepared = true;
                const PrepareTls prepareTls = m_prepareTls;
                lock.unlock();
                prepareTls();
                lock.lock();
            } else {
                break;
            }
        }
        m_working = false;
    }

    // The process ends: a thread still at work is waited for, before the libraries it uses go.
    void finish()
    {
        std::thread worker;
        {
            std::lock_guard lock(m_mutex);
            worker.swap(m_worker);
        }
        if (worker.joinable())
            worker.join();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed; // an attempt of the warm-up ended
    Make m_make = nullptr;
    PrepareTls m_prepareTls = nullptr;
    bool m_loading = false;             // the warm-up loads the module, or is about to
    std::optional<Attempt> m_warmFault; // the warm-up's attempt failed, since the last open
    bool m_wantTls = false;             // a name over TLS was seen
    bool m_tlsPrepared = false;
    bool m_working = false; // the thread runs and has not said it is done
    bool m_joinAtExit = false;
    std::thread m_worker;
};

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
    const Make make = ModuleState::instance().take(&failure);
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

void warmUp(const QString &portName)
{
    const QString name = serial::bareName(portName);
    if (!serial::isRemoteName(name))
        return;
    // The scheme alone shows what is coming: the rest may still be typed.
    const QString scheme = name.left(name.indexOf(QLatin1Char(':')));
    ModuleState::instance().warmUp(scheme.endsWith(QStringLiteral("+tls"), Qt::CaseInsensitive));
}

bool moduleLoaded()
{
    return ModuleState::instance().loaded();
}

} // namespace network
