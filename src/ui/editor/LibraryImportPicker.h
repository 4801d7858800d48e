#pragma once

#include "app/library/ImportFilePicker.h"

#include <QPointer>
#include <QWidget>

// The document import's file dialog: Qt's own, window-modal over `parent`, one existing Markdown, text or Word
// file, its extension in any case.
class LibraryImportPicker : public ImportFilePicker
{
public:
    explicit LibraryImportPicker(QWidget* parent) : m_parent(parent) {}

    // What the dialog offers; the patterns match in any case.
    static QString nameFilter();

    void pick(std::function<void(std::optional<QString> path)> done) override;

private:
    QPointer<QWidget> m_parent;
};
