// kestrano-bench-floor: the least a Qt window of Kestrano's size can cost, for the benchmark's
// floors. A bare 547 x 362 window, centred like Kestrano's, with one button where Kestrano has
// "Отправить". With --device PATH it holds that file open and, for each click on the button,
// writes one byte as soon as the X release reaches the GUI thread (the server's and Qt's own
// click latency) and then 11 bytes from the button's clicked() (a frame).

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QWidget>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 547;
constexpr int kHeight = 362;
constexpr quint8 kXcbButtonRelease = 5;
// Qt takes the mouse through XInput 2, whose events come as generic events.
constexpr quint8 kXcbGenericEvent = 35;
constexpr quint16 kXiButtonRelease = 5;

void put(int fd, const char *bytes, int count)
{
    if (fd >= 0 && ::write(fd, bytes, static_cast<size_t>(count)) != count)
        qWarning("kestrano-bench-floor: write to the device failed");
}

class ReleaseMarker : public QAbstractNativeEventFilter
{
public:
    explicit ReleaseMarker(int fd) : m_fd(fd) {}
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        // The first byte of every xcb event is its type (the top bit marks a sent event); a
        // generic event carries its extension's event type at byte 8.
        const auto *bytes = static_cast<const quint8 *>(message);
        const quint8 kind = bytes[0] & 0x7F;
        quint16 xiType = 0;
        std::memcpy(&xiType, bytes + 8, sizeof xiType);
        if (kind == kXcbButtonRelease || (kind == kXcbGenericEvent && xiType == kXiButtonRelease))
            put(m_fd, "R", 1);
        return false;
    }

private:
    int m_fd;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    int device = -1;
    const QStringList args = QApplication::arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--device"));
        at > 0 && at + 1 < args.size())
        device = ::open(args[at + 1].toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ReleaseMarker marker(device);
    application.installNativeEventFilter(&marker);

    QWidget window;
    window.setWindowTitle(QStringLiteral("kestrano-bench-floor"));
    window.setFixedSize(kWidth, kHeight);
    auto *send = new QPushButton(QStringLiteral("Отправить"), &window);
    send->setGeometry(8, 312, 127, 25);
    QObject::connect(send, &QPushButton::clicked, [device] {
        static const char frame[11] = {10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        put(device, frame, 11);
    });
    QRect frame = window.frameGeometry();
    frame.moveCenter(window.screen()->availableGeometry().center());
    window.move(frame.topLeft());
    window.show();
    return QApplication::exec();
}
