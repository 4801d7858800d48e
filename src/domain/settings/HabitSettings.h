#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstddef>

// The user's writing habits; kept in the settings and written back.
struct HabitSettings
{
    QString languageStyle = QStringLiteral("自然");
    QString fillerWords = QStringLiteral("适度清理");
    QString wordingRetention = QStringLiteral("尽量保留原词");
    QString listStyle = QStringLiteral("需要时用列表");
    QString punctuation = QStringLiteral("标准");
    QString connectors = QStringLiteral("适度保留");
    QString notes;

    QJsonObject toJson() const;
    // All seven keys are required.
    static HabitSettings fromJson(const QJsonValue& json);

    bool operator==(const HabitSettings&) const = default;
};

size_t qHash(const HabitSettings& habit, size_t seed = 0);
