#include "Main/Accessibility.h"

#include "Main/TForm1.h"

#include <QAccessibleWidget>
#include <QPushButton>

namespace accessibility {

namespace {

// Screen readers announce a window by the role "frame"; a plain top-level QWidget would be
// announced as a "filler". The window role is what a QMainWindow reports, and is spoken as frame.
QAccessibleInterface *formAsFrame(const QString &className, QObject *object)
{
    if (className == QLatin1String(TForm1::staticMetaObject.className()) && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

// Assistive technology presses "Отправить" as a key does: the frame goes out inside the press.
// Qt's own button interface presses with an animated click, which sends 100 ms later (after a
// lost line has closed the port, even) and makes one frame of two presses inside those 100 ms.
class SendButtonAccessible : public QAccessibleWidget
{
public:
    explicit SendButtonAccessible(QAbstractButton *button)
        : QAccessibleWidget(button, QAccessible::Button)
    {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = button()->isDown();
        return state;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return button()->text();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &actionName) override
    {
        if (actionName != pressAction())
            QAccessibleWidget::doAction(actionName);
        else if (widget()->isEnabled())
            button()->click();
    }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

QAccessibleInterface *sendButton(const QString &className, QObject *object)
{
    if (className != QLatin1String(QPushButton::staticMetaObject.className()) ||
        object->objectName() != QLatin1String("Button3"))
        return nullptr;
    auto *button = static_cast<QPushButton *>(object);
    if (!qobject_cast<TForm1 *>(button->window()))
        return nullptr;
    return new SendButtonAccessible(button);
}

} // namespace

void install()
{
    QAccessible::installFactory(formAsFrame);
    QAccessible::installFactory(sendButton);
}

void remakeSendButton(QAbstractButton *button)
{
    // Qt may have made the button's accessible interface while it had no name yet: its own, with
    // the animated press. Made again now, it is the one that sends at once.
    if (QAccessibleInterface *made = QAccessible::queryAccessibleInterface(button);
        made && !dynamic_cast<SendButtonAccessible *>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace accessibility
