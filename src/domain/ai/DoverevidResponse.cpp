/*
 * Decodes the answer of the AI reply call; a value that is no object or lacks a boolean
 * "succeeded" throws.
 */
#include "domain/ai/DoverevidResponse.h"

#include "domain/core/JsonDecode.h"

DoverevidResponse DoverevidResponse::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    DoverevidResponse response;
    response.succeeded = JsonDecode::requiredBool(o, u"succeeded");
    response.replyText = JsonDecode::optionalString(o, u"replyText");
    response.errorMessage = JsonDecode::optionalString(o, u"errorMessage");
    return response;
}
