#pragma once

#include "ui/pages/roles/RolesNavigationRow.h"

#include <QList>
#include <QScrollArea>

class QLabel;
class QVBoxLayout;
class RolesDocumentRow;
class RolesGroupHeader;
class SystemContentController;
class SystemContentSyncButton;

// The roles page's navigation list: the system content's sync button, then the groups and document rows it is
// given, in a vertical scroll area. The rows are made again only when their description changes; the open
// document's row and the buttons' readiness are updated in place. Main thread.
class RolesNavigationList : public QScrollArea
{
    Q_OBJECT
    Q_DISABLE_COPY(RolesNavigationList)
public:
    static constexpr int listWidth = 268;

    explicit RolesNavigationList(SystemContentController* system, QWidget* parent = nullptr);

    // Makes the rows again when `rows` differs from the rows shown; whether it did.
    bool setRows(const QList<RolesNavigationRow>& rows);
    const QList<RolesNavigationRow>& rows() const { return m_rows; }
    // The row whose target is `navigation` is drawn selected.
    void setSelected(const QString& navigation);
    // "＋ 添加", "重命名" and "删除" work only while the library is ready.
    void setReady(bool ready);

    SystemContentSyncButton* syncButton() const { return m_sync; }
    QList<RolesGroupHeader*> groupHeaders() const;
    QList<RolesDocumentRow*> documentRows() const;
    // The note of an empty group, null when there is none.
    QLabel* note() const;
    // The controls that Tab reaches, in reading order.
    QList<QWidget*> focusOrder() const;

Q_SIGNALS:
    void openRequested(const QString& target);
    void addRequested();
    void renameRequested(const QString& key);
    void deleteRequested(const QString& key);

private:
    SystemContentSyncButton* m_sync;
    QWidget* m_rowsHolder;
    QVBoxLayout* m_rowsLayout;
    QList<RolesNavigationRow> m_rows;
    QList<QWidget*> m_rowWidgets;
    QString m_selected;
    bool m_ready = false;
};
