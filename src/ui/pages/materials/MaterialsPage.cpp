/*
 * Fills the page, without margins, with one workspace that works on the store's library and system
 * content controllers.
 */
#include "ui/pages/materials/MaterialsPage.h"

#include "app/store/AppStore.h"
#include "ui/pages/materials/LibraryMaterialsWorkspace.h"

#include <QVBoxLayout>

MaterialsPage::MaterialsPage(AppStore& store, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_workspace = new LibraryMaterialsWorkspace(store.library(), store.systemContent(), this);
    layout->addWidget(m_workspace);
}
