/*
 * Fills a capsule behind the text and leaves the text itself to QLabel, both in the one colour
 * that setColor stores.
 */
#include "ui/design/TWStatusPill.h"

#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"

#include <QPainter>
#include <QPainterPath>

TWStatusPill::TWStatusPill(const QString& text, const QColor& color, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(TWFonts::system(11, QFont::Medium));
    setContentsMargins(9, 5, 9, 5);
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setColor(color);
}

void TWStatusPill::setColor(const QColor& color)
{
    m_color = color;
    TWText::setColor(*this, color);
    update();
}

void TWStatusPill::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        // Half the height makes the ends semicircles: at 24 px high the radius is 12.
        const qreal radius = height() / 2.0;
        capsule.addRoundedRect(QRectF(rect()), radius, radius);
        painter.fillPath(capsule, TWTokens::withOpacity(m_color, backgroundOpacity));
    }
    // The painter above is already destroyed, as QLabel opens its own; the text goes on top of the
    // fill.
    QLabel::paintEvent(event);
}
