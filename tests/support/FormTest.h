#pragma once

#include "Main/TForm1.h"

#include <QCheckBox>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <memory>

namespace formtest {

// A fresh window for every test function, shown and exposed unless the test class asks for a
// hidden one, and every error message the window reported meanwhile.
class FormTest : public QObject
{
    Q_OBJECT

public:
    explicit FormTest(bool shown = true) : m_shown(shown) {}

protected:
    template<typename T = QWidget> T *child(const QString &name) const
    {
        T *w = m_form->findChild<T *>(name);
        if (!w)
            qFatal("no control %s", qPrintable(name));
        return w;
    }
    void click(const QString &name) { QTest::mouseClick(child(name), Qt::LeftButton); }

    // A register row's eight bit boxes as a byte, bit 7 first (row 0 is R1).
    int rowValue(int row) const
    {
        int value = 0;
        for (int box = 1; box <= 8; ++box)
            if (child<QCheckBox>(QStringLiteral("CheckBox%1").arg(8 * row + box))->isChecked())
                value |= 0x80 >> (box - 1);
        return value;
    }

    // What the window reported through errorRaised since the test began (or since clearErrors).
    QStringList errors() const { return m_errors; }
    void clearErrors() { m_errors.clear(); }

    std::unique_ptr<TForm1> m_form;

protected Q_SLOTS:
    void init()
    {
        m_errors.clear();
        m_form = std::make_unique<TForm1>();
        connect(m_form.get(), &TForm1::errorRaised, this,
                [this](const QString &message) { m_errors << message; });
        if (m_shown) {
            m_form->show();
            QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        }
    }
    void cleanup() { m_form.reset(); }

private:
    bool m_shown;
    QStringList m_errors;
};

} // namespace formtest
