/*
 * Draws a button as bare text in the palette's link colour, sized from the font's metrics, and
 * leaves press and click handling to QAbstractButton.
 */
#include "ui/editor/LibraryLinkButton.h"

#include "ui/design/TWStyle.h"
#include "ui/design/TWTokens.h"

#include <QPainter>
#include <QStyleOption>

LibraryLinkButton::LibraryLinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent)
{
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LibraryLinkButton::sizeHint() const
{
    // The padding counts on both sides: a text 40 px wide and 15 px high gives 46 by 21.
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(text()) + 2 * padding, metrics.height() + 2 * padding};
}

void LibraryLinkButton::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    if (isDown())
        painter.setOpacity(pressedOpacity);
    painter.setPen(palette().color(QPalette::Link));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextHideMnemonic, text());
    // Back to full opacity before the focus ring, which would otherwise be dimmed along with the
    // text while pressed.
    painter.setOpacity(1);
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange))
        TWStyle::drawFocusRing(painter, QRectF(rect()), 4);
}
