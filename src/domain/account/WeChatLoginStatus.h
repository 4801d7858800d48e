#pragma once

#include "domain/account/ClientCredentials.h"

#include <QJsonValue>
#include <QString>

#include <optional>

// The reply of one poll of a QR sign-in session; credentials are present once it has succeeded.
struct WeChatLoginStatus
{
    QString status;
    std::optional<QString> message;
    std::optional<ClientCredentials> credentials;

    static WeChatLoginStatus fromJson(const QJsonValue& json, JsonDateReader readDate);

    friend bool operator==(const WeChatLoginStatus&, const WeChatLoginStatus&) = default;
};
