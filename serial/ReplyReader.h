#pragma once

#include "serial/ComError.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

namespace serial {

class ComPort;

// The device's replies, one at a time, as they come out of a port. The first byte of a reply
// starts the read delay; whatever has arrived when it ends is the reply, so a reply that comes in
// pieces within the delay is read whole. Bytes that arrive while a reply is being read belong to
// the next one, whose delay starts as soon as this one is done. A close, the user's or a lost
// line's, reads the reply in hand and then what is left in the port, so no byte that reached the
// port goes unread.
//
// Everything runs from the port's signals and two timers on the owner's thread; nothing waits.
class ReplyReader : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultReadDelayMs = 100;
    // A longer reply is copied out of the port this much per pass of the event loop, so that the
    // window keeps answering while megabytes are taken in; it is still one reply.
    static constexpr qsizetype kSliceBytes = 512 * 1024;

    explicit ReplyReader(ComPort *port, QObject *parent = nullptr);

    // Milliseconds from a reply's first byte to its reading (a negative value reads as 0). A
    // reply whose delay already runs keeps the delay it started with.
    void setReadDelay(int ms);
    int readDelay() const { return m_readDelay; }

    // Whether a reply is in hand: its delay running, or its slices being read.
    bool busy() const { return m_delay.isActive() || m_slices.isActive(); }

Q_SIGNALS:
    // A reply's read delay is over: the reply is the bytes that had arrived by then, and bytes
    // arriving from now on belong to the next one. Emitted before the reply is read.
    void replyCounted(int bytes);
    // One finished reply, never empty: one line of the log.
    void replyRead(const QByteArray &bytes);
    // Reading from the port failed; the reply in hand is given up, the next one is read anew.
    void readFailed(const serial::LinkFailure &failure);

private:
    void onBytesArrived();
    void onDelayOver();
    void readSlice();
    void startNextIfWaiting();
    void finish();
    void readAllNow();
    void drop();
    template<typename F> void guarded(F &&step);

    ComPort *m_port;
    int m_readDelay = kDefaultReadDelayMs;
    QTimer m_delay;
    QTimer m_slices; // the next slice of a long reply, at the next pass of the event loop
    QByteArray m_reply;
    qsizetype m_filled = 0;
};

} // namespace serial
