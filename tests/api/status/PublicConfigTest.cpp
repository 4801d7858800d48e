/*
 * Checks how the public configuration is read from JSON and written back. Small builders turn
 * literal text into a configuration and assemble the expected sections, so a table row compares
 * whole values at once. The tests cover lenient reading, refusal with a DecodingError, and a round
 * trip through the encoder. They share no state and may run in any order.
 */
#include "domain/core/DecodingError.h"
#include "domain/recognition/PublicConfig.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Text that does not parse yields an empty object here, so a row's JSON must be well formed or it
// would be decoded like "{}".
PublicConfig decode(const char* json)
{
    return PublicConfig::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

PublicConfig::AI ai(std::optional<QString> name, std::optional<QString> model, std::optional<bool> hasApiKey)
{
    PublicConfig::AI section;
    section.name = name;
    section.model = model;
    section.hasApiKey = hasApiKey;
    return section;
}

// With both fields absent this is still a section that is there, which the rows tell apart from no
// section at all.
PublicConfig::ASR asr(std::optional<bool> succeeded, std::optional<QString> at = std::nullopt)
{
    return {succeeded, at};
}

TEST(PublicConfigTest, DecodesLeniently)
{
    PublicConfig::AI fullAI;
    fullAI.name = QStringLiteral("模型");
    fullAI.model = QStringLiteral("m-1");
    fullAI.hasApiKey = true;
    fullAI.lastTestSucceeded = false;
    fullAI.lastTestMessage = QStringLiteral("超时");
    fullAI.lastTestAt = QStringLiteral("昨天 10:00");

    struct Row
    {
        const char* name;
        const char* json;
        PublicConfig expected;
    };
    const Row rows[] = {
        {"empty object", "{}", {}},
        {"both sections null", R"({"asr":null,"revir":null})", {}},
        {"revir without asr",
         R"({"revir":{"model":"m-1"}})",
         {std::nullopt, ai(std::nullopt, QStringLiteral("m-1"), std::nullopt)}},
        {"asr without its result", R"({"asr":{}})", {asr(std::nullopt), std::nullopt}},
        {"asr with null members",
         R"({"asr":{"lastTestSucceeded":null,"lastTestAt":null}})",
         {asr(std::nullopt), std::nullopt}},
        {"lastTestAt kept as sent",
         R"({"asr":{"lastTestSucceeded":true,"lastTestAt":"not a date"}})",
         {asr(true, QStringLiteral("not a date")), std::nullopt}},
        {"unknown members ignored",
         R"({"asr":{"lastTestSucceeded":false,"extra":[1]},"other":{"x":1}})",
         {asr(false), std::nullopt}},
        {"every AI field",
         R"({"revir":{"name":"模型","model":"m-1","hasApiKey":true,"lastTestSucceeded":false,)"
         R"("lastTestMessage":"超时","lastTestAt":"昨天 10:00"}})",
         {std::nullopt, fullAI}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decode(row.json), row.expected);
    }
}

TEST(PublicConfigTest, RejectsMembersOfTheWrongType)
{
    const char* rows[] = {
        R"({"asr":true})", R"({"asr":{"lastTestSucceeded":"yes"}})", R"({"asr":{"lastTestAt":5}})",
        R"({"revir":[]})", R"({"revir":{"hasApiKey":1}})",
    };
    for (const char* json : rows) {
        SCOPED_TRACE(json);
        EXPECT_THROW(decode(json), DecodingError);
    }
    // decode() passes on an object whatever the text holds, so a root of another type has to be
    // given to fromJson directly.
    EXPECT_THROW(PublicConfig::fromJson(QJsonValue(QJsonArray())), DecodingError);
}

TEST(PublicConfigTest, EncodesPresentFieldsOnlyAndDecodesItsOwnOutput)
{
    PublicConfig config;
    config.asr = asr(true);
    config.revir = ai(QStringLiteral("模型"), std::nullopt, false);
    const QJsonObject json = config.toJson();
    // QJsonObject keeps its keys sorted, hence "hasApiKey" before "name". The absent model is left
    // out, not written as null, while a false value is written.
    EXPECT_EQ(QJsonDocument(json).toJson(QJsonDocument::Compact),
              QByteArray(R"({"asr":{"lastTestSucceeded":true},"revir":{"hasApiKey":false,"name":"模型"}})"));
    EXPECT_EQ(PublicConfig::fromJson(json), config);
    EXPECT_EQ(PublicConfig().toJson(), QJsonObject());
}

} // namespace
