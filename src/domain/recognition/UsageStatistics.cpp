#include "domain/recognition/UsageStatistics.h"

#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"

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
