#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// One built-in role of the system content.
struct SystemRoleDefinition
{
    QString id;
    QString name;
    // Display order; never checked.
    qint64 order = 0;

    static SystemRoleDefinition fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    // Canonically equivalent texts are equal.
    friend bool operator==(const SystemRoleDefinition& a, const SystemRoleDefinition& b);
};
