#include "Main/Fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>

namespace fonts {

namespace {

QString firstInstalled(const QStringList &families)
{
    const QStringList installed = QFontDatabase::families();
    for (const QString &family : families)
        if (installed.contains(family, Qt::CaseInsensitive))
            return family;
    return {};
}

const QString &uiFamily()
{
    static const QString family = [] {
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
