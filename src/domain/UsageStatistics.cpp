/*
 * Converts the two character counts and the list of newest results to and from one JSON object.
 * All three keys are written every time and read as required, so a new field read the same way
 * would make objects saved without it undecodable.
 */
#include "domain/UsageStatistics.h"

#include "domain/JsonDecode.h"
#include "domain/JsonEncode.h"

QJsonObject UsageStatistics::toJson() const
{
    return QJsonObject{
        {QStringLiteral("todayCharacters"), todayCharacters},
        {QStringLiteral("totalCharacters"), totalCharacters},
        {QStringLiteral("recentResults"), JsonEncode::listOf(recentResults)},
    };
}

UsageStatistics UsageStatistics::fromJson(const QJsonValue& json)
{
    const QJsonObject object = JsonDecode::object(json);
    return UsageStatistics{
        .todayCharacters = JsonDecode::requiredInt64(object, u"todayCharacters"),
        .totalCharacters = JsonDecode::requiredInt64(object, u"totalCharacters"),
        .recentResults = JsonDecode::required(object, u"recentResults", JsonDecode::listOf<RecognitionHistoryItem>),
    };
}
