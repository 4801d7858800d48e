#include "ui/account/CardPatternBackground.h"

#include "ui/shell/TWTokens.h"

#include <QPainter>
#include <QPainterPath>

// `account` is the only style.
void CardPatternBackground::paint(QPainter& painter, const QRectF& area) const
{
    painter.save();
    painter.setClipRect(area, Qt::IntersectClip);
    painter.fillRect(area, QColor(248, 250, 253));
    painter.setRenderHint(QPainter::Antialiasing);
    // Light rings spreading from the top-trailing corner and a dotted field under them, laid out in
    // fractions of the area so the pattern stretches with the card.
    const QPointF corner = area.topRight() + QPointF(-area.width() * 0.12, area.height() * 0.08);
    const qreal unit = std::max(area.height(), area.width() * 0.35);
    QColor ring = TWTokens::brandBlue;
    for (int i = 1; i <= 4; ++i) {
        ring.setAlphaF(0.09F - 0.015F * float(i));
        painter.setPen(QPen(ring, 1.2));
        painter.setBrush(Qt::NoBrush);
        const qreal radius = unit * 0.22 * i;
        painter.drawEllipse(corner, radius, radius);
    }
    QColor dot = TWTokens::brandBlue;
    dot.setAlphaF(0.08F);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot);
    const qreal step = std::max<qreal>(area.height() / 7.0, 6.0);
    for (qreal y = area.top() + step / 2; y < area.bottom(); y += step) {
        for (qreal x = area.left() + area.width() * 0.55; x < area.right(); x += step)
            painter.drawEllipse(QPointF(x, y), 1.1, 1.1);
    }
    painter.restore();
}
