/*
 * Draws a menu entry by hand from the button's text, font and pressed state. The constructor sets
 * the text and font that sizeHint() measures and paintEvent() draws, and both use the same
 * paddings and symbol size, so a change to one must be made in the other.
 */
#include "ui/shell/AccountMenuItem.h"

#include "ui/design/SymbolIcon.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWStyle.h"
#include "ui/design/TWTokens.h"

#include <QPainter>
#include <QStyleOption>

#include <cmath>

namespace {

constexpr int horizontalPadding = 9;
constexpr int verticalPadding = 7;

} // namespace

AccountMenuItem::AccountMenuItem(const QString& title, const QString& symbol, bool destructive, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_destructive(destructive)
{
    setText(title);
    setFont(TWFonts::platformDefault());
    setFocusPolicy(Qt::StrongFocus);
    // Takes the full width of the menu's column but keeps the height from sizeHint().
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QColor AccountMenuItem::color() const
{
    return m_destructive ? TWTokens::danger : TWTokens::mainText;
}

QSize AccountMenuItem::sizeHint() const
{
    const int textWidth = int(std::ceil(fontMetrics().horizontalAdvance(text())));
    const int line = std::max(fontMetrics().height(), symbolPixels);
    // The width is 18 + 14 + 7 = 39 px plus the text; a font 17 px high gives a height of 14 + 17
    // = 31 px.
    return QSize(2 * horizontalPadding + symbolPixels + symbolSpacing + textWidth, 2 * verticalPadding + line);
}

void AccountMenuItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A plain button: no background of its own, a little lighter while pressed.
    if (isDown())
        painter.setOpacity(0.6);
    const QColor ink = color();
    const QRectF room =
        QRectF(rect()).adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    const QRectF symbolFrame(room.left(), room.center().y() - symbolPixels / 2.0, symbolPixels, symbolPixels);
    SymbolIcon::paint(painter, m_symbol, symbolFrame, ink, symbolPixels);
    painter.setPen(ink);
    painter.setFont(font());
    // In a 170 px wide entry the text starts at 9 + 14 + 7 = 30 px and has 131 px; a longer title
    // ends in an ellipsis.
    const QRectF textRoom = room.adjusted(symbolPixels + symbolSpacing, 0, 0, 0);
    painter.drawText(textRoom, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, int(textRoom.width())));
    // Back to full opacity, so the focus ring is not faded while the entry is pressed. The ring
    // also needs the keyboard-focus state, so a plain mouse click shows none.
    painter.setOpacity(1);
    QStyleOption option;
    option.initFrom(this);
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange))
        TWStyle::drawFocusRing(painter, QRectF(rect()), 6);
}
