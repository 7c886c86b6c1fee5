#pragma once

#include <QLabel>

// A captioned panel in one of the bevel looks the window uses. The caption is centred; the panel
// paints its own colour.
class BevelPanel : public QLabel
{
    Q_OBJECT
public:
    enum class Bevel {
        Bump, // lowered outer and raised inner bevel: the register rows
        Flat, // a thin dark line: the state panel and the lamps
    };

    BevelPanel(const QString &caption, Bevel bevel, QWidget *parent);

    void setColor(const QColor &color);
    QColor color() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Bevel m_bevel;
};
