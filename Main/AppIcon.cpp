/*
 * Paints the icon in code into a QImage, then wraps that image in a QPixmap for the QIcon, so both
 * functions give the same picture.
 */
#include "Main/AppIcon.h"

#include <QPainter>
#include <QPixmap>

// packaging/kestrano.svg draws the same shapes at the same coordinates: change both together.
QImage kestranoIconImage()
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    p.setPen(QPen(QColor(0x33, 0x33, 0x33), 1));
    p.setBrush(QColor(0x9F, 0xCA, 0x9F));
    // Half-pixel edges centre the one-pixel pen on whole pixels: at 1.5 it covers 1 to 2.
    p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 5, 5);

    // the dial
    p.setBrush(QColor(0x00, 0x66, 0xCC));
    p.drawEllipse(QRectF(6.5, 3.5, 19, 19));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16, 13), QPointF(21, 7));

    // eight bits, 1100 0010
    const bool bits[8] = {true, true, false, false, false, false, true, false};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 8; ++i) {
        p.setBrush(bits[i] ? QColor(0x80, 0x00, 0x00) : QColor(0xFF, 0xFF, 0xFF));
        // Squares two wide, three apart: the last one spans x = 25 to 27.
        p.drawRect(QRectF(4 + i * 3, 25, 2, 3));
    }
    return image;
}

QIcon kestranoIcon()
{
    return QIcon(QPixmap::fromImage(kestranoIconImage()));
}
