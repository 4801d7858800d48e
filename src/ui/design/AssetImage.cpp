#include "ui/design/AssetImage.h"

#include "ui/design/ResourceBundle.h"
#include "ui/design/SymbolIcon.h"
#include "ui/design/TWTokens.h"

#include <QHash>

namespace {

// The size the fallback symbol is drawn at; callers scale images to their frames.
constexpr int fallbackPixels = 64;

QImage load(const QString& name, const QStringList& folders)
{
    // Names are the views' own constants; one that could leave the bundle is a mistake, never a file.
    if (name.contains(QLatin1Char('/')) || name.contains(QStringLiteral("..")))
        return {};
    for (const QString& folder : folders) {
        QImage image(folder + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG");
        if (!image.isNull())
            return image;
    }
    return SymbolIcon::image(QStringLiteral("questionmark.square"), TWTokens::mainText, fallbackPixels);
}

} // namespace

QImage assetImage(const QString& name)
{
    // The bundle does not change while the application runs, and decoding the home page's 1600 x 1000 waves
    // costs more than building the rest of the page: each image is decoded once. Main thread only.
    static QHash<QString, QImage> decoded;
    const auto found = decoded.constFind(name);
    if (found != decoded.constEnd())
        return *found;
    const QImage image = load(name, ResourceBundle::candidateFolders());
    decoded.insert(name, image);
    return image;
}

QImage assetImage(const QString& name, const QString& executableFolder)
{
    return load(name, ResourceBundle::candidateFolders(executableFolder));
}
