#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <variant>

namespace send {

// The record file of --log: one JSON object a line per event, each with "event" (its name) and
// "at" (the moment, UTC). The file is opened for appending and never truncated; each line goes
// out whole in one write(2) and reaches the disk before the run goes on, so a crash, a signal or
// a lost machine loses at most the line being written, and two runs appending to one file
// interleave whole lines only.
//
// Nothing secret is recorded: an option that carries a secret (a key, a password) must be left
// out of the run's start line, and a certificate named there by its fingerprint at most.
class Logbook
{
public:
    using Complaint = std::function<void(const QString &message)>;

    // The file at path, made if missing (with the usual umask); the reason when it cannot be
    // opened for appending. A FIFO nobody reads is refused rather than waited for.
    static std::variant<std::unique_ptr<Logbook>, QString> open(const QString &path,
                                                                Complaint complain);
    ~Logbook();
    Logbook(const Logbook &) = delete;
    Logbook &operator=(const Logbook &) = delete;

    // One event's line. A write that fails is complained of once, and nothing more is recorded.
    void record(const QString &event,
                QJsonObject members,
                const QDateTime &at = QDateTime::currentDateTimeUtc());

private:
    Logbook(int fd, QString path, Complaint complain);

    int m_fd;
    QString m_path;
    Complaint m_complain;
    bool m_failed = false;
};

// "2026-12-31T22:05:01.123Z": a moment in UTC, to the millisecond.
QString utcText(const QDateTime &at);
// "2026-12-31T22:05:01.123": a moment in local time, to the millisecond.
QString localText(const QDateTime &at);

} // namespace send
