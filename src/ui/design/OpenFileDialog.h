#pragma once

#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

namespace OpenFileDialog {

// Qt's own file dialog over `parent`, window-modal and without blocking, for one existing file of
// `nameFilters`; calls `done` once it closes: with the file, or with nothing when the user cancelled. Names
// the patterns match case-insensitively when `anyCase` (Qt's filters are case-sensitive here).
void open(QWidget& parent, const QString& title, const QStringList& nameFilters,
          std::function<void(std::optional<QUrl>)> done, bool anyCase = false);

// "Name (*.md *.txt)" with each pattern's letters as "[mM][dD]" classes.
QString anyCaseFilter(const QString& filter);

} // namespace OpenFileDialog
