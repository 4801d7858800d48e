#pragma once

#include <QImage>
#include <QString>

// The PNG image `name` (the file "<name>.png") of the resource bundle, from the first candidate folder
// (ResourceBundle) whose file loads, decoded once per run. When none does, the symbol
// "questionmark.square" drawn as an image. A name holding "/" or ".." is refused: an empty image.
QImage assetImage(const QString& name);

// The same, for an executable in `executableFolder`, read afresh.
QImage assetImage(const QString& name, const QString& executableFolder);
