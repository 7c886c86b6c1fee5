/*
 * Checks the main window as assistive technology sees it. The test first checks the window's own
 * role, name and parent, then walks the accessibility tree from it and collects every object
 * reached. Last it goes through the form's visible named widgets, and each must be in that
 * collection and have a name that is not blank.
 */
#include "FormTest.h"

#include <QAccessible>
#include <QSet>
#include <QtTest>

// Screen readers announce the main window by its role: it must be a window (spoken as "frame"),
// and every control must still be reached through it with its name.
class FrameRoleTest : public formtest::FormTest
{
    Q_OBJECT

private slots:
    void theWindowIsAnnouncedAsAFrameAndLeadsToEveryControl()
    {
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(m_form.get());
        QVERIFY(window);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Kestrano"));
        QVERIFY(!window->state().invisible);
        QVERIFY(!window->parent() || window->parent()->role() == QAccessible::Application);

        QSet<QObject *> reached;
        // A worklist instead of recursion: each interface taken out adds its children. The parent
        // check makes sure that the tree leads back up the way it led down.
        QList<QAccessibleInterface *> pending{window};
        while (!pending.isEmpty()) {
            QAccessibleInterface *iface = pending.takeLast();
            for (int i = 0; i < iface->childCount(); ++i) {
                QAccessibleInterface *child = iface->child(i);
                QVERIFY(child);
                QCOMPARE(child->parent(), iface);
                reached.insert(child->object());
                pending << child;
            }
        }
        int controls = 0;
        for (QWidget *w : m_form->findChildren<QWidget *>()) {
            // Hidden and unnamed widgets are passed over, and so are those whose names start with
            // qt_, which Qt gives to its own inner parts.
            if (!w->isVisibleTo(m_form.get()) || w->objectName().isEmpty() ||
                w->objectName().startsWith(QLatin1String("qt_")))
                continue;
            ++controls;
            QVERIFY2(reached.contains(w), qPrintable(w->objectName()));
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
            QVERIFY2(!iface->text(QAccessible::Name).trimmed().isEmpty(),
                     qPrintable(w->objectName()));
        }
        // Keeps the loop above from passing on an almost empty form: more than 10 * 12 = 120
        // controls must have been checked.
        QVERIFY2(controls > 10 * 12, "the register grid alone has 120 controls");
        QCOMPARE(QAccessible::queryAccessibleInterface(child(QStringLiteral("Button2")))
                     ->text(QAccessible::Name),
                 QStringLiteral("Открыть"));
    }
};

QTEST_MAIN(FrameRoleTest)
#include "frame_role_test.moc"
