#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <mutex>
#include <optional>

// The library's seed resources in one resource folder: "LibrarySeeds/manifest.json" and one Markdown text per
// built-in role and document, "LibrarySeeds/<base id>/<document name>". Nothing here fails: a missing folder, a
// missing or unreadable file, text that is not UTF-8 and JSON that does not parse all count as absent.
// Only names on the allow-lists are ever turned into a path. Safe to use from any thread: the manifest is loaded
// once, by whichever caller comes first; seed texts are read afresh on every call.
class LibraryResourceFolder
{
public:
    // `folder`: the resource folder of the resource bundle; empty when there is none.
    explicit LibraryResourceFolder(QString folder);
    Q_DISABLE_COPY_MOVE(LibraryResourceFolder)

    const QString& folder() const { return m_folder; }

    // The manifest, read on first use and kept: absent then stays absent.
    const std::optional<QJsonValue>& manifest() const;
    // The seed text of a built-in role's document; absent for anything off the allow-lists.
    std::optional<QString> read(const QString& base, const QString& document) const;
    // The value a new role's document starts with: the manifest's template value for the base and name when it
    // has one (as it is, unchecked), else the built-in template, its content from the seed text where there is one.
    QJsonValue templateFor(const QString& base, const QString& document) const;

    // The starting value of every "我的话术.md" without a manifest template: four empty scenes.
    static QJsonObject phrasesTemplate();

private:
    QString m_folder;
    mutable std::once_flag m_manifestLoaded;
    mutable std::optional<QJsonValue> m_manifest;
};
