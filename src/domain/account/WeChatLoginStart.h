/*
 * Declares the opening reply of a QR sign-in as a plain value, decoded with the caller's date
 * reader and compared field by field.
 */
#pragma once

#include "domain/account/ClientCredentials.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>

// The reply that opens a QR sign-in session.
struct WeChatLoginStart
{
    QString id;
    QString authorizationUrl;
    QDateTime expiresAt;
    qint64 pollIntervalSeconds = 0;

    static WeChatLoginStart fromJson(const QJsonValue& json, JsonDateReader readDate);

    friend bool operator==(const WeChatLoginStart&, const WeChatLoginStart&) = default;
};
