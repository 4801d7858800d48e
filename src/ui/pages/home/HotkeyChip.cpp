/*
 * Draws a label as a key cap: paintEvent() paints the white shape and its outline, then lets
 * QLabel draw the text over them.
 */
#include "ui/pages/home/HotkeyChip.h"

#include "ui/design/FixedColors.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"

#include <QPainter>
#include <QPainterPath>

HotkeyChip::HotkeyChip(int pixels, int horizontalPadding, int verticalPadding, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setFont(TWFonts::system(pixels, QFont::DemiBold));
    TWText::setColor(*this, TWTokens::mainText);
    setAlignment(Qt::AlignCenter);
    setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void HotkeyChip::paintEvent(QPaintEvent* event)
{
    {
        // The inner block ends this painter before QLabel::paintEvent() opens its own on the same
        // widget.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Half a pixel in on each side, the 1 px outline falls on whole pixels inside the widget.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
        painter.fillPath(shape, FixedColors::white);
        painter.setPen(QPen(TWTokens::divider, 1));
        painter.drawPath(shape);
    }
    QLabel::paintEvent(event);
}
