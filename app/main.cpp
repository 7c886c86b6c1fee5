#include "Main/AppIcon.h"
#include "Main/TForm1.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrano"));
    QApplication::setWindowIcon(kestranoIcon());
    // The window is laid out to the pixel; Fusion keeps its controls compact on every desktop.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    TForm1 form;
    form.show();
    return QApplication::exec();
}
