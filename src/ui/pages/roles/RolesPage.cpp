/*
 * Fills the page with a workspace made from the store's objects and hands it the statistics again
 * whenever the store reports a change.
 */
#include "ui/pages/roles/RolesPage.h"

#include "app/library/LibraryWorkspaceModel.h"
#include "app/store/AppStore.h"
#include "ui/pages/roles/AccountRolesWorkspace.h"

#include <QVBoxLayout>

RolesPage::RolesPage(AppStore& store, QWidget* parent) : QWidget(parent)
{
    LibraryWorkspaceModel* model = store.libraryWorkspace();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_workspace = new AccountRolesWorkspace(store.library(), store.systemContent(), model, store.statistics(), this);
    layout->addWidget(m_workspace);
    // With the workspace as context object, the connection ends when the workspace is destroyed,
    // so the lambda can't reach a deleted one.
    connect(&store, &AppStore::statisticsChanged, m_workspace,
            [this, &store] { m_workspace->setStatistics(store.statistics()); });
}
