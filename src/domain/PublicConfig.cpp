/*
 * Converts the public configuration and its two sections, ASR and AI, between structs and JSON.
 * Decoding runs from the outside in: the outer fromJson() hands each section's value to that
 * section's own fromJson(). Encoding mirrors it, and a section or field without a value leaves its
 * key out. Each key is spelled once for reading and once for writing, so the two spellings must
 * change together.
 */
#include "domain/PublicConfig.h"

#include "domain/JsonDecode.h"

namespace {

// Tests whether a value is present, not what it is: a lastTestSucceeded of false is written as
// false, and only an empty optional adds no key.
template<typename T>
void put(QJsonObject& object, const QString& key, const std::optional<T>& value)
{
    if (value)
        object.insert(key, *value);
}

} // namespace

PublicConfig::ASR PublicConfig::ASR::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    ASR asr;
    asr.lastTestSucceeded = JsonDecode::optionalBool(o, u"lastTestSucceeded");
    asr.lastTestAt = JsonDecode::optionalString(o, u"lastTestAt");
    return asr;
}

QJsonObject PublicConfig::ASR::toJson() const
{
    QJsonObject o;
    put(o, QStringLiteral("lastTestSucceeded"), lastTestSucceeded);
    put(o, QStringLiteral("lastTestAt"), lastTestAt);
    return o;
}

PublicConfig::AI PublicConfig::AI::fromJson(const QJsonValue& json)
{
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
    put(o, QStringLiteral("name"), name);
    put(o, QStringLiteral("model"), model);
    put(o, QStringLiteral("hasApiKey"), hasApiKey);
    put(o, QStringLiteral("lastTestSucceeded"), lastTestSucceeded);
    put(o, QStringLiteral("lastTestMessage"), lastTestMessage);
    put(o, QStringLiteral("lastTestAt"), lastTestAt);
    return o;
}

PublicConfig PublicConfig::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    PublicConfig config;
    config.asr = JsonDecode::optional(o, u"asr", ASR::fromJson);
    config.revir = JsonDecode::optional(o, u"revir", AI::fromJson);
    return config;
}

QJsonObject PublicConfig::toJson() const
{
    QJsonObject o;
    // A section needs its own toJson() before it can be inserted, so put() does not serve here. A
    // section that is present but has no fields set is written as an empty object, not left out.
    if (asr)
        o.insert(QStringLiteral("asr"), asr->toJson());
    if (revir)
        o.insert(QStringLiteral("revir"), revir->toJson());
    return o;
}
