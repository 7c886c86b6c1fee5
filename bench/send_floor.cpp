// The floor of kestrano-send's start to last byte: a bare Qt Core program that writes the same
// frame with plain system calls, without the port library.

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    static const unsigned char kFrame[] = {0x0A, 0xC2, 0x80, 0x08, 0xC8, 0x40,
                                           0x6F, 0x40, 0x4B, 0xA2, 0x80};
    const int fd = argc > 1 ? ::open(argv[1], O_RDWR | O_NOCTTY) : -1;
    if (fd < 0 || ::write(fd, kFrame, sizeof kFrame) != sizeof kFrame)
        return 1;
    ::close(fd);
    return 0;
}
