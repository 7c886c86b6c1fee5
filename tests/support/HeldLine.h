#pragma once

#include "serial/ComPort.h"
#include "serial/LocalTransport.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <utility>

// The device's line behind a UART that the test stops in the middle of a write: it holds the last
// bytes of the next write (it has sent the rest), or, as a socket's kernel does, keeps what it
// holds when the port takes its output back. A pty's driver holds nothing.
class HeldLine : public serial::LocalTransport
{
public:
    using serial::LocalTransport::LocalTransport;
    qint64 holdOfNextWrite = 0;
    bool keepsWhatItHolds = false;
    qint64 held = 0;

    void write(const QByteArray &bytes) override
    {
        LocalTransport::write(bytes);
        held = std::exchange(holdOfNextWrite, 0);
    }
    qint64 pendingOutput() const override { return LocalTransport::pendingOutput() + held; }
    qint64 discardOutput() override
    {
        if (!keepsWhatItHolds)
            held = 0;
        return LocalTransport::discardOutput(); // what is pending after it, held bytes too
    }
};

// A port opened over a HeldLine each time; line is the one of the last open.
class PortOnAHeldLine : public serial::ComPort
{
public:
    HeldLine *line = nullptr;
    // What the line holds of the first write after each open.
    qint64 holdOfFirstWrite = 0;

protected:
    std::unique_ptr<serial::Transport> makeLine(const QString &deviceName) override
    {
        auto made = std::make_unique<HeldLine>(deviceName, deviceName);
        made->holdOfNextWrite = holdOfFirstWrite;
        line = made.get();
        return made;
    }
};
