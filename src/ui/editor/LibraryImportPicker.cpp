/*
 * Shows a file dialog over the parent window and hands the chosen path, or nothing, to the
 * callback.
 */
#include "ui/editor/LibraryImportPicker.h"

#include "ui/design/OpenFileDialog.h"

QString LibraryImportPicker::nameFilter()
{
    return QStringLiteral("Markdown、TXT或DOCX文件 (*.md *.txt *.docx)");
}

void LibraryImportPicker::pick(std::function<void(std::optional<QString> path)> done)
{
    // The window is gone only while the application quits: nothing to pick.
    if (!m_parent) {
        done(std::nullopt);
        return;
    }
    OpenFileDialog::open(
        *m_parent, QStringLiteral("导入"), {nameFilter()},
        [done = std::move(done)](std::optional<QUrl> file) {
            // An empty result and a URL that names no local file both reach the caller as nullopt.
            if (file && file->isLocalFile())
                done(file->toLocalFile());
            else
                done(std::nullopt);
        },
        true);
}
