/*
 * Draws the label's text itself, shortened to the current width at each paint, so a resize never
 * changes the stored text.
 */
#include "ui/design/OneLineLabel.h"

#include <QPainter>

OneLineLabel::OneLineLabel(QWidget* parent) : OneLineLabel(QString(), parent) {}

OneLineLabel::OneLineLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(text);
}

void OneLineLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    // The contents rectangle leaves out the margins and any frame.
    const QRect room = contentsRect();
    painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
}
