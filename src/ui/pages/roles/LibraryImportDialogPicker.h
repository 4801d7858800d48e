#pragma once

#include "app/library/ImportFilePicker.h"

#include <QPointer>
#include <QWidget>

// The editor's import asks for its file with Qt's own file dialog, window-modal over `parent`: one existing file,
// Markdown, text or Word. The dialog goes with its parent; a picker whose parent is gone, or a dialog closed
// without a choice, answers with nothing. Main thread.
class LibraryImportDialogPicker : public ImportFilePicker
{
public:
    explicit LibraryImportDialogPicker(QWidget* parent) : m_parent(parent) {}

    void pick(std::function<void(std::optional<QString> path)> done) override;

    static QStringList nameFilters();

private:
    QPointer<QWidget> m_parent;
};
