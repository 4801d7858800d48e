#include "platform/storage/JSONStore.h"

#include "domain/core/JsonEncode.h"
#include "platform/storage/AppDirectories.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/BoundedFile.h"
#include "platform/storage/StorageError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>

namespace {

QString applicationSupportFile(const QString& file)
{
    const QString folder = AppDirectories::applicationSupport();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(file);
}

} // namespace

JSONStore::JSONStore()
{
    try {
        AppDirectories::prepare();
    } catch (const StorageError&) {
    }
}

void JSONStore::save(const QJsonValue& value, const QString& file) const
{
    AppDirectories::prepare();
    writeFile(encoded(value), file);
}

QByteArray JSONStore::encoded(const QJsonValue& value)
{
    // QJsonObject keeps its keys sorted, so every level comes out in key order.
    QJsonDocument document;
    if (value.isObject())
        document.setObject(value.toObject());
    else if (value.isArray())
        document.setArray(value.toArray());
    else
        throw StorageError(QStringLiteral("无法编码 JSON 文件"), QString(), QStringLiteral("只能保存 JSON 对象或数组"));
    return JsonEncode::withByteOrderMarksEscaped(document.toJson(QJsonDocument::Indented));
}

std::optional<QByteArray> JSONStore::readFile(const QString& file, qint64 limit)
{
    const QString path = applicationSupportFile(file);
    if (path.isEmpty())
        return std::nullopt;
    BoundedFile read = BoundedFile::read(path, limit);
    if (read.status != BoundedFile::Status::ok)
        return std::nullopt;
    return std::move(read.bytes);
}

bool JSONStore::exists(const QString& file)
{
    const QString path = applicationSupportFile(file);
    // A dangling link is something of that name too: a save would replace it.
    return !path.isEmpty() && (QFileInfo::exists(path) || QFileInfo(path).isSymLink());
}

QString JSONStore::moveAside(const QString& file, const QString& suffix)
{
    const QString path = applicationSupportFile(file);
    if (path.isEmpty())
        throw StorageError(QStringLiteral("无法保留文件"), file, QStringLiteral("系统没有提供应用数据文件夹"));
    QDir folder = QFileInfo(path).dir();
    for (int attempt = 1;; ++attempt) {
        QString name = file + u'.' + suffix;
        if (attempt > 1)
            name += u'-' + QString::number(attempt);
        if (QFileInfo::exists(folder.filePath(name)) || QFileInfo(folder.filePath(name)).isSymLink())
            continue;
        // rename(2) in the same folder moves the name alone. QDir::rename is no substitute: it refuses a dangling
        // link, and where the rename fails it falls back to copying, which would open a FIFO and wait on it.
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(folder.filePath(name)).constData()) != 0) {
            const int error = errno;
            throw StorageError(QStringLiteral("无法保留文件"), path,
                               QStringLiteral("改名为“") + name + u"”失败：" + qt_error_string(error));
        }
        return name;
    }
}

void JSONStore::writeFile(const QByteArray& bytes, const QString& file)
{
    const QString path = applicationSupportFile(file);
    if (path.isEmpty())
        throw StorageError(QStringLiteral("无法写入文件"), file, QStringLiteral("系统没有提供应用数据文件夹"));

    if (const std::optional<QString> failure = writeFileAtomically(path, bytes))
        throw StorageError(QStringLiteral("无法写入文件"), path, *failure);
}
