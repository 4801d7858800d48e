/*
 * Lays a dialog over its window, holds the keyboard in it and fades it in and out. An event filter
 * keeps the geometry in step with the window, while the Tab override and a watch on the
 * application's focus changes together hold the focus. The input and focus handlers check
 * m_dismissed, which is set once and never cleared, so a modal on its way out goes quiet before it
 * deletes itself.
 */
#include "ui/account/ProductModal.h"

#include "ui/design/FixedColors.h"
#include "ui/design/TWTokens.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVariantAnimation>

ProductModal::ProductModal(QWidget* content, QWidget* window) : QWidget(window), m_content(content)
{
    m_content->setParent(this);
    // A layer over the whole window on purpose.
    setProperty("auditOverlay", true);
    // Follows the window's size for as long as it is shown over it.
    window->installEventFilter(this);
    // Fires only while the focus is in the modal or a child of it, so a layer above that has the
    // focus keeps its own Escape.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (!m_dismissed)
            Q_EMIT backgroundClicked();
    });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { keepFocus(now); });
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
    // The hint, but never below the minimum size. A 440 x 450 dialog in a 1000 x 700 window lands
    // at (280, 125).
    const QSize size = m_content->sizeHint().expandedTo(m_content->minimumSize());
    m_content->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void ProductModal::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, as when a minimized window is restored, and
    // must not fade in again.
    if (event->spontaneous() || m_dismissed)
        return;
    fade(0, 1);
    // A layer raised above the modal (an open menu) keeps the keyboard.
    if (layerIndex(QApplication::focusWidget()) <= layerIndex(this))
        takeFocus();
}

void ProductModal::dismiss()
{
    if (m_dismissed)
        return;
    m_dismissed = true;
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    if (!isVisible()) {
        deleteLater();
        return;
    }
    // Starts from the opacity reached so far, so a modal dismissed halfway through its fade-in
    // does not jump to full first. Once the fade-in is over and its animation deleted, m_fade is
    // null and the start is 1.
    fade(m_fade ? m_fade->currentValue().toReal() : 1, 0);
    // Must follow fade(), which has just put the fade-out in m_fade; before it, the pointer would
    // be null or the earlier fade.
    connect(m_fade, &QVariantAnimation::finished, this, &QObject::deleteLater);
}

bool ProductModal::isFading() const
{
    return m_fade && m_fade->state() == QAbstractAnimation::Running;
}

void ProductModal::fade(qreal from, qreal to)
{
    if (m_fade)
        m_fade->stop();
    // Installing a new effect deletes the one before it, and the old animation's connection to
    // that effect goes with it.
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(from);
    // Only while fading: an effect renders the whole modal through an offscreen picture on every paint.
    setGraphicsEffect(effect);
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(fadeMilliseconds);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, effect,
            [effect](const QVariant& value) { effect->setOpacity(value.toReal()); });
    connect(animation, &QVariantAnimation::finished, this, [this, animation] {
        // After a fade-out the effect stays at opacity 0; without it the modal would be drawn in
        // full until its deletion.
        if (!m_dismissed)
            setGraphicsEffect(nullptr);
        animation->deleteLater();
    });
    m_fade = animation;
    animation->start();
}

QList<QWidget*> ProductModal::focusableControls() const
{
    QList<QWidget*> controls;
    // The focus chain is a ring through the window's widgets, so the walk ends on coming back to
    // the modal and must pick out its descendants on the way.
    for (QWidget* widget = nextInFocusChain(); widget && widget != this; widget = widget->nextInFocusChain()) {
        if (isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(this) &&
            widget->isEnabled())
            controls.append(widget);
    }
    return controls;
}

void ProductModal::takeFocus()
{
    const QList<QWidget*> controls = focusableControls();
    if (!controls.isEmpty())
        controls.first()->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

bool ProductModal::focusNextPrevChild(bool next)
{
    if (m_dismissed)
        return QWidget::focusNextPrevChild(next);
    const QList<QWidget*> controls = focusableControls();
    // Returning true without moving anything keeps Tab from carrying the focus out of the modal.
    if (controls.isEmpty())
        return true;
    const qsizetype at = controls.indexOf(QApplication::focusWidget());
    const qsizetype count = controls.size();
    // Adding count - 1 is a step back that never goes negative: with 3 controls, Shift+Tab from 0
    // gives (0 + 2) % 3 = 2, and Tab from 2 gives 0. When none of them has the focus, Tab takes
    // the first and Shift+Tab the last.
    const qsizetype target = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    controls.at(target)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

qsizetype ProductModal::layerIndex(const QWidget* widget) const
{
    const QWidget* host = parentWidget();
    if (!widget || !host->isAncestorOf(widget))
        return -1;
    // Climbs to the window's direct child that holds the widget. That child's place in the list is
    // its stacking order, as raise() moves a widget to the end.
    const QWidget* layer = widget;
    while (layer->parentWidget() != host)
        layer = layer->parentWidget();
    return host->children().indexOf(layer);
}

void ProductModal::keepFocus(QWidget* now)
{
    // Focus that moved to a widget under the modal, in the same window, comes back.
    const qsizetype layer = layerIndex(now);
    if (m_dismissed || !isVisible() || layer < 0 || layer >= layerIndex(this))
        return;
    takeFocus();
}

void ProductModal::mousePressEvent(QMouseEvent* event)
{
    if (!m_dismissed && !m_content->geometry().contains(event->position().toPoint()))
        Q_EMIT backgroundClicked();
    // Accepted on the card too, since an ignored press would pass to the window underneath.
    event->accept();
}

void ProductModal::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), FixedColors::modalBackdrop);
    // The card, with a soft shadow under it, 8 px down: black at 0.16 where all its layers overlap, spread over
    // 18 px (its blur reaches about 24).
    constexpr int shadowLayers = 12;
    constexpr qreal shadowSpreadStep = 1.5;
    constexpr qreal shadowDrop = 8;
    const QColor shadowStep = TWTokens::withOpacity(FixedColors::black, 0.16 / shadowLayers);
    const QRectF card = QRectF(m_content->geometry());
    // Layer 1 reaches 1.5 px beyond the card and layer 12 reaches 18. The corner radius grows by
    // the same spread, from 16 up to 34, which keeps the outlines parallel.
    for (int layer = 1; layer <= shadowLayers; ++layer) {
        const qreal spread = layer * shadowSpreadStep;
        QPainterPath shadow;
        shadow.addRoundedRect(card.adjusted(-spread, -spread + shadowDrop, spread, spread + shadowDrop),
                              cornerRadius + spread, cornerRadius + spread);
        painter.fillPath(shadow, shadowStep);
    }
    QPainterPath path;
    path.addRoundedRect(card, cornerRadius, cornerRadius);
    painter.fillPath(path, FixedColors::white);
}
