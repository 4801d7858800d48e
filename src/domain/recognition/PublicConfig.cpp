/*
 * Converts the service's public configuration from and to JSON. The outer pair hands the two
 * nested objects to the pairs of their own types. Each key is spelled once for reading and once
 * for writing, and the two have to stay the same, or a value would be lost on the way back.
 */
#include "domain/recognition/PublicConfig.h"

#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"

PublicConfig::ASR PublicConfig::ASR::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    ASR asr;
    // Stays empty when the service gives no result, which is different from false, a test that
    // failed.
    asr.lastTestSucceeded = JsonDecode::optionalBool(o, u"lastTestSucceeded");
    asr.lastTestAt = JsonDecode::optionalString(o, u"lastTestAt");
    return asr;
}

QJsonObject PublicConfig::ASR::toJson() const
{
    QJsonObject o;
    JsonEncode::insertIfPresent(o, QStringLiteral("lastTestSucceeded"), lastTestSucceeded);
    JsonEncode::insertIfPresent(o, QStringLiteral("lastTestAt"), lastTestAt);
    return o;
}

PublicConfig::AI PublicConfig::AI::fromJson(const QJsonValue& json)
{
    // Throws nothing for a missing field, as each one is read as optional; an empty object gives
    // an AI with no field set.
    const QJsonObject o = JsonDecode::object(json);
    AI ai;
    ai.name = JsonDecode::optionalString(o, u"name");
    ai.model = JsonDecode::optionalString(o, u"model");
    ai.hasApiKey = JsonDecode::optionalBool(o, u"hasApiKey");
    ai.lastTestSucceeded = JsonDecode::optionalBool(o, u"lastTestSucceeded");
    ai.lastTestMessage = JsonDecode::optionalString(o, u"lastTestMessage");
    ai.lastTestAt = JsonDecode::optionalString(o, u"lastTestAt");
    return ai;
}

QJsonObject PublicConfig::AI::toJson() const
{
    QJsonObject o;
    JsonEncode::insertIfPresent(o, QStringLiteral("name"), name);
    JsonEncode::insertIfPresent(o, QStringLiteral("model"), model);
    JsonEncode::insertIfPresent(o, QStringLiteral("hasApiKey"), hasApiKey);
    JsonEncode::insertIfPresent(o, QStringLiteral("lastTestSucceeded"), lastTestSucceeded);
    JsonEncode::insertIfPresent(o, QStringLiteral("lastTestMessage"), lastTestMessage);
    JsonEncode::insertIfPresent(o, QStringLiteral("lastTestAt"), lastTestAt);
    return o;
}

PublicConfig PublicConfig::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    PublicConfig config;
    // The nested decoder is passed as a function and runs only when there is a value to decode.
    config.asr = JsonDecode::optional(o, u"asr", ASR::fromJson);
    config.revir = JsonDecode::optional(o, u"revir", AI::fromJson);
    return config;
}

QJsonObject PublicConfig::toJson() const
{
    QJsonObject o;
    // Tests whether the object is there, not whether it has content: an ASR without any field is
    // written as an empty object and so stays distinct from an absent one.
    if (asr)
        o.insert(QStringLiteral("asr"), asr->toJson());
    if (revir)
        o.insert(QStringLiteral("revir"), revir->toJson());
    return o;
}
