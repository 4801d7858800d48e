#include "ui/design/AssetImage.h"

#include "ui/design/ResourceBundle.h"
#include "ui/design/SymbolIcon.h"
#include "ui/design/TWTokens.h"

#include <QHash>

#include <future>
#include <map>
#include <system_error>

namespace {

// The size the fallback symbol is drawn at; callers scale images to their frames.
constexpr int fallbackPixels = 64;

bool refused(const QString& name)
{
    // Names are the views' own constants; one that could leave the bundle is a mistake, never a file.
    return name.contains(QLatin1Char('/')) || name.contains(QStringLiteral(".."));
}

// The file alone: safe on any thread.
QImage decode(const QString& name, const QStringList& folders)
{
    for (const QString& folder : folders) {
        QImage image(folder + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG");
        if (!image.isNull())
            return image;
    }
    return {};
}

QImage fallback()
{
    return SymbolIcon::image(QStringLiteral("questionmark.square"), TWTokens::mainText, fallbackPixels);
}

QImage load(const QString& name, const QStringList& folders)
{
    if (refused(name))
        return {};
    const QImage image = decode(name, folders);
    return image.isNull() ? fallback() : image;
}

std::map<QString, std::future<QImage>>& prefetches()
{
    static std::map<QString, std::future<QImage>> pending;
    return pending;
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

void prefetchLargeAssetImage(const QString& name)
{
    if (refused(name) || prefetches().contains(name))
        return;
    try {
        prefetches().emplace(name, std::async(std::launch::async, [name, folders = ResourceBundle::candidateFolders()] {
                                 // Scaling works on premultiplied pixels: converted here rather than at each scaling.
                                 return decode(name, folders).convertToFormat(QImage::Format_ARGB32_Premultiplied);
                             }));
    } catch (const std::system_error&) {
        // Without a thread the image is decoded when it is asked for.
    }
}

QImage largeAssetImage(const QString& name)
{
    auto pending = prefetches().find(name);
    if (pending == prefetches().end())
        return load(name, ResourceBundle::candidateFolders());
    const QImage image = pending->second.get();
    prefetches().erase(pending);
    return image.isNull() ? fallback() : image;
}
