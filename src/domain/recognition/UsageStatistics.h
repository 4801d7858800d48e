#pragma once

#include "domain/recognition/RecognitionHistoryItem.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>

// Character counts and the most recent results (newest first).
struct UsageStatistics
{
    qint64 todayCharacters = 0;
    qint64 totalCharacters = 0;
    QList<RecognitionHistoryItem> recentResults;

    QJsonObject toJson() const;
    // Every key is required.
    static UsageStatistics fromJson(const QJsonValue& json);

    bool operator==(const UsageStatistics&) const = default;
};
