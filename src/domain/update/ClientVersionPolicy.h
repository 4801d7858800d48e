#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// The service's view of which client versions are current and supported.
struct ClientVersionPolicy
{
    QString currentVersion;
    std::optional<QString> minimumSupportedVersion;
    std::optional<QString> releaseNotes;
    std::optional<QString> downloadUrl;
    std::optional<QString> feedUrl;

    static ClientVersionPolicy fromJson(const QJsonValue& json);

    friend bool operator==(const ClientVersionPolicy&, const ClientVersionPolicy&) = default;
};
