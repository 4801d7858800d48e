#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

// A resource folder of the test's own making, laid out as the resource bundle: seeds under "LibrarySeeds".
class SeedFixtureFolder
{
public:
    SeedFixtureFolder() { EXPECT_TRUE(m_dir.isValid()); }
    // `path` relative to the resource folder.
    void write(const QString& path, const QByteArray& bytes)
    {
        const QString file = m_dir.filePath(QStringLiteral("bundle/") + path);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }
    void write(const QString& path, const QString& text) { write(path, text.toUtf8()); }
    void writeManifest(const QJsonArray& files)
    {
        write(QStringLiteral("LibrarySeeds/manifest.json"),
              QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson());
    }
    void remove(const QString& path) { ASSERT_TRUE(QFile::remove(m_dir.filePath(QStringLiteral("bundle/") + path))); }
    // The resource folder.
    QString folder() const { return m_dir.filePath(QStringLiteral("bundle")); }
    // Beside the resource folder, for names that try to leave it.
    QString outside() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};
