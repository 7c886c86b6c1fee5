#include "Main/AppIcon.h"
#include "Main/Fonts.h"
#include "Main/TForm1.h"
#include "app/CommandLine.h"
#include "app/ErrorBox.h"
#include "app/QtTexts.h"
#include "app/TerminationSignals.h"
#include "app/WindowSystemStart.h"
#include "serial/PortList.h"

#include <QApplication>
#include <QStyleFactory>
#include <QThreadPool>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (const auto answer = app::commandLineAnswer(argc, argv)) {
        std::fputs(answer->c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // The serial port listing and fontconfig's set-up run in workers beside the toolkit's own
    // start-up: the slowest steps of the window's start, which would otherwise come one after
    // the other on the GUI thread before the window is mapped (the benchmark's start-up figure).
    serial::PortList::system().prefetch();
    fonts::prefetch();
    app::WindowSystemStart windowSystem; // no display: one line and exit code 1, not an abort
    QApplication application(argc, argv);
    windowSystem.done();
    QApplication::setApplicationName(QStringLiteral("Kestrano"));
    // The installed desktop entry: a Wayland desktop takes the window's icon from it.
    QApplication::setDesktopFileName(QStringLiteral("org.kestrano.Kestrano"));
    QApplication::setWindowIcon(kestranoIcon());
    // The window is laid out to the pixel; Fusion keeps its controls compact on every desktop.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(fonts::ui(11)); // the error box and the dialogs speak like the window
    // Qt's raster engine hands every fill taller than about a hundred rows to the global thread
    // pool in slices of 64 rows and waits for them; nothing else here uses the pool. At its
    // default size the pool starts a thread per slice at the first paint, each then idle for
    // half a minute. One thread does a window of this size as fast, and ends soon after the last
    // paint: three threads fewer while the window paints, none at rest.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    QThreadPool::globalInstance()->setExpiryTimeout(2000);

    app::installRussianQtTexts();

    TForm1 form;
    QObject::connect(&form, &TForm1::errorRaised, &form, &app::showErrorBox);
    app::endOnTerminationSignals(form);
    form.show();
    return QApplication::exec();
}
