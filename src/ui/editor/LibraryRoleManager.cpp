/*
 * Shows the account's roles as rows and turns presses on them into calls on the library
 * controller. The member variables hold the state: makeRow() reads the rename id and text to pick
 * a row's form, while showModes() shows or hides the add row and the delete question.
 * refreshRows() is the one path that replaces rows, run at construction, on the library's state
 * changes and when a rename starts or ends. addRole(), rename() and deleteRole() copy what they
 * need, then run the dialog check and the change inside the surface's act().
 */
#include "ui/editor/LibraryRoleManager.h"

#include "app/library/AccountLibraryController.h"
#include "app/library/LibraryWorkspaceModel.h"
#include "domain/library/LibraryRules.h"
#include "ui/design/OneLineLabel.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/design/WrappingLabel.h"
#include "ui/editor/LibraryBorder.h"
#include "ui/editor/LibraryButtonStyle.h"
#include "ui/editor/LibraryDialogSurface.h"
#include "ui/editor/LibraryLinkButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int rowPixels = 13;

// Decides by id alone, so a custom role that bears the same name as a built-in one still gets its
// rename and delete controls.
bool isBuiltin(const QString& id)
{
    return std::find(LibraryRules::builtinIDs.begin(), LibraryRules::builtinIDs.end(), id) !=
           LibraryRules::builtinIDs.end();
}

} // namespace

LibraryRoleManager::LibraryRoleManager(LibraryDialogSurface& surface, QWidget* parent)
    : QWidget(parent), m_surface(surface)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    m_rowsArea = new QWidget;
    m_rowsArea->setObjectName(u"roleRows"_s);
    m_rowsLayout = new QVBoxLayout(m_rowsArea);
    m_rowsLayout->setContentsMargins(listPadding, listPadding, listPadding, listPadding);
    m_rowsLayout->setSpacing(0);
    // The stretch stays the last item and keeps a short list at the top. It has no widget, so
    // rows() passes over it, and refreshRows() inserts new rows ahead of it.
    m_rowsLayout->addStretch();
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Tab goes to the rows' controls, and the list scrolls to the one reached.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(true);
    m_scroll->setWidget(m_rowsArea);
    // The card's white shows through (setWidget() makes the widget fill its background).
    m_scroll->viewport()->setAutoFillBackground(false);
    m_rowsArea->setAutoFillBackground(false);
    m_list = libraryBorder(m_scroll, this);
    column->addWidget(m_list);

    m_addRow = new QWidget(this);
    auto* addColumn = new QVBoxLayout(m_addRow);
    addColumn->setContentsMargins(0, 0, 0, 0);
    addColumn->setSpacing(8);
    auto* addLine = new QHBoxLayout;
    addLine->setSpacing(10);
    m_addField = new QLineEdit(m_addRow);
    m_addField->setPlaceholderText(u"输入角色名称"_s);
    m_addField->setAccessibleName(u"角色名称"_s);
    // The typed name lives in the surface, and addRole() reads it from there instead of from the
    // field.
    connect(m_addField, &QLineEdit::textChanged, this, [this](const QString& text) { m_surface.setName(text); });
    connect(m_addField, &QLineEdit::returnPressed, this, &LibraryRoleManager::addRole);
    addLine->addWidget(m_addField, 1);
    m_addButton = LibraryDialogSurface::libraryButton(u"添加"_s, true, m_addRow);
    connect(m_addButton, &QPushButton::clicked, this, &LibraryRoleManager::addRole);
    addLine->addWidget(m_addButton);
    addColumn->addLayout(addLine);
    addColumn->addWidget(
        LibraryDialogSurface::secondaryText(u"创建空白角色，不复制零售资料。个人资料可自行填写。"_s, 11, m_addRow));
    column->addWidget(m_addRow);

    m_deleteQuestion = new QWidget(this);
    auto* deleteColumn = new QVBoxLayout(m_deleteQuestion);
    deleteColumn->setContentsMargins(0, 0, 0, 0);
    deleteColumn->setSpacing(8);
    deleteColumn->addWidget(
        LibraryDialogSurface::secondaryText(u"删除此自建角色？其资料将不再显示或参与AI调用。"_s, 12, m_deleteQuestion));
    auto* deleteLine = new QHBoxLayout;
    deleteLine->setSpacing(10);
    m_cancelDelete = LibraryDialogSurface::libraryButton(u"取消"_s, false, m_deleteQuestion);
    // Dropping the id is what cancels: showModes() shows the question exactly while m_deletingRole
    // has a value.
    connect(m_cancelDelete, &QPushButton::clicked, this, [this] {
        m_deletingRole.reset();
        showModes();
    });
    deleteLine->addWidget(m_cancelDelete);
    m_confirmDelete = LibraryDialogSurface::libraryButton(u"确认删除"_s, true, m_deleteQuestion);
    connect(m_confirmDelete, &QPushButton::clicked, this, &LibraryRoleManager::deleteRole);
    deleteLine->addWidget(m_confirmDelete);
    deleteLine->addStretch();
    deleteColumn->addLayout(deleteLine);
    column->addWidget(m_deleteQuestion);

    // Not forced, so a state change that leaves the roles equal to those shown rebuilds nothing.
    if (LibraryWorkspaceModel* model = m_surface.model())
        connect(model->library(), &AccountLibraryController::stateChanged, this, [this] { refreshRows(); });
    // Has to come after all the controls above, since orderTabs() chains the add and delete
    // controls too. Forced because an empty role list equals the initial m_shownRoles, and the
    // early return would then leave the list without its fixed height.
    refreshRows(true);
    showModes();
}

QLineEdit* LibraryRoleManager::renameField() const
{
    return m_renameField;
}

// Grows with the roles up to the cap, after which the list scrolls: no roles give 16, five give 5
// × 38 + 16 = 206, six give exactly 244, and seven would need 282 but stay at 244.
int LibraryRoleManager::listHeight(qsizetype roles)
{
    return int(std::min<qsizetype>(rowHeight * roles + 2 * listPadding, maximumListHeight));
}

// Reads the rows from the layout, not from the children of m_rowsArea, so rows already taken out
// but still waiting for deletion are not counted.
QList<QWidget*> LibraryRoleManager::rows() const
{
    QList<QWidget*> shown;
    for (int i = 0; i < m_rowsLayout->count(); ++i)
        if (QWidget* row = m_rowsLayout->itemAt(i)->widget())
            shown.append(row);
    return shown;
}

// Rebuilds all rows from the model, or none. The rename id is compared along with the roles
// because starting or leaving a rename changes a row's form without changing any role. Without a
// model the list is treated as empty.
void LibraryRoleManager::refreshRows(bool force)
{
    LibraryWorkspaceModel* model = m_surface.model();
    const QList<LibraryRole> roles = model ? model->library()->roles() : QList<LibraryRole>();
    // Made again only when something shown changed: a row being typed in keeps its field.
    if (!force && roles == m_shownRoles && m_renameId == m_shownRename)
        return;
    m_shownRoles = roles;
    m_shownRename = m_renameId;
    // rows() returns a list of its own, so taking rows out of the layout does not disturb this
    // loop.
    for (QWidget* row : rows()) {
        m_rowsLayout->removeWidget(row);
        row->hide();
        // Later: the press that changed the rows may come from one of them.
        row->deleteLater();
    }
    // The old field lives on until its deferred deletion, so the QPointer would not become null by
    // itself yet. makeRow() sets it again if a row is still being renamed.
    m_renameField = nullptr;
    // Only the stretch is left in the layout here, so index i puts each row after the earlier ones
    // and before the stretch.
    for (qsizetype i = 0; i < roles.size(); ++i)
        m_rowsLayout->insertWidget(int(i), makeRow(roles[i]));
    m_list->setFixedHeight(listHeight(roles.size()));
    orderTabs();
}

// Collects the Tab-reachable controls row by row, in the order makeRow() created them, then adds
// the fixed controls below the list. Has to run after each rebuild, because the new widgets are
// not part of the earlier chain.
void LibraryRoleManager::orderTabs()
{
    QList<QWidget*> chain;
    for (QWidget* row : rows())
        for (QWidget* control : row->findChildren<QWidget*>())
            if (control->focusPolicy() & Qt::TabFocus)
                chain.append(control);
    chain << m_addField << m_addButton << m_cancelDelete << m_confirmDelete;
    // setTabOrder() links one pair at a time, so the pairs must run from front to back, each
    // starting where the last one ended.
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

// Builds one of three forms: the rename field with save and cancel, a built-in role with its note,
// or a custom role with rename and delete. `role` refers to an element of the caller's list, so
// the connections capture copies of it or of its id.
QWidget* LibraryRoleManager::makeRow(const LibraryRole& role)
{
    auto* row = new QWidget(m_rowsArea);
    row->setFixedHeight(rowHeight);
    row->setFont(TWFonts::system(rowPixels));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    if (m_renameId == role.id) {
        auto* field = new QLineEdit(m_renameText, row);
        field->setPlaceholderText(u"角色名称"_s);
        field->setAccessibleName(u"角色名称"_s);
        // Keeps the typed text outside the field. If the role list changes during a rename, the
        // row is made again and its new field starts with this text instead of the stored name.
        connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { m_renameText = text; });
        const QString id = role.id;
        connect(field, &QLineEdit::returnPressed, this, [this, id] { rename(id); });
        line->addWidget(field, 1);
        auto* save = new LibraryLinkButton(u"保存"_s, row);
        connect(save, &QAbstractButton::clicked, this, [this, id] { rename(id); });
        line->addWidget(save);
        auto* cancel = new LibraryLinkButton(u"取消"_s, row);
        connect(cancel, &QAbstractButton::clicked, this, &LibraryRoleManager::leaveRename);
        line->addWidget(cancel);
        m_renameField = field;
        return row;
    }
    auto* name = new OneLineLabel(role.name, row);
    name->setProperty("auditElided", true);
    line->addWidget(name, 1);
    if (isBuiltin(role.id)) {
        auto* note = TWText::label(u"内置 · 只读"_s, TWFonts::system(11), TWTokens::secondaryText, row);
        line->addWidget(note);
        return row;
    }
    auto* renameButton = new LibraryLinkButton(u"重命名"_s, row);
    connect(renameButton, &QAbstractButton::clicked, this, [this, role] { startRename(role); });
    line->addWidget(renameButton);
    auto* deleteButton = new LibraryLinkButton(u"删除"_s, row);
    const QString id = role.id;
    connect(deleteButton, &QAbstractButton::clicked, this, [this, id] { askDelete(id); });
    line->addWidget(deleteButton);
    return row;
}

void LibraryRoleManager::showModes()
{
    m_addRow->setVisible(m_adding);
    m_deleteQuestion->setVisible(m_deletingRole.has_value());
}

// Leaves the field's text alone, so a name typed before hiding the row is there when it is shown
// again.
void LibraryRoleManager::toggleAdding()
{
    m_adding = !m_adding;
    showModes();
    if (m_adding)
        m_addField->setFocus(Qt::OtherFocusReason);
}

void LibraryRoleManager::startRename(const LibraryRole& role)
{
    // A new rename replaces the one before.
    m_renameId = role.id;
    // The id and the text must both be set before refreshRows(), since makeRow() fills the new
    // field from them and sets m_renameField, which takes the focus below.
    m_renameText = role.name;
    refreshRows();
    if (m_renameField)
        m_renameField->setFocus(Qt::OtherFocusReason);
}

// Also the last step of a successful rename(). The text stays in m_renameText, but startRename()
// overwrites it before the next field is made.
bool LibraryRoleManager::leaveRename()
{
    if (!m_renameId)
        return false;
    m_renameId.reset();
    refreshRows();
    return true;
}

// Deletes nothing yet: it only records the role for deleteRole(). Asking about another role while
// the question is open replaces the first.
void LibraryRoleManager::askDelete(const QString& id)
{
    m_deletingRole = id;
    showModes();
}

// Runs for both the button and Return in the field. The dialog and the name are copied before
// act(), so its steps work on values that no longer depend on this widget; the dialog is cleared
// only after createRole() has returned.
void LibraryRoleManager::addRole()
{
    LibraryWorkspaceModel* model = m_surface.model();
    if (!model)
        return;
    const LibraryDialog dialog = m_surface.dialog();
    const QString name = m_surface.name();
    m_surface.act([&] {
        model->checkDialog(dialog);
        model->library()->createRole(name, u"none"_s);
        model->setDialog(std::nullopt);
        model->open(u"profile"_s, true);
    });
}

// Reached from Return in the field and from the save link. `id` refers to the copy held by the
// row's connection, and refreshRows() deletes rows later, so it still holds while renameRole()
// changes the list.
void LibraryRoleManager::rename(const QString& id)
{
    LibraryWorkspaceModel* model = m_surface.model();
    if (!model)
        return;
    const LibraryDialog dialog = m_surface.dialog();
    const QString name = m_renameText;
    // The rename is left only when act() reports success. Otherwise the field stays open with the
    // typed name, ready to be corrected.
    if (m_surface.act([&] {
            model->checkDialog(dialog);
            model->library()->renameRole(id, name);
        }))
        leaveRename();
}

// Acts on the role recorded by askDelete() and does nothing if none is pending.
void LibraryRoleManager::deleteRole()
{
    LibraryWorkspaceModel* model = m_surface.model();
    if (!model || !m_deletingRole)
        return;
    const LibraryDialog dialog = m_surface.dialog();
    // A copy, so the steps below do not depend on m_deletingRole or on this widget once the dialog
    // is cleared.
    const QString id = *m_deletingRole;
    m_surface.act([&] {
        model->checkDialog(dialog);
        model->library()->deleteRole(id);
        model->setDialog(std::nullopt);
        model->open(u"profile"_s, true);
    });
}
