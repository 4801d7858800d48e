/*
 * Holds a published release as decoded, with the four package fields optional until
 * MacUpdateFeed::fromRelease needs them all to build a feed.
 */
#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// The release the service currently publishes.
struct MacPublishedRelease
{
    QString version;
    QString build;
    QString architecture;
    QString releaseNotes;
    std::optional<QString> downloadUrl;
    std::optional<QString> fileName;
    std::optional<qint64> fileSize;
    std::optional<QString> sha256;

    static MacPublishedRelease fromJson(const QJsonValue& json);

    friend bool operator==(const MacPublishedRelease&, const MacPublishedRelease&) = default;
};
