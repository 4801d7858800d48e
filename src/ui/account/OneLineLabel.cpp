/*
 * Paints the label's text itself, cutting it to the current width on every paint, so a resize
 * needs no bookkeeping.
 */
#include "ui/account/OneLineLabel.h"

#include <QPainter>

void OneLineLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect room = contentsRect();
    painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
}
