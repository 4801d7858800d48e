#pragma once

#include "domain/settings/InputMode.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

// One delivered result, as the home page lists it.
struct RecognitionHistoryItem
{
    QUuid id = QUuid::createUuid();
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    QString text;
    // The input mode at the time of the result.
    InputMode mode = InputMode::lightFormatting;

    // createdAt is written in whole seconds, so a fraction does not survive a round trip.
    QJsonObject toJson() const;
    // Every key is required.
    static RecognitionHistoryItem fromJson(const QJsonValue& json);

    bool operator==(const RecognitionHistoryItem&) const = default;
};
