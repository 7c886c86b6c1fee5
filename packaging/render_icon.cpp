// Saves the window's icon as a PNG for the desktop's icon theme, so that the installed icon is the
// very drawing the window shows. Usage: kestrano-render-icon OUT.png
#include "Main/AppIcon.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fputs("usage: kestrano-render-icon OUT.png\n", stderr);
        return 2;
    }
    if (!kestranoIconImage().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "kestrano-render-icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
