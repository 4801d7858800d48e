#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The signed-in user. Whether the account changed is decided by `userId` alone.
struct ClientUser
{
    qint64 userNumber = 0;
    QString userId;
    QString status;
    QString displayName;
    std::optional<QString> avatarUrl;

    const QString& id() const { return userId; }

    // Keys as the field names; extra keys are ignored, a missing or mistyped required one fails.
    static ClientUser fromJson(const QJsonValue& json);
    // `avatarUrl` is left out when absent, never written as null.
    QJsonObject toJson() const;

    friend bool operator==(const ClientUser&, const ClientUser&) = default;
};
