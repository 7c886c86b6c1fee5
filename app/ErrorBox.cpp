#include "app/ErrorBox.h"

#include "receivelog/LogLine.h"

#include <QApplication>
#include <QMessageBox>

namespace app {

namespace {

// Where a long message is cut, moved off the middle of a surrogate pair.
qsizetype cutAt(const QString &text, qsizetype at)
{
    return at > 0 && at < text.size() && text.at(at).isLowSurrogate() ? at - 1 : at;
}

} // namespace

QString errorBoxText(const QString &message)
{
    QString text;
    if (message.size() > kLongMessage) {
        const qsizetype head = cutAt(message, kKeptAtEachEnd);
        const qsizetype tail = cutAt(message, message.size() - kKeptAtEachEnd);
        // The spaces let the box break the line there even inside one long word.
        text = message.left(head) + QStringLiteral(" \u2026 ") + message.mid(tail);
    } else {
        text = message;
    }
    for (QChar &c : text)
        c = receivelog::controlPicture(c);
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        text += QLatin1Char('.');
    return text;
}

void showErrorBox(const QString &message)
{
    auto *box =
        new QMessageBox(QMessageBox::Critical, QStringLiteral("Kestrano"), errorBoxText(message),
                        QMessageBox::Ok, QApplication::activeWindow());
    box->setObjectName(QStringLiteral("ErrorBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

} // namespace app
