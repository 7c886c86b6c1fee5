#pragma once

// The built kestrano-send and kestrano-devsim as child processes, for the tests that run them over
// real ptys.

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace sendtest {

// Lets the event loop run (the device's end may be this thread's pty) until the condition holds.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// kestrano-send as a child; its standard input is closed unless given.
class Send
{
public:
    explicit Send(const QStringList &arguments, const QByteArray &input = {})
    {
        m_process.start(QStringLiteral(SEND_PATH), arguments);
        if (!m_process.waitForStarted())
            qFatal("kestrano-send did not start");
        if (!input.isEmpty())
            m_process.write(input);
        m_process.closeWriteChannel();
    }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    Run finish(int timeoutMs = 10000)
    {
        if (!waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs))
            qWarning("kestrano-send did not end in time");
        return {m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1,
                m_process.readAllStandardOutput(), m_process.readAllStandardError()};
    }

private:
    QProcess m_process;
};

inline Run send(const QStringList &arguments, const QByteArray &input = {})
{
    Send process(arguments, input);
    return process.finish();
}

// The simulator on a link of its own, or on the link given; every line it printed.
class Devsim
{
public:
    explicit Devsim(const QStringList &arguments = {}) : Devsim(QString(), arguments) {}
    Devsim(const QString &link, const QStringList &arguments)
    {
        m_link = link.isEmpty() ? m_dir.filePath(QStringLiteral("device")) : link;
        m_process.start(QStringLiteral(DEVSIM_PATH),
                        QStringList{QStringLiteral("--link"), m_link} + arguments);
        QTRY_VERIFY(lines().join(u'\n').contains(QStringLiteral("link ")));
    }
    ~Devsim() { stop(); }
    // Ends it as Ctrl+C would: its pty closes and its link goes, as an adapter unplugged.
    void stop()
    {
        m_process.terminate();
        m_process.waitForFinished();
    }
    QString link() const { return m_link; }
    QStringList lines()
    {
        m_out += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_out).split(u'\n', Qt::SkipEmptyParts);
    }
    // How many frames it has decoded by now.
    qsizetype framesSoFar()
    {
        qsizetype count = 0;
        for (const QString &line : lines())
            count += line.startsWith(QStringLiteral("frame "));
        return count;
    }
    // The frames it decoded, once the line it saw opened has closed again.
    QStringList frames()
    {
        if (lines().contains(QStringLiteral("line opened")))
            waitUntil([this] { return lines().contains(QStringLiteral("line closed")); }, 3000);
        QStringList frames;
        for (const QString &line : lines())
            if (line.startsWith(QStringLiteral("frame ")) || line.startsWith(QStringLiteral("inc")))
                frames << line;
        return frames;
    }

private:
    QTemporaryDir m_dir;
    QString m_link;
    QProcess m_process;
    QByteArray m_out;
};

} // namespace sendtest
