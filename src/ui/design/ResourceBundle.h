#pragma once

#include <QString>
#include <QStringList>

// Where the resource bundle "ZovevideMac_ZovevideMac.bundle" may lie, relative to the running executable's
// folder: first `<bin>/../share/zovevide/` (the installed layout, and the build tree's), then directly in
// `<bin>/`. The folders are candidates; whether one exists is the reader's business.
namespace ResourceBundle {

inline const QString name = QStringLiteral("ZovevideMac_ZovevideMac.bundle");

QStringList candidateFolders(const QString& executableFolder);

// The candidates for the running executable.
QStringList candidateFolders();

} // namespace ResourceBundle
