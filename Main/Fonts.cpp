/*
 * Picks font families from those installed and builds fonts of a given pixel size from them. Each
 * choice is made at the first request and kept in a function-local static. Where fontconfig is
 * built in, prefetch() leaves its worker's future in systemSetup(), and the lookups wait on it
 * before asking QFontDatabase. It only saves time if called before the first font.
 */
#include "Main/Fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>

#include <future>

#ifdef KESTRANO_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace fonts {

namespace {

std::future<void> &systemSetup()
{
    static std::future<void> setup;
    return setup;
}

// Two set-ups at once would both be done in full, and one thrown away.
void awaitSystemSetup()
{
    // get() blocks until the worker ends and leaves the future invalid, so later calls pass
    // straight through.
    if (systemSetup().valid())
        systemSetup().get();
}

QString firstInstalled(const QStringList &families)
{
    awaitSystemSetup();
    const QStringList installed = QFontDatabase::families();
    // The caller's order is the order of preference.
    for (const QString &family : families)
        if (installed.contains(family, Qt::CaseInsensitive))
            return family;
    return {};
}

const QString &uiFamily()
{
    static const QString family = [] {
        // Adding a font file already uses the font database, so the wait comes before it; the
        // files must then be added before the search below can find Tahoma.
        awaitSystemSetup();
        for (const char *path :
             {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
            if (QFile::exists(QString::fromLatin1(path)))
                QFontDatabase::addApplicationFont(QString::fromLatin1(path));
        QString found = firstInstalled(
            {QStringLiteral("Tahoma"), QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"),
             QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans")});
        return found.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()
                               : found;
    }();
    return family;
}

} // namespace

void prefetch()
{
#ifdef KESTRANO_FONTCONFIG
    // Qt's own FcInit() then finds the configuration loaded.
    if (!systemSetup().valid())
        systemSetup() = std::async(std::launch::async, [] { FcInit(); });
#endif
}

QFont ui(int pixelSize, bool bold)
{
    QFont font(uiFamily());
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QFont terminal(int pixelSize)
{
    static const QString family = [] {
        QString found = firstInstalled({QStringLiteral("Terminal"), QStringLiteral("Terminus")});
        return found.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::FixedFont).family()
                               : found;
    }();
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

} // namespace fonts
