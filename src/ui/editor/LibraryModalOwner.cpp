#include "ui/editor/LibraryModalOwner.h"

#include "app/library/LibraryWorkspaceModel.h"

#include <QVBoxLayout>

#include <utility>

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
    const bool holding = m_model && m_model->dialog();
    if (holding == m_holdingDialog)
        return;
    m_holdingDialog = holding;
    if (holding) {
        // Taken before the content is disabled: that moves the focus on.
        QWidget* focus = window()->focusWidget();
        m_focusBefore = focus && m_content->isAncestorOf(focus) ? focus : nullptr;
        m_content->setEnabled(false);
        return;
    }
    m_content->setEnabled(true);
    // Without this the focus would go to the window's first control once the dialog's card is hidden.
    const QPointer<QWidget> before = std::exchange(m_focusBefore, nullptr);
    if (before && before->isVisible() && before->isEnabled())
        before->setFocus(Qt::OtherFocusReason);
}
