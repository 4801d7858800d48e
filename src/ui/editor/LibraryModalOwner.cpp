#include "ui/editor/LibraryModalOwner.h"

#include "app/library/LibraryWorkspaceModel.h"

#include <QVBoxLayout>

LibraryModalOwner::LibraryModalOwner(LibraryWorkspaceModel* model, QWidget* content, QWidget* parent)
    : QWidget(parent), m_model(model), m_content(content)
{
    setObjectName(QStringLiteral("libraryModalOwner"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    connect(model, &LibraryWorkspaceModel::dialogChanged, this, &LibraryModalOwner::follow);
    follow();
}

void LibraryModalOwner::follow()
{
    m_content->setEnabled(!(m_model && m_model->dialog()));
}
