#include "domain/account/ClientCredentials.h"

#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"

ClientCredentials ClientCredentials::fromJson(const QJsonValue& json, JsonDateReader readDate)
{
    const QJsonObject o = JsonDecode::object(json);
    ClientCredentials credentials;
    credentials.accessToken = JsonDecode::requiredString(o, u"accessToken");
    credentials.refreshToken = JsonDecode::requiredString(o, u"refreshToken");
    credentials.accessTokenExpiresAt = JsonDecode::required(o, u"accessTokenExpiresAt", readDate);
    credentials.refreshTokenExpiresAt = JsonDecode::required(o, u"refreshTokenExpiresAt", readDate);
    credentials.user = JsonDecode::required(o, u"user", ClientUser::fromJson);
    return credentials;
}

QJsonObject ClientCredentials::toJson() const
{
    return QJsonObject{{QStringLiteral("accessToken"), accessToken},
                       {QStringLiteral("refreshToken"), refreshToken},
                       {QStringLiteral("accessTokenExpiresAt"), JsonEncode::date(accessTokenExpiresAt)},
                       {QStringLiteral("refreshTokenExpiresAt"), JsonEncode::date(refreshTokenExpiresAt)},
                       {QStringLiteral("user"), user.toJson()}};
}
