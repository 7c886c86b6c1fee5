/*
 * Helpers for tests that hold a form by pointer: they look up its controls by object name, read a
 * register row from its check boxes, and list or close the message boxes on screen.
 */
#pragma once

#include "Main/TForm1.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QString>
#include <QStringList>

namespace formtest {

// A missing name or a wrong type ends the whole test program, so callers may use the result
// without a null check.
template<typename T = QWidget> T *child(const QWidget *form, const QString &name)
{
    T *w = form->findChild<T *>(name);
    if (!w)
        qFatal("no control %s", qPrintable(name));
    return w;
}

inline QStringList openErrorBoxes()
{
    QStringList texts;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            texts << box->text();
    return texts;
}

inline void closeErrorBoxes()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w))
            box->close();
    // Boxes that delete themselves on closing do so by a deferred event; delivering it here
    // removes them before the next step looks at the top-level widgets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A register row's eight bit boxes as a byte, bit 7 first.
inline int rowValue(const QWidget *form, int row)
{
    // Row 1, box 1 is CheckBox9 and gives 0x80; box 8 gives 0x01.
    int value = 0;
    for (int box = 1; box <= 8; ++box)
        if (child<QCheckBox>(form, QStringLiteral("CheckBox%1").arg(8 * row + box))->isChecked())
            value |= 0x80 >> (box - 1);
    return value;
}

} // namespace formtest
