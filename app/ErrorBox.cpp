#include "app/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

namespace app {

QString errorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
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
