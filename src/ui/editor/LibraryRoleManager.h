#pragma once

#include "domain/library/LibraryRole.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class LibraryBorder;
class LibraryDialogSurface;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class WrappingLabel;

// The role manager's body: the account's roles in a scrolling list on the library card (38 px a row, 8 px
// around them, at most 244 px high), where a built-in role shows "内置 · 只读" and a custom one can be renamed in
// place or deleted after a question; and the row that adds a blank role. Adding, renaming in place and a pending
// deletion are independent modes. Its actions run through the surface's act(), after the dialog's check. Follows
// the library's role list. Main thread.
class LibraryRoleManager : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(LibraryRoleManager)
public:
    static constexpr int rowHeight = 38;
    static constexpr int listPadding = 8;
    static constexpr int maximumListHeight = 244;

    LibraryRoleManager(LibraryDialogSurface& surface, QWidget* parent);

    // The list's height for so many roles.
    static int listHeight(qsizetype roles);

    // "添加角色": shows or hides the add row, putting the focus into its field when shown.
    void toggleAdding();
    // Leaves an inline rename; false when none was open.
    bool leaveRename();

    bool adding() const { return m_adding; }
    const std::optional<QString>& renameId() const { return m_renameId; }
    const QString& renameText() const { return m_renameText; }
    const std::optional<QString>& deletingRole() const { return m_deletingRole; }

    LibraryBorder* list() const { return m_list; }
    QScrollArea* scrollArea() const { return m_scroll; }
    // The rows, one per role, in the list's order.
    QList<QWidget*> rows() const;
    QLineEdit* addField() const { return m_addField; }
    QPushButton* addButton() const { return m_addButton; }
    // The field of the inline rename, while there is one.
    QLineEdit* renameField() const;
    QPushButton* cancelDeleteButton() const { return m_cancelDelete; }
    QPushButton* confirmDeleteButton() const { return m_confirmDelete; }

private:
    void refreshRows(bool force = false);
    QWidget* makeRow(const LibraryRole& role);
    void startRename(const LibraryRole& role);
    void addRole();
    void rename(const QString& id);
    void askDelete(const QString& id);
    void deleteRole();
    void showModes();
    // Rows made later than the add and delete rows still come before them for Tab.
    void orderTabs();

    LibraryDialogSurface& m_surface;

    bool m_adding = false;
    std::optional<QString> m_renameId;
    QString m_renameText;
    std::optional<QString> m_deletingRole;

    LibraryBorder* m_list;
    QScrollArea* m_scroll;
    QWidget* m_rowsArea;
    QVBoxLayout* m_rowsLayout;
    QList<LibraryRole> m_shownRoles;
    std::optional<QString> m_shownRename;
    QPointer<QLineEdit> m_renameField;

    QWidget* m_addRow;
    QLineEdit* m_addField;
    QPushButton* m_addButton;
    QWidget* m_deleteQuestion;
    QPushButton* m_cancelDelete;
    QPushButton* m_confirmDelete;
};
