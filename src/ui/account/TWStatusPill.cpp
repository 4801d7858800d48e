/*
 * Draws a label on a pale capsule of its own text colour. The constructor fixes the text's look
 * and margins, and each paint lays down the capsule first, then lets QLabel add the text.
 */
#include "ui/account/TWStatusPill.h"

#include "ui/shell/TWTokens.h"

#include <QPainter>
#include <QPainterPath>

TWStatusPill::TWStatusPill(const QString& text, const QColor& color, QWidget* parent)
    : QLabel(text, parent), m_color(color)
{
    setFont(TWTokens::systemFont(11, QFont::Medium));
    TWTokens::setTextColor(*this, color);
    setContentsMargins(9, 5, 9, 5);
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TWStatusPill::paintEvent(QPaintEvent* event)
{
    {
        // The inner scope ends this painter before QLabel::paintEvent starts its own on the same
        // widget.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor background = m_color;
        background.setAlphaF(0.1F);
        QPainterPath capsule;
        // Half the height makes the ends full semicircles: 12 for a pill 24 high.
        const qreal radius = height() / 2.0;
        capsule.addRoundedRect(QRectF(rect()), radius, radius);
        painter.fillPath(capsule, background);
    }
    QLabel::paintEvent(event);
}
