/*
 * Runs a badly behaved TCP server in its own thread, to confront a client with floods, withdrawn
 * options and changed settings. The constructor returns only once the port is known; the rest
 * happens in the event loop of run, where the lambdas share the current client and its parsing
 * state by reference. Some modes start flooding as soon as a client connects, while others first
 * answer its settings and turn on it after all five are agreed. The received bytes are shared with
 * the test's thread under the mutex.
 */
#include "HostileServer.h"

#include "network/TelnetCodec.h"

#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <set>

namespace {

using namespace network;

// What a com port server offers and asks for as soon as a client connects.
const QByteArray kGreeting = QByteArray::fromHex("FFFB00FFFD00FFFB03FFFD03FFFD2C");

// The socket is kept this full while a mode floods: enough that the kernel never runs dry.
constexpr qint64 kFloodQueue = 1 << 20;

// Counts from 0 to 255 and starts over, so byte 256 is 0 again and a receiver can tell from the
// sequence where a byte is missing.
QByteArray countingPattern(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char(i & 0xFF);
    return out;
}

QByteArray repeated(const QByteArray &unit, qsizetype times)
{
    QByteArray out;
    out.reserve(unit.size() * times);
    for (qsizetype i = 0; i < times; ++i)
        out += unit;
    return out;
}

// The com port commands in what a client sent: the settings (1..5) each answered with the value
// asked for, and gathered in answered.
void answerSettings(QByteArray &in, QTcpSocket &client, std::set<quint8> &answered)
{
    while (true) {
        const qsizetype iac = in.indexOf('\xFF');
        // Plain data is dropped here; only a cut Telnet sequence stays in the buffer for the next
        // call.
        if (iac < 0) {
            in.clear();
            return;
        }
        in.remove(0, iac);
        if (in.size() < 2)
            return;
        const auto verb = quint8(in[1]);
        if (verb == telnet::kSb) {
            const qsizetype end = in.indexOf(QByteArray("\xFF\xF0", 2));
            if (end < 0)
                return;
            const QByteArray sb = in.mid(2, end - 2).replace("\xFF\xFF", "\xFF");
            in.remove(0, end + 2);
            if (sb.size() >= 2 && quint8(sb[0]) == telnet::kComPort) {
                const auto command = quint8(sb[1]);
                if (command >= rfc2217::kSetBaudRate && command <= rfc2217::kSetControl) {
                    client.write(
                        TelnetCodec::comPortCommand(command + rfc2217::kServerOffset, sb.mid(2)));
                    // This is a set, so a setting sent twice counts once towards the five the
                    // caller waits for.
                    answered.insert(command);
                }
            }
        } else if (verb >= telnet::kWill && verb <= telnet::kDont) {
            if (in.size() < 3)
                return;
            in.remove(0, 3);
        } else {
            in.remove(0, 2);
        }
    }
}

} // namespace

HostileServer::HostileServer(Mode mode) : m_mode(mode)
{
    start();
    // Waits until run has stored the port, so portName cannot read it too early.
    m_listening.acquire();
}

HostileServer::~HostileServer()
{
    quit();
    wait();
}

QString HostileServer::portName(const QString &scheme) const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(m_port);
}

QByteArray HostileServer::received() const
{
    QMutexLocker lock(&m_mutex);
    return m_received;
}

void HostileServer::run()
{
    // Created here and not as a member, so that the server and its sockets belong to this thread
    // and their signals are handled in its event loop.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    m_port = server.serverPort();
    m_listening.release();

    QTcpSocket *client = nullptr;
    QByteArray in;
    std::set<quint8> answered;
    QByteArray floodUnit;
    switch (m_mode) {
    case Mode::OfferForEver:
    case Mode::OfferForEverReading:
    case Mode::OffersOnceOpen:
        floodUnit = repeated(QByteArray::fromHex("FFFB01"), 4096);
        break;
    case Mode::ModemFlood:
        // The two states differ in bit 0x10 and alternate, so each notification reports a change
        // from the one before.
        floodUnit = repeated(TelnetCodec::comPortCommand(107, QByteArray("\x31", 1)) +
                                 TelnetCodec::comPortCommand(107, QByteArray("\x21", 1)),
                             2048);
        break;
    case Mode::Flood:
        floodUnit = countingPattern(64 * 1024);
        break;
    case Mode::ComPortFlood:
        // The pattern holds 0xFF once in every 256 bytes, which has to be escaped to pass as
        // Telnet data; the plain flood sends it raw.
        floodUnit = TelnetCodec::encodeData(countingPattern(64 * 1024));
        break;
    default:
        break;
    }
    bool flooding = false;
    bool deaf = false; // reads nothing more

    const auto write = [&](const QByteArray &bytes) {
        client->write(bytes);
        m_written += bytes.size();
    };
    const auto topUp = [&] {
        // With the 64 KiB pattern an empty queue takes 16 writes to reach 1 MiB. bytesWritten
        // calls this again as the queue drains, which keeps the flood going until the client is
        // gone.
        while (flooding && client && client->state() == QAbstractSocket::ConnectedState &&
               client->bytesToWrite() < kFloodQueue)
            write(floodUnit);
    };
    const auto misbehave = [&] {
        m_misbehaving = true;
        switch (m_mode) {
        case Mode::BinaryWithdrawn:
            write(QByteArray::fromHex("FFFC00"));
            break;
        case Mode::SettingChanged:
            // 0x012C is 300, a baud rate reply that answers no request.
            write(TelnetCodec::comPortCommand(rfc2217::kServerOffset + rfc2217::kSetBaudRate,
                                              QByteArray::fromHex("0000012C")));
            break;
        case Mode::OffersOnceOpen:
            deaf = true;
            client->setReadBufferSize(1);
            [[fallthrough]];
        case Mode::ModemFlood:
        case Mode::ComPortFlood:
            flooding = true;
            topUp();
            break;
        default:
            break;
        }
    };

    connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket *next = server.nextPendingConnection();
        // One client at a time: a further connection is dropped until the current one has
        // disconnected.
        if (client) {
            next->abort();
            next->deleteLater();
            return;
        }
        client = next;
        m_connected = true;
        in.clear();
        answered.clear();
        flooding = false;
        const bool reads = m_mode != Mode::OfferForEver;
        if (!reads)
            client->setReadBufferSize(1); // takes nothing more from the kernel
        connect(client, &QTcpSocket::bytesWritten, client, [&] { topUp(); });
        connect(client, &QTcpSocket::readyRead, client, [&, reads] {
            if (!reads || !client || deaf)
                return;
            const QByteArray bytes = client->readAll();
            {
                QMutexLocker lock(&m_mutex);
                m_received += bytes;
            }
            // TelnetFirst leaves here too: it greets but answers no setting.
            if (m_mode != Mode::BinaryWithdrawn && m_mode != Mode::SettingChanged &&
                m_mode != Mode::OffersOnceOpen && m_mode != Mode::ModemFlood &&
                m_mode != Mode::ComPortFlood)
                return;
            in += bytes;
            // Compared with the count afterwards, so the timer starts only on the step to five; a
            // setting repeated later leaves the count at five and starts nothing.
            const bool before = answered.size() == 5;
            answerSettings(in, *client, answered);
            // The client's open is done once it has read these answers; the modem state flood
            // follows them at once, to race the open.
            if (!before && answered.size() == 5)
                QTimer::singleShot(m_mode == Mode::ModemFlood ? 0 : 50, client, [&] {
                    if (client)
                        misbehave();
                });
        });
        connect(client, &QTcpSocket::disconnected, client, [&] {
            if (!client)
                return;
            m_connected = false;
            flooding = false;
            // Deleted later because this runs inside the socket's own signal; clearing client at
            // once lets the next connection in.
            client->deleteLater();
            client = nullptr;
        });
        switch (m_mode) {
        case Mode::OfferForEver:
        case Mode::OfferForEverReading:
            write(kGreeting);
            flooding = true;
            topUp();
            break;
        case Mode::BinaryWithdrawn:
        case Mode::SettingChanged:
        case Mode::OffersOnceOpen:
        case Mode::ModemFlood:
        case Mode::ComPortFlood:
        case Mode::TelnetFirst:
            write(kGreeting);
            break;
        case Mode::Flood:
            flooding = true;
            topUp();
            break;
        case Mode::DataFirst:
            write("OK\r\n");
            break;
        }
    });
    exec();
    // abort can emit disconnected, whose handler sets client to null; the delete below then does
    // nothing.
    if (client)
        client->abort();
    delete client;
}
