#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

// Small file helpers for the storage tests; every test runs in its own XDG folders.
namespace StorageTest {

inline QString dataHome()
{
    return qEnvironmentVariable("XDG_DATA_HOME");
}
inline QString cacheHome()
{
    return qEnvironmentVariable("XDG_CACHE_HOME");
}
inline QString configHome()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME");
}

// Writes a file, creating its folder. Tests run as root, so a regular file where a folder should
// be is the way to make folder creation fail.
inline void putFile(const QString& path, const QByteArray& bytes = QByteArray("in the way"))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        qFatal("cannot write test file %s", qPrintable(path));
}

inline QByteArray fileBytes(const QString& path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

inline bool isFolder(const QString& path)
{
    return QFileInfo(path).isDir();
}

// Every file and folder below root (hidden ones included, so left-over temporary files show),
// as sorted relative paths.
inline QStringList treeOf(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(root).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

} // namespace StorageTest
