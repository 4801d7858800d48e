#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

// One common word of the user's glossary (sent to the recognition as a hint).
struct GlossaryEntry
{
    QUuid id = QUuid::createUuid();
    // Trimmed, never empty.
    QString value;

    QJsonObject toJson() const;
    // Every key is required.
    static GlossaryEntry fromJson(const QJsonValue& json);

    bool operator==(const GlossaryEntry&) const = default;
};
