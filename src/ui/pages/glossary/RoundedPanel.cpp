/*
 * Paints a rounded surface under its children: the fill, then an optional band clipped to the
 * shape, and the outline last, over the band's edge.
 */
#include "ui/pages/glossary/RoundedPanel.h"

#include "ui/design/TWTokens.h"

#include <QPainter>
#include <QPainterPath>

RoundedPanel::RoundedPanel(qreal cornerRadius, QWidget* parent) : QWidget(parent), m_cornerRadius(cornerRadius) {}

void RoundedPanel::setBand(QWidget* child, const QColor& color)
{
    m_band = child;
    m_bandColor = color;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline's 1 px lies inside the panel.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_cornerRadius - 0.5, m_cornerRadius - 0.5);
    painter.fillPath(shape, TWTokens::surface);
    // The guarded pointer turns null when the child is destroyed; geometry() is in parent
    // coordinates, so the child must sit directly in the panel.
    if (m_band && m_band->isVisible()) {
        painter.save();
        painter.setClipPath(shape);
        painter.fillRect(m_band->geometry(), m_bandColor);
        painter.restore();
    }
    painter.strokePath(shape, QPen(TWTokens::divider, 1));
}
