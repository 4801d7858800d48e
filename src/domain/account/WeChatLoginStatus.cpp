/*
 * Decodes one poll's reply, in which only the status is required.
 */
#include "domain/account/WeChatLoginStatus.h"

#include "domain/core/JsonDecode.h"

WeChatLoginStatus WeChatLoginStatus::fromJson(const QJsonValue& json, JsonDateReader readDate)
{
    const QJsonObject o = JsonDecode::object(json);
    WeChatLoginStatus status;
    status.status = JsonDecode::requiredString(o, u"status");
    status.message = JsonDecode::optionalString(o, u"message");
    status.credentials = JsonDecode::optional(
        o, u"credentials", [readDate](const QJsonValue& v) { return ClientCredentials::fromJson(v, readDate); });
    return status;
}
