#pragma once

#include "serial/ComPort.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

namespace send {

// The device's replies as the window reads them: the first byte starts the read delay, and what
// has arrived when it runs out is one reply.
class PortReplies : public QObject
{
    Q_OBJECT

public:
    PortReplies(serial::ComPort *port, QObject *parent);
    void setReadDelay(int ms) { m_delay.setInterval(ms); }

Q_SIGNALS:
    void replyRead(const QByteArray &bytes);
    void readFailed(const QString &message);

private:
    void read();

    serial::ComPort *m_port;
    QTimer m_delay;
};

} // namespace send
