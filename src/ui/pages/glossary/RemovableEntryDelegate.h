#pragma once

#include <QPersistentModelIndex>
#include <QString>
#include <QStyledItemDelegate>
#include <QUuid>

// Paints one entry of the glossary page with its remove control (a painted plain button) and asks for the entry's
// removal when that control is clicked: pressed and released on it. Hovering the control shows its tooltip. The
// entries come from a GlossaryListModel. Main thread.
class RemovableEntryDelegate : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY(RemovableEntryDelegate)
public:
    RemovableEntryDelegate(QString removeToolTip, QObject* parent = nullptr);

    const QString& removeToolTip() const { return m_removeToolTip; }
    // The area of the remove control in an entry laid out in option.rect; a click there removes the entry.
    virtual QRect removeRect(const QStyleOptionViewItem& option) const = 0;

Q_SIGNALS:
    // The identifier of the entry whose remove control was clicked.
    void removeRequested(const QUuid& id);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Whether the entry is to show the keyboard focus.
    static bool showsFocus(const QStyleOptionViewItem& option);

private:
    QString m_removeToolTip;
    QPersistentModelIndex m_pressed;
};
