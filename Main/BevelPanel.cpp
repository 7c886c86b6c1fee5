/*
 * A QLabel that fills itself with its palette's Window colour and draws a thin border over its own
 * edge, in the style picked at construction.
 */
#include "Main/BevelPanel.h"

#include <QPainter>
#include <qdrawutil.h>

BevelPanel::BevelPanel(const QString &caption, Bevel bevel, QWidget *parent)
    : QLabel(caption, parent), m_bevel(bevel)
{
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
}

void BevelPanel::setColor(const QColor &color)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, color);
    setPalette(pal);
    // Without this the parent's background would show through instead of the colour.
    setAutoFillBackground(true);
    update();
}

QColor BevelPanel::color() const
{
    return palette().color(QPalette::Window);
}

void BevelPanel::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    QPainter painter(this);
    const QRect r = rect();
    switch (m_bevel) {
    case Bevel::Bump:
        qDrawShadePanel(&painter, r, palette(), true, 1);
        // One pixel further in and raised, so the two lines form a ridge.
        qDrawShadePanel(&painter, r.adjusted(1, 1, -1, -1), palette(), false, 1);
        break;
    case Bevel::Flat:
        qDrawPlainRect(&painter, r, palette().color(QPalette::Shadow), 1);
        break;
    }
}
