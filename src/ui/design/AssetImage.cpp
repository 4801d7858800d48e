#include "ui/design/AssetImage.h"

#include "ui/design/ResourceBundle.h"
#include "ui/design/SymbolIcon.h"
#include "ui/design/TWTokens.h"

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
    return load(name, ResourceBundle::candidateFolders());
}

QImage assetImage(const QString& name, const QString& executableFolder)
{
    return load(name, ResourceBundle::candidateFolders(executableFolder));
}
