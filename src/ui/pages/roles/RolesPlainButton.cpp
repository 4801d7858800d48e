/*
 * Draws a frameless button as either a text or a symbol. An empty m_symbol means text, and both
 * the size and the painting branch on that, so the two constructors lead to one shared path for
 * colour and focus ring.
 */
#include "ui/pages/roles/RolesPlainButton.h"

#include "ui/design/SymbolIcon.h"
#include "ui/design/TWStyle.h"
#include "ui/design/TWTokens.h"

#include <QPainter>
#include <QStyleOption>

namespace {
constexpr qreal pressedOpacity = 0.5;
constexpr qreal focusRadius = 4;
// Room around the label for the focus ring.
constexpr int inset = 2;
} // namespace

RolesPlainButton::RolesPlainButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QAbstractButton(parent), m_color(color)
{
    setText(text);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
}

// A symbol button has no text, so assistive technology depends on the name set here.
RolesPlainButton::RolesPlainButton(const QString& symbol, int pixels, const QColor& color, const QString& name,
                                   QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_pixels(pixels), m_color(color)
{
    setAccessibleName(name);
    setCursor(Qt::PointingHandCursor);
}

QSize RolesPlainButton::sizeHint() const
{
    // The inset counts on both sides: a 16 px symbol asks for 20 by 20.
    if (!m_symbol.isEmpty())
        return {m_pixels + 2 * inset, m_pixels + 2 * inset};
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(text()) + 2 * inset, metrics.height() + 2 * inset};
}

void RolesPlainButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor color = m_color;
    if (isDown())
        color = TWTokens::withOpacity(color, pressedOpacity);
    if (!isEnabled())
        color = TWTokens::withOpacity(color, 0.4);
    if (!m_symbol.isEmpty()) {
        SymbolIcon::paint(painter, m_symbol, QRectF(rect()), color, m_pixels);
    } else {
        painter.setPen(color);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
    QStyleOption option;
    // initFrom() reads the focus state from the widget. The second flag is set when the window's
    // focus last changed by keyboard, so focus gained by a click alone draws no ring.
    option.initFrom(this);
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange))
        TWStyle::drawFocusRing(painter, QRectF(rect()), focusRadius);
}
