/*
 * Turns a press and release on an entry's remove control into one removeRequested signal, and
 * leaves the control's position to the subclass through removeRect. The two events are tied
 * together by m_pressed, which the press sets and the release checks.
 */
#include "ui/pages/glossary/RemovableEntryDelegate.h"

#include "ui/pages/glossary/GlossaryListModel.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>

RemovableEntryDelegate::RemovableEntryDelegate(QString removeToolTip, QObject* parent)
    : QStyledItemDelegate(parent), m_removeToolTip(std::move(removeToolTip))
{}

bool RemovableEntryDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                         const QModelIndex& index)
{
    // A double-click event takes the place of the second press, so it is handled like one;
    // otherwise the second of two quick clicks would have no press to match.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease &&
        event->type() != QEvent::MouseButtonDblClick)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const bool onControl =
        mouse->button() == Qt::LeftButton && removeRect(option).contains(mouse->position().toPoint());
    if (event->type() == QEvent::MouseButtonRelease) {
        const bool click = onControl && m_pressed.isValid() && m_pressed == index;
        // Cleared on every release, before the signal, so one press gives at most one request.
        // Being persistent, the index follows its row when others are inserted or removed, and
        // turns invalid if its own row goes.
        m_pressed = QPersistentModelIndex();
        if (!click)
            return false;
        Q_EMIT removeRequested(index.data(GlossaryListModel::idRole).toUuid());
        return true;
    }
    m_pressed = onControl ? QPersistentModelIndex(index) : QPersistentModelIndex();
    return onControl;
}

bool RemovableEntryDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                       const QModelIndex& index)
{
    if (event->type() == QEvent::ToolTip && removeRect(option).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), m_removeToolTip, view, removeRect(option));
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

bool RemovableEntryDelegate::showsFocus(const QStyleOptionViewItem& option)
{
    // Both states are needed, so focus gained by a click alone is not shown.
    return (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange);
}
