#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace serial {

// An activity lamp (TX, RX): pulse() lights it and it goes dark at the first tick of its 100 ms
// timer that comes at least 100 ms after the last pulse and finds busy() false: TX passes "output
// still pending", so a long write keeps it lit. Everything runs on the owner's thread from the
// timer.
class ActivityLamp : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDelayMs = 100;

    explicit ActivityLamp(std::function<bool()> busy = {}, QObject *parent = nullptr);

    bool isLit() const { return m_lit; }
    void pulse();
    // Dark now, whatever the afterglow (the port closed).
    void reset();

Q_SIGNALS:
    void litChanged(bool lit);

private:
    void tick();
    void changeLit(bool on);

    std::function<bool()> m_busy;
    QTimer m_timer;
    QElapsedTimer m_sincePulse;
    bool m_lit = false;
};

} // namespace serial
