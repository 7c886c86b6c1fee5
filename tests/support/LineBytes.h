#pragma once

#include "serial/Transport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QTest>

// Bytes for the tests of a line across the network (for tests that link serial).
namespace linebytes {

// Every byte value once, in order.
inline QByteArray allBytes()
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b.append(char(i));
    return b;
}

// FF on its own, CR followed by NUL, by LF and by nothing: what Telnet would otherwise change.
inline const QByteArray kTricky = QByteArray::fromHex("FF0D000D0AFFFF0D410D");

// What the line receives until count bytes are in or timeoutMs has passed, the test's event loop
// running meanwhile.
inline QByteArray readAll(serial::Transport &line, int count, int timeoutMs = 3000)
{
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < count && timer.elapsed() < timeoutMs) {
        if (line.bytesAvailable() == 0)
            QTest::qWait(2);
        QByteArray part(line.bytesAvailable(), Qt::Uninitialized);
        part.truncate(line.read(part.data(), part.size()));
        got += part;
    }
    return got;
}

} // namespace linebytes
