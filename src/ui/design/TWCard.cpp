/*
 * Takes over a layout, turns its margins into the padding and paints a rounded, outlined surface
 * beneath the children.
 */
#include "ui/design/TWCard.h"

#include "ui/design/TWTokens.h"

#include <QLayout>
#include <QPainter>
#include <QPainterPath>

TWCard::TWCard(QLayout* content, QWidget* parent) : QWidget(parent)
{
    content->setContentsMargins(padding, padding, padding, padding);
    setLayout(content);
}

void TWCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline's 1 px lies inside the card.
    QPainterPath shape;
    // A pen is centred on its path, so the radius shrinks with the inset: 11.5 here gives 12 at
    // the outer edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    painter.fillPath(shape, TWTokens::surface);
    painter.strokePath(shape, QPen(TWTokens::divider, 1));
}
