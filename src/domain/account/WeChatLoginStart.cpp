/*
 * Decodes the reply that opens a QR sign-in session; every field is read as required, and the
 * expiry time goes through the date reader the caller passes.
 */
#include "domain/account/WeChatLoginStart.h"

#include "domain/core/JsonDecode.h"

WeChatLoginStart WeChatLoginStart::fromJson(const QJsonValue& json, JsonDateReader readDate)
{
    const QJsonObject o = JsonDecode::object(json);
    WeChatLoginStart start;
    start.id = JsonDecode::requiredString(o, u"id");
    start.authorizationUrl = JsonDecode::requiredString(o, u"authorizationUrl");
    start.expiresAt = JsonDecode::required(o, u"expiresAt", readDate);
    start.pollIntervalSeconds = JsonDecode::requiredInt64(o, u"pollIntervalSeconds");
    return start;
}
