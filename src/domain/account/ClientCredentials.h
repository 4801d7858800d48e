#pragma once

#include "domain/account/ClientUser.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Reads a date field. Replies of the service and the stored credentials accept different forms,
// so every record holding a date is decoded with the reader of its source.
using JsonDateReader = QDateTime (*)(const QJsonValue&);

// The session's tokens with their expiry times and the user they belong to.
struct ClientCredentials
{
    QString accessToken;
    QString refreshToken;
    QDateTime accessTokenExpiresAt;
    QDateTime refreshTokenExpiresAt;
    ClientUser user;

    static ClientCredentials fromJson(const QJsonValue& json, JsonDateReader readDate);
    // Dates in UTC, whole seconds, letter Z (the stored form).
    QJsonObject toJson() const;

    friend bool operator==(const ClientCredentials&, const ClientCredentials&) = default;
};
