#pragma once

#include "ui/pages/roles/RolesNavigationRow.h"

#include <QWidget>

class QAbstractButton;
class QPushButton;

// A document row of the roles page's navigation list: the button that opens the document (its title on one
// line, cut at the end and whole in the tooltip, and "只读" for a read-only one) and, for the user's own documents,
// "重命名" and "删除". Drawn on a grey rounded fill with a blue-grey outline while its document is open. Main thread.
class RolesDocumentRow : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(RolesDocumentRow)
public:
    static constexpr int minimumHeight = 36;

    explicit RolesDocumentRow(const RolesNavigationRow& row, QWidget* parent = nullptr);

    const RolesNavigationRow& row() const { return m_row; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // The row buttons work only while the library is ready.
    void setReady(bool ready);

    QAbstractButton* openButton() const { return m_open; }
    // Null for a row without them.
    QPushButton* renameButton() const { return m_rename; }
    QPushButton* deleteButton() const { return m_delete; }

Q_SIGNALS:
    void openRequested(const QString& target);
    void renameRequested(const QString& key);
    void deleteRequested(const QString& key);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RolesNavigationRow m_row;
    bool m_selected = false;
    QAbstractButton* m_open;
    QPushButton* m_rename = nullptr;
    QPushButton* m_delete = nullptr;
};
