#pragma once

#include "domain/library/LibraryRole.h"
#include "domain/library/SystemRoleSnapshot.h"
#include "ui/pages/materials/MaterialsSelection.h"

#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class AccountLibraryController;
class LibraryHeading;
class LibraryMarkdownView;
class MaterialDocumentRow;
class OneLineLabel;
class QComboBox;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class SystemContentController;
class SystemContentSyncButton;
class TWEmptyState;

// The materials page's content: the knowledge documents the system content publishes for the base of one role,
// searchable, one of them shown read-only at a time. It starts with the account's current role and follows the
// library and the system content; it writes nothing.
//
// Changes reach it as the controllers' signals, which fire on every assignment (the library republishes an
// unchanged state every 30 s). Each handler keeps the last value it saw (generation, readiness, roles, snapshot,
// the browsed role, the search) and runs once, queued, when its value changed: queued also keeps it out of the
// operation that published the change while that is half done. Main thread.
class LibraryMaterialsWorkspace : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(LibraryMaterialsWorkspace)
public:
    static constexpr int listWidth = 245;

    LibraryMaterialsWorkspace(AccountLibraryController* library, SystemContentController* system,
                              QWidget* parent = nullptr);
    ~LibraryMaterialsWorkspace() override;

    // View state.
    const QString& browsingRole() const { return m_browsingRole; }
    bool initialAccountRoleLoaded() const { return m_initialAccountRoleLoaded; }
    const QString& search() const { return m_search; }
    const std::optional<QString>& selected() const { return m_selection.selected; }
    const std::optional<SystemRoleDocument>& openedDocument() const { return m_selection.openedDocument; }
    const TextRange& range() const { return m_selection.range; }

    // Derived afresh on every read.
    // The library's roles, or the four built-in roles when it lists none.
    QList<LibraryRole> roles() const;
    // The browsed role among roles(); none when it is not there.
    std::optional<LibraryRole> role() const;
    // The browsed role's knowledge documents matching the search as typed, as far as the system content's search
    // is ready for its snapshot.
    QList<SystemRoleDocument> documents() const;
    // The library's current role, or the built-in retail role.
    QString accountRole() const;

    // Opens `document` (nothing: none) in the reader, at the start of its text.
    void select(const std::optional<SystemRoleDocument>& document);
    // Settles the selection after the list may have changed; `refresh` opens the listed copy afresh.
    void reconcile(bool refresh);

    LibraryHeading* heading() const { return m_heading; }
    QComboBox* rolePicker() const { return m_picker; }
    QLineEdit* searchField() const { return m_searchField; }
    // The scrolled list, on its card.
    QWidget* documentList() const { return m_listCard; }
    QList<MaterialDocumentRow*> documentRows() const { return m_rows; }
    LibraryMarkdownView* reader() const { return m_reader; }
    TWEmptyState* emptyState() const { return m_empty; }
    // Whichever of the reader and the empty state is shown, on its card.
    QWidget* readerArea() const;
    OneLineLabel* footer() const { return m_footer; }
    SystemContentSyncButton* syncButton() const { return m_syncButton; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void appeared();
    void setBrowsingRole(const QString& id);
    // Runs the handlers whose value changed since they last ran, on the next turn of the event loop.
    void queueHandlers();
    void runHandlers();
    void apply(const MaterialsSelection& selection);
    QWidget* makeHeader();
    QWidget* makeMain();
    QWidget* makeFooter();

    // Brings the widgets up to the state; each part only when what it shows changed.
    void render();
    void renderHeading();
    void renderPicker();
    void renderList();
    void renderReader();
    void renderFooter();
    void chainFocus();

    QPointer<AccountLibraryController> m_library;
    QPointer<SystemContentController> m_system;

    QString m_browsingRole;
    bool m_initialAccountRoleLoaded = false;
    QString m_search;
    MaterialsSelection m_selection;
    // The list as the last reconcile took it.
    QList<SystemRoleDocument> m_documents;

    // What each handler saw last.
    QUuid m_seenGeneration;
    bool m_seenReady = false;
    QList<LibraryRole> m_seenRoles;
    SystemRoleSnapshot m_seenSnapshot;
    bool m_snapshotSignalled = false;
    bool m_knowledgeSignalled = false;
    QString m_seenBrowsingRole;
    QString m_seenSearch;
    bool m_handlersQueued = false;

    // What the widgets show.
    QList<LibraryRole> m_pickerRoles;
    QList<std::pair<QString, QString>> m_listed;
    std::optional<SystemRoleDocument> m_presented;
    TextRange m_presentedRange;

    LibraryHeading* m_heading = nullptr;
    QComboBox* m_picker = nullptr;
    QLineEdit* m_searchField = nullptr;
    QWidget* m_listCard = nullptr;
    QScrollArea* m_listScroll = nullptr;
    QVBoxLayout* m_listColumn = nullptr;
    QList<MaterialDocumentRow*> m_rows;
    QStackedWidget* m_readerStack = nullptr;
    LibraryMarkdownView* m_reader = nullptr;
    TWEmptyState* m_empty = nullptr;
    OneLineLabel* m_footer = nullptr;
    SystemContentSyncButton* m_syncButton = nullptr;
};
