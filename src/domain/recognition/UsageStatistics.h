#pragma once

#include "domain/recognition/RecognitionHistoryItem.h"

#include <QDate>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

#include <optional>

// Character counts and the most recent results (newest first).
struct UsageStatistics
{
    qint64 todayCharacters = 0;
    qint64 totalCharacters = 0;
    QList<RecognitionHistoryItem> recentResults;
    // The local day todayCharacters counts; absent in files written before the day was kept.
    std::optional<QDate> todayDate;

    // The statistics on the local day `day`: today's count starts afresh when it counted another
    // day. Statistics without a day count `undatedDay` (the day they were read).
    UsageStatistics onDay(QDate day, QDate undatedDay) const;

    // `count` with `characters` more, held at the largest count rather than overflowing.
    static qint64 adding(qint64 count, qint64 characters);

    // todayDate as "yyyy-MM-dd", and only when present.
    QJsonObject toJson() const;
    // Every key is required but todayDate. A count below zero (nothing subtracts from one) reads as 0.
    static UsageStatistics fromJson(const QJsonValue& json);

    bool operator==(const UsageStatistics&) const = default;
};
