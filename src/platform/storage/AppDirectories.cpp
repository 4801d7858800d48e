/*
 * Builds the four folder paths from Qt's generic data and cache locations and creates them on
 * request. The models and recordings paths go through child() twice, so a location the platform
 * lacks leaves both the parent and its subfolder empty, and createFolder() turns an empty path
 * into a StorageError.
 */
#include "platform/storage/AppDirectories.h"

#include "platform/storage/StorageError.h"

#include <QFile>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

namespace AppDirectories {
namespace {

// An empty base (the platform knows no such location) stays empty rather than turning into a
// folder at the file-system root.
QString child(const QString& base, const QString& name)
{
    // A base of "/data" and the name "Models" give "/data/Models".
    return base.isEmpty() ? QString() : base + u'/' + name;
}

void createFolder(const QString& path)
{
    if (path.isEmpty())
        throw StorageError(QStringLiteral("无法创建文件夹"), path, QStringLiteral("系统没有提供该位置"));
    // With an error_code, a folder that can't be created is reported here instead of thrown as a
    // filesystem_error, which callers catching StorageError would miss.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (error)
        throw StorageError(QStringLiteral("无法创建文件夹"), path, QString::fromStdString(error.message()));
}

} // namespace

QString applicationSupport()
{
    return child(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), QStringLiteral("Zovevide"));
}

QString caches()
{
    return child(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation), QStringLiteral("Zovevide"));
}

QString models()
{
    return child(applicationSupport(), QStringLiteral("Models"));
}

QString recordings()
{
    return child(caches(), QStringLiteral("Recordings"));
}

void prepare()
{
    for (const QString& folder : {applicationSupport(), caches(), models(), recordings()})
        createFolder(folder);
}

} // namespace AppDirectories
