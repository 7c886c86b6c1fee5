/*
 * Tries two Russian Qt catalogues independently, so one that does not load is deleted without
 * stopping the other; the application object must already exist.
 */
#include "app/QtTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace app {

void installRussianQtTexts()
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char *name : {"qtbase_ru", "qtserialport_ru"}) {
        auto *texts = new QTranslator(QCoreApplication::instance());
        if (texts->load(QLatin1String(name), folder))
            QCoreApplication::installTranslator(texts);
        else
            delete texts;
    }
}

} // namespace app
