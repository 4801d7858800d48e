#pragma once

#include <QWidget>

class AccountRolesWorkspace;
class AppStore;

// The main window's page of the account's roles: the workspace made from the store's library, system content,
// editor model and statistics, the statistics following the store. Main thread.
class RolesPage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(RolesPage)
public:
    explicit RolesPage(AppStore& store, QWidget* parent = nullptr);

    AccountRolesWorkspace* workspace() const { return m_workspace; }

private:
    AccountRolesWorkspace* m_workspace;
};
