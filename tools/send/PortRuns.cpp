#include "PortRuns.h"

#include "ExitCode.h"
#include "Output.h"
#include "PortMessages.h"
#include "serial/PortName.h"
#include "serial/Transport.h"

namespace send {

PortRuns::PortRuns(const Plan &plan,
                   const Exchange::Sink &out,
                   const Exchange::Sink &err,
                   Logbook *logbook,
                   QObject *parent)
    : QObject(parent), m_err(err)
{
    for (const QString &port : plan.options.ports) {
        auto exchange = std::make_unique<Exchange>(plan, port, out, err);
        exchange->setNamingPort(plan.options.ports.size() > 1);
        exchange->setLogbook(logbook);
        connect(exchange.get(), &Exchange::finished, this, &PortRuns::portFinished);
        m_exchanges.push_back(std::move(exchange));
    }
}

void PortRuns::start()
{
    if (m_started)
        return;
    m_started = true;
    // A name no wait can mend is bad input, and then nothing goes to any port.
    if (m_exchanges.size() > 1) {
        for (const auto &exchange : m_exchanges) {
            const QString name = serial::bareName(exchange->portName());
            if (serial::isRemoteName(name) && !serial::parseRemoteName(name)) {
                serial::LinkFailure failure;
                failure.kind = serial::LinkFailure::Kind::MalformedName;
                failure.port = name;
                m_err(errorLine(QStringLiteral("PORT %1: %2").arg(name, portMessage(failure))));
                emit finished(toInt(ExitCode::BadInput));
                return;
            }
        }
    }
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
