#pragma once

#include <QPointer>
#include <QWidget>

class LibraryWorkspaceModel;

// Wraps what lies under the library editor's dialogs (the window's sidebar and page): its content fills it and
// is disabled while the workspace model holds a dialog, so nothing under the dialog can be clicked or typed into.
// The control that had the focus when the dialog opened has it back when the dialog closes, if it is still
// there to take it. Main thread.
class LibraryModalOwner : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(LibraryModalOwner)
public:
    // Takes ownership of `content`.
    LibraryModalOwner(LibraryWorkspaceModel* model, QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }

private:
    void follow();

    QPointer<LibraryWorkspaceModel> m_model;
    QWidget* m_content;
    bool m_holdingDialog = false;
    QPointer<QWidget> m_focusBefore;
};
