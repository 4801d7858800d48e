#include "ui/editor/LibraryDialogKeyboardGuard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

LibraryDialogKeyboardGuard::LibraryDialogKeyboardGuard(QWidget* card, QWidget* layer)
    : QObject(card), m_card(card), m_layer(layer)
{
    card->installEventFilter(this);
    start();
}

LibraryDialogKeyboardGuard::~LibraryDialogKeyboardGuard()
{
    stop();
}

void LibraryDialogKeyboardGuard::start()
{
    m_window = m_card && m_card->isVisible() ? m_card->window() : nullptr;
    if (!m_window) {
        stop();
        return;
    }
    // Installed once: the filter list is being walked while the card's show event passes through it.
    if (!m_monitoring)
        qApp->installEventFilter(this);
    m_monitoring = true;
}

void LibraryDialogKeyboardGuard::stop()
{
    if (!m_monitoring)
        return;
    qApp->removeEventFilter(this);
    m_monitoring = false;
}

bool LibraryDialogKeyboardGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_card && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        start();
        return false;
    }
    if (event->type() != QEvent::KeyPress || !m_monitoring)
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape && !key->matches(QKeySequence::Cancel))
        return false;
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || target->window() != m_window || boundAbove(target))
        return false;
    Q_EMIT dismissRequested();
    return true;
}

bool LibraryDialogKeyboardGuard::boundAbove(QWidget* target) const
{
    const QWidget* layer = m_layer ? m_layer.data() : m_card.data();
    const QWidget* host = layer ? layer->parentWidget() : nullptr;
    // The key goes to the focused control, or to the window when none has the focus.
    QWidget* focus = QApplication::focusWidget();
    const QWidget* bound = focus && focus->window() == m_window ? focus : target;
    if (!host || !host->isAncestorOf(bound) || layer == bound || layer->isAncestorOf(bound))
        return false;
    const QWidget* branch = bound;
    while (branch->parentWidget() != host)
        branch = branch->parentWidget();
    // Siblings are stacked in the order of their parent's children.
    return branch->isVisible() && host->children().indexOf(branch) > host->children().indexOf(layer);
}
