#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

// One correction rule: text as recognised and the text put in its place. Also one rule of a
// role's replacement rules.
struct CorrectionEntry
{
    QUuid id = QUuid::createUuid();
    QString heard;
    QString replacement;

    QJsonObject toJson() const;
    // Every key is required.
    static CorrectionEntry fromJson(const QJsonValue& json);

    bool operator==(const CorrectionEntry&) const = default;
};
