#pragma once

#include "domain/library/LibraryRole.h"
#include "domain/library/LibraryState.h"
#include "domain/library/SystemRoleSnapshot.h"
#include "domain/recognition/UsageStatistics.h"

#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class AccountLibraryController;
class LibraryHeading;
class LibraryWorkspaceModel;
class QComboBox;
class QLabel;
class QPushButton;
class RolesEditorPane;
class RolesNavigationList;
class SystemContentController;

// The roles page's content: the heading with today's and the total input counts, the role picker and "管理"; the
// navigation list of the current role's documents beside the editor pane.
//
// It drives the workspace model. Shown (the widget shown by its page switch, not the window's own mapping): the
// model reconciles, reopens what was open, and the library and the system content are asked to synchronise.
// Left (hidden, or destroyed while shown): the model saves. A new library generation runs accountChanged(), a
// changed library state or system content reconcile(). These handlers run on the next turn of the event loop, once,
// and only when the value differs from the one they last saw: the library publishes an unchanged state every 30 s,
// and its own operations publish before they are done. Main thread.
class AccountRolesWorkspace : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(AccountRolesWorkspace)
public:
    static constexpr QSize pickerSize{150, 34};

    AccountRolesWorkspace(AccountLibraryController* library, SystemContentController* system,
                          LibraryWorkspaceModel* model, const UsageStatistics& statistics, QWidget* parent = nullptr);
    ~AccountRolesWorkspace() override;

    void setStatistics(const UsageStatistics& statistics);

    // "今日输入：{n}字" and "累计输入：{n}字", grouped in the default locale's format.
    static QString todayText(qint64 characters);
    static QString totalText(qint64 characters);

    // Picks the role `id` as the user would: saves the open document first, then makes the role current and opens
    // its profile; a refusal is shown as the model's error. The picker shows the model's role afterwards.
    void chooseRole(const QString& id);

    LibraryHeading* heading() const { return m_heading; }
    QLabel* todayLabel() const { return m_today; }
    QLabel* totalLabel() const { return m_total; }
    QComboBox* rolePicker() const { return m_picker; }
    QPushButton* manageButton() const { return m_manage; }
    RolesNavigationList* navigation() const { return m_navigation; }
    RolesEditorPane* editor() const { return m_editor; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    enum Change : unsigned {
        generation = 1U << 0,
        state = 1U << 1,
        snapshot = 1U << 2,
        // What is drawn here.
        picker = 1U << 3,
        list = 1U << 4,
        readiness = 1U << 5,
        selection = 1U << 6,
        drawing = picker | list | readiness | selection,
    };

    QWidget* makeHeader();
    void shown();
    void left();
    void changed(unsigned changes);
    void runChanges();
    void drawPicker();
    void drawList();
    void drawReadiness();
    void orderFocus();

    QPointer<AccountLibraryController> m_library;
    QPointer<SystemContentController> m_system;
    QPointer<LibraryWorkspaceModel> m_model;

    bool m_shown = false;
    unsigned m_changes = 0;
    bool m_runQueued = false;
    // The values the handlers saw last.
    QUuid m_generation;
    std::optional<LibraryState> m_state;
    SystemRoleSnapshot m_snapshot;
    QList<LibraryRole> m_roles;

    LibraryHeading* m_heading = nullptr;
    QLabel* m_today = nullptr;
    QLabel* m_total = nullptr;
    QComboBox* m_picker = nullptr;
    QPushButton* m_manage = nullptr;
    RolesNavigationList* m_navigation = nullptr;
    RolesEditorPane* m_editor = nullptr;
};
