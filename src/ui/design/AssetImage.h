#pragma once

#include <QImage>
#include <QString>

// The PNG image `name` (the file "<name>.png") of the resource bundle, from the first candidate folder
// (ResourceBundle) whose file loads, decoded once per run. When none does, the symbol
// "questionmark.square" drawn as an image. A name holding "/" or ".." is refused: an empty image.
QImage assetImage(const QString& name);

// The same, for an executable in `executableFolder`, read afresh.
QImage assetImage(const QString& name, const QString& executableFolder);

// Starts decoding the large image `name` on a thread of its own, so that the first `largeAssetImage(name)` finds
// it ready. Main thread only, once the application object exists.
void prefetchLargeAssetImage(const QString& name);

// A large image of the bundle, found as `assetImage` finds it but not kept: the caller holds it only while it
// needs it (a 1600 x 1000 image is 6 MiB). A prefetched image is handed over once. Main thread only.
QImage largeAssetImage(const QString& name);
