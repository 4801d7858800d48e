/*
 * Draws a round close button by hand and runs a stored action on each click. The hover events only
 * set a flag and ask for a repaint; painting picks the colours from that flag and the pressed
 * state.
 */
#include "ui/account/MacModalCloseButton.h"

#include "ui/shell/TWTokens.h"

#include <QPainter>

MacModalCloseButton::MacModalCloseButton(std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_action(std::move(action))
{
    setFixedSize(side, side);
    // Takes no focus, so a click leaves the keyboard where it was and Tab passes the button by.
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QStringLiteral("关闭"));
    setAccessibleName(QStringLiteral("关闭弹窗"));
    connect(this, &QAbstractButton::clicked, this, [this] {
        // An empty action is skipped, as calling an empty std::function throws.
        if (m_action)
            m_action();
    });
}

void MacModalCloseButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool highlighted = m_hovered || isDown();
    QColor fill = TWTokens::secondaryText;
    fill.setAlphaF(isDown() ? 0.28F : highlighted ? 0.2F : 0.12F);
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    painter.setPen(QPen(highlighted ? TWTokens::mainText : TWTokens::secondaryText, 1.4, Qt::SolidLine, Qt::RoundCap));
    // With a side of 18 the inset is 5.94, which leaves a cross about 6.1 px wide.
    const qreal inset = side * 0.33;
    const QRectF cross = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.drawLine(cross.topLeft(), cross.bottomRight());
    painter.drawLine(cross.topRight(), cross.bottomLeft());
}

void MacModalCloseButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MacModalCloseButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
