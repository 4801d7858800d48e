/*
 * Shows a window-modal file dialog and passes the chosen path, or nothing, to a callback that both
 * the dialog's end and its destruction can reach, though only the first of them runs it.
 */
#include "ui/pages/roles/LibraryImportDialogPicker.h"

#include <QFileDialog>

#include <memory>

using namespace Qt::Literals::StringLiterals;

QStringList LibraryImportDialogPicker::nameFilters()
{
    return {u"Markdown、文本或 Word 文档 (*.md *.txt *.docx)"_s};
}

void LibraryImportDialogPicker::pick(std::function<void(std::optional<QString> path)> done)
{
    // A lost parent is answered inside this call; otherwise pick() returns once the dialog is open
    // and the answer comes later.
    if (!m_parent) {
        done(std::nullopt);
        return;
    }
    auto* dialog = new QFileDialog(m_parent, u"导入文档"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(nameFilters());
    // Answered exactly once: by the choice, or with nothing when the dialog goes with its parent.
    auto answer = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(done));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        const QStringList files = dialog->selectedFiles();
        // Emptied before it is called, so the destruction that follows closing finds nothing left
        // to run.
        auto call = std::exchange(*answer, nullptr);
        if (call)
            call(result == QDialog::Accepted && !files.isEmpty() ? std::optional(files.constFirst()) : std::nullopt);
    });
    QObject::connect(dialog, &QObject::destroyed, [answer] {
        if (auto call = std::exchange(*answer, nullptr))
            call(std::nullopt);
    });
    dialog->open();
}
