/*
 * Runs one Exchange for each port of a plan and joins their ends into a single exit status. The
 * constructor builds and connects the exchanges, start sets them going, and portFinished counts
 * them down until the last one triggers finished. With no ports nothing is counted down and
 * finished never comes, so callers must not wait for it then.
 */
#include "PortRuns.h"

#include "ExitCode.h"
#include "Output.h"
#include "PortMessages.h"
#include "serial/PortName.h"
#include "serial/Transport.h"

namespace send {

std::optional<QString> malformedPort(const QStringList &ports)
{
    for (const QString &port : ports) {
        const QString name = serial::bareName(port);
        // Only network names are parsed here; a local device name passes unchecked.
        if (serial::isRemoteName(name) && !serial::parseRemoteName(name)) {
            serial::LinkFailure failure;
            failure.kind = serial::LinkFailure::Kind::MalformedName;
            failure.port = name;
            return QStringLiteral("PORT %1: %2").arg(name, portMessage(failure));
        }
    }
    return std::nullopt;
}

PortRuns::PortRuns(const Plan &plan,
                   const Exchange::Sink &out,
                   const Exchange::Sink &err,
                   Logbook *logbook,
                   QObject *parent)
    : QObject(parent)
{
    for (const QString &port : plan.options.ports) {
        auto exchange = std::make_unique<Exchange>(plan, port, out, err);
        exchange->setNamingPort(plan.options.ports.size() > 1);
        exchange->setLogbook(logbook);
        // Connected before start, so an exchange that fails inside its own start is still counted.
        connect(exchange.get(), &Exchange::finished, this, &PortRuns::portFinished);
        m_exchanges.push_back(std::move(exchange));
    }
}

void PortRuns::start()
{
    if (m_started)
        return;
    m_started = true;
    // The full count must stand before the first exchange starts. One that ends at once then takes
    // 3 ports to 2; were the count raised step by step, it would reach 0 and end the whole run
    // early.
    m_running = m_exchanges.size();
    for (const auto &exchange : m_exchanges)
        exchange->start();
}

void PortRuns::interrupt(int signal)
{
    for (const auto &exchange : m_exchanges)
        exchange->interrupt(signal);
}

void PortRuns::portFinished(int exitCode)
{
    m_status = worstExitCode(m_status, exitCode);
    if (m_running > 0 && --m_running == 0)
        emit finished(m_status);
}

} // namespace send
