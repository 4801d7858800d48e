#include "ui/account/ProductModal.h"

#include "ui/design/FixedColors.h"
#include "ui/design/TWTokens.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

ProductModal::ProductModal(QWidget* content, QWidget* window) : QWidget(window), m_content(content)
{
    m_content->setParent(this);
    // Follows the window's size for as long as it is shown over it.
    window->installEventFilter(this);
    layOut();
    raise();
}

bool ProductModal::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        layOut();
    return QWidget::eventFilter(watched, event);
}

void ProductModal::layOut()
{
    setGeometry(parentWidget()->rect());
    const QSize size = m_content->sizeHint().expandedTo(m_content->minimumSize());
    m_content->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void ProductModal::mousePressEvent(QMouseEvent* event)
{
    if (!m_content->geometry().contains(event->position().toPoint()))
        Q_EMIT backgroundClicked();
    event->accept();
}

void ProductModal::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), FixedColors::modalBackdrop);
    // The card, with a soft shadow under it: eight layers, black at 0.16 where they all overlap.
    const QColor shadowStep = TWTokens::withOpacity(FixedColors::black, 0.16 / 8);
    const QRectF card = QRectF(m_content->geometry());
    for (int spread = 1; spread <= 8; ++spread) {
        QPainterPath shadow;
        shadow.addRoundedRect(card.adjusted(-spread, -spread + 4, spread, spread + 4), cornerRadius + spread,
                              cornerRadius + spread);
        painter.fillPath(shadow, shadowStep);
    }
    QPainterPath path;
    path.addRoundedRect(card, cornerRadius, cornerRadius);
    painter.fillPath(path, FixedColors::white);
}
