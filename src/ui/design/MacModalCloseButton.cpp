/*
 * Paints a round red close button and runs a stored callback when it is pressed. Mouse clicks,
 * Space (through QAbstractButton) and Return or Enter (through click() here) all arrive at the one
 * clicked connection. The hover flag kept by the enter and leave handlers joins the pressed and
 * focus states in deciding what paintEvent draws.
 */
#include "ui/design/MacModalCloseButton.h"

#include "ui/design/FixedColors.h"
#include "ui/design/TWStyle.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOption>

MacModalCloseButton::MacModalCloseButton(std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_action(std::move(action))
{
    setFixedSize(side, side);
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(QStringLiteral("关闭"));
    setAccessibleName(QStringLiteral("关闭弹窗"));
    connect(this, &QAbstractButton::clicked, this, [this] {
        // m_action is read at the time of the click, so setAction needs no reconnecting; an empty
        // function makes the click do nothing.
        if (m_action)
            m_action();
    });
}

void MacModalCloseButton::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    // Focus alone is not enough: the keyboard state must be set too, so that focus taken by a
    // mouse press does not by itself bring up the cross and ring.
    const bool keyboardFocus =
        (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange);
    const bool highlighted = m_hovered || isDown() || keyboardFocus;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    // Centring the 14 px disc in the 18 px button leaves a 2 px margin on each side.
    const QRectF disc(bounds.center() - QPointF(discDiameter / 2, discDiameter / 2),
                      QSizeF(discDiameter, discDiameter));
    painter.setPen(QPen(FixedColors::closeButtonRim, 0.5));
    painter.setBrush(isDown() ? FixedColors::closeButtonPressedFill : FixedColors::closeButtonFill);
    // The inset is half the 0.5 pen width, so the rim's outer edge falls on the disc's edge.
    painter.drawEllipse(disc.adjusted(0.25, 0.25, -0.25, -0.25));
    if (highlighted) {
        painter.setPen(QPen(FixedColors::closeButtonCross, 1.2, Qt::SolidLine, Qt::RoundCap));
        const qreal arm = discDiameter * 0.2;
        const QPointF centre = disc.center();
        painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
        painter.drawLine(centre + QPointF(arm, -arm), centre + QPointF(-arm, arm));
    }
    if (keyboardFocus)
        TWStyle::drawFocusRing(painter, bounds, bounds.width() / 2);
}

void MacModalCloseButton::keyPressEvent(QKeyEvent* event)
{
    // Auto-repeat is left out so that holding the key down does not run the action repeatedly.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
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
