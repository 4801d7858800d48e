#pragma once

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

    friend bool operator==(const ClientUser&, const ClientUser&) = default;
};
