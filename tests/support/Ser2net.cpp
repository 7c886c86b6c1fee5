/*
 * Runs a ser2net child process that serves one serial device on a loopback TCP port. start() picks
 * a free port, writes a one-connection configuration into the temporary folder, launches the
 * program on it and watches the kernel's socket table until the port listens. If that fails it
 * goes through kill() and tries another port, up to five times. portName() is built from the kind
 * and port that the last start() stored, so it has a meaning only after start() has succeeded.
 */
#include "Ser2net.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>

namespace {

// Whether a socket listens on 127.0.0.1:port, from the kernel's table of TCP sockets.
bool listening(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local =
        QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        // The columns are padded with spaces, hence simplified(). Field 1 is the local address,
        // field 3 the state, 0A meaning listening. The size check also skips the empty piece after
        // the last newline.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

} // namespace

QString Ser2net::program()
{
    QString path = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    if (path.isEmpty()) // a user's PATH often lacks sbin
        path = QStandardPaths::findExecutable(
            QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return path;
}

quint16 Ser2net::freePort()
{
    QTcpServer server;
    // Port 0 lets the kernel choose. The socket closes on return, so another process may take the
    // number before ser2net binds it; start() retries for that case.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

Ser2net::~Ser2net()
{
    kill();
}

bool Ser2net::start(const QString &kind, const QString &device)
{
    m_kind = kind;
    const QString accepter = kind == QLatin1String("rfc2217")
                                 ? QStringLiteral("telnet(rfc2217),tcp")
                                 : QStringLiteral("tcp");
    const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_error = file.errorString();
            return false;
        }
        file.write(QStringLiteral("connection: &line\n"
                                  "  accepter: %1,127.0.0.1,%2\n"
                                  "  connector: serialdev,%3,9600n81,local\n")
                       .arg(accepter)
                       .arg(m_port)
                       .arg(device)
                       .toUtf8());
        file.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        // With -n ser2net stays in the foreground, so m_process is the server itself and its state
        // and kill() apply to it.
        m_process.start(program(), {QStringLiteral("-n"), QStringLiteral("-c"), config});
        if (!m_process.waitForStarted(3000)) {
            m_error = m_process.errorString();
            return false;
        }
        // Up once its socket listens. Not probed by connecting: ser2net would open the device
        // for a probe, and the test's own connection could find it still held.
        const QDeadlineTimer deadline(3000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            if (listening(m_port))
                return true;
            // Sleeps 10 ms in an event loop, so events are still handled between two looks at the
            // table.
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        kill(); // the port was taken in between, or ser2net failed: try another
    }
    m_error = QStringLiteral("ser2net did not take connections on 127.0.0.1");
    return false;
}

QString Ser2net::portName() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_kind).arg(m_port);
}

void Ser2net::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        // Waits for the exit, so that a new attempt can start the same QProcess again.
        m_process.waitForFinished(3000);
    }
}
