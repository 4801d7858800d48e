/*
 * Converts the signed-in user between struct and JSON, under the same keys both ways. Four fields
 * are required when read; only the avatar may be missing.
 */
#include "domain/account/ClientUser.h"

#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"

ClientUser ClientUser::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    ClientUser user;
    user.userNumber = JsonDecode::requiredInt64(o, u"userNumber");
    user.userId = JsonDecode::requiredString(o, u"userId");
    user.status = JsonDecode::requiredString(o, u"status");
    user.displayName = JsonDecode::requiredString(o, u"displayName");
    user.avatarUrl = JsonDecode::optionalString(o, u"avatarUrl");
    return user;
}

QJsonObject ClientUser::toJson() const
{
    QJsonObject o{{QStringLiteral("userNumber"), userNumber},
                  {QStringLiteral("userId"), userId},
                  {QStringLiteral("status"), status},
                  {QStringLiteral("displayName"), displayName}};
    // Added after the initializer list because a list entry would write the key even without a
    // value.
    JsonEncode::insertIfPresent(o, QStringLiteral("avatarUrl"), avatarUrl);
    return o;
}
