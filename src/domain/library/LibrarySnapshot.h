#pragma once

#include "domain/library/LibraryRemoteEntry.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

// The whole library of one user as the service holds it.
struct LibrarySnapshot
{
    qint64 schema = 0;
    QString userId;
    QList<LibraryRemoteEntry> entries;

    static LibrarySnapshot fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    friend bool operator==(const LibrarySnapshot&, const LibrarySnapshot&) = default;
};
