/*
 * Opens a self-deleting file dialog that reports its outcome through a callback; on request the
 * name filters are first rewritten so that each letter matches in both cases.
 */
#include "ui/design/OpenFileDialog.h"

#include <QFileDialog>
#include <QRegularExpression>

namespace OpenFileDialog {

QString anyCaseFilter(const QString& filter)
{
    // The last "(" starts the patterns, so brackets in the name stay as they are: "Text (old)
    // (*.md)" becomes "Text (old) (*.[mM][dD])".
    const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
    if (open < 0)
        return filter;
    QString result = filter.left(open + 1);
    for (const QChar c : filter.mid(open + 1)) {
        // Digits, "*", "." and the closing ")" have no second case and are copied.
        if (c.isLetter() && c.toLower() != c.toUpper())
            result += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        else
            result += c;
    }
    return result;
}

void open(QWidget& parent, const QString& title, const QStringList& nameFilters,
          std::function<void(std::optional<QUrl>)> done, bool anyCase)
{
    auto* dialog = new QFileDialog(&parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    if (anyCase) {
        QStringList filters;
        for (const QString& filter : nameFilters)
            filters.append(anyCaseFilter(filter));
        // The bracket classes are for matching, not for reading.
        dialog->setOption(QFileDialog::HideNameFilterDetails);
        dialog->setNameFilters(filters);
    } else {
        dialog->setNameFilters(nameFilters);
    }
    // The signal comes on accept and on cancel alike, and the dialog is still alive here because
    // its deletion on close is deferred.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QList<QUrl> files = dialog->selectedUrls();
        if (result == QDialog::Accepted && !files.isEmpty())
            done(files.constFirst());
        else
            done(std::nullopt);
    });
    dialog->open();
}

} // namespace OpenFileDialog
