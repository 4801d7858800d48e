#pragma once

#include <QWidget>

class AppStore;
class LibraryMaterialsWorkspace;

// The materials page of the main window: the store's library and system content, read through the workspace.
// Main thread.
class MaterialsPage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(MaterialsPage)
public:
    explicit MaterialsPage(AppStore& store, QWidget* parent = nullptr);

    LibraryMaterialsWorkspace* workspace() const { return m_workspace; }

private:
    LibraryMaterialsWorkspace* m_workspace;
};
