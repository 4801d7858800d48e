/*
 * Carries the character counts over a change of day, adds to them without overflow, and converts
 * the statistics to and from JSON. Nothing here reads the clock, so the caller supplies the days.
 * Writing and reading share one day format.
 */
#include "domain/recognition/UsageStatistics.h"

#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"

#include <algorithm>
#include <limits>

namespace {

const QString dayFormat = QStringLiteral("yyyy-MM-dd");

QDate localDay(const QJsonValue& value)
{
    const QString text = JsonDecode::string(value);
    const QDate parsed = QDate::fromString(text, dayFormat);
    // The length check keeps out the one-digit months and days the format would also accept.
    if (text.size() != dayFormat.size() || !parsed.isValid())
        throw DecodingError(u"not a day \"" + text + u'"');
    return parsed;
}

} // namespace

UsageStatistics UsageStatistics::onDay(QDate day, QDate undatedDay) const
{
    UsageStatistics result = *this;
    // Without a todayDate the count is taken to belong to undatedDay: it is kept when that equals
    // day and dropped otherwise. The total and the recent results carry over in both cases.
    if (todayDate.value_or(undatedDay) != day)
        result.todayCharacters = 0;
    result.todayDate = day;
    return result;
}

qint64 UsageStatistics::adding(qint64 count, qint64 characters)
{
    qint64 sum = 0;
    // A negative addend counts as 0, so adding(10, -3) gives 10. The sum can therefore only
    // overflow upwards, which is why the largest value is the right one to hold.
    if (__builtin_add_overflow(count, std::max<qint64>(characters, 0), &sum))
        return std::numeric_limits<qint64>::max();
    return sum;
}

QJsonObject UsageStatistics::toJson() const
{
    QJsonObject json{
        {QStringLiteral("todayCharacters"), todayCharacters},
        {QStringLiteral("totalCharacters"), totalCharacters},
        {QStringLiteral("recentResults"), JsonEncode::listOf(recentResults)},
    };
    if (todayDate)
        json.insert(QStringLiteral("todayDate"), todayDate->toString(dayFormat));
    return json;
}

UsageStatistics UsageStatistics::fromJson(const QJsonValue& json)
{
    const QJsonObject object = JsonDecode::object(json);
    return UsageStatistics{
        .todayCharacters = std::max<qint64>(JsonDecode::requiredInt64(object, u"todayCharacters"), 0),
        .totalCharacters = std::max<qint64>(JsonDecode::requiredInt64(object, u"totalCharacters"), 0),
        .recentResults = JsonDecode::required(object, u"recentResults", JsonDecode::listOf<RecognitionHistoryItem>),
        .todayDate = JsonDecode::optional(object, u"todayDate", localDay),
    };
}
