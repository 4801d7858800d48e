#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// One document change to upload, based on the revision the editor started from.
struct LibraryChange
{
    QString key;
    qint64 expectedRevision = 0;
    bool deleted = false;
    QString value;

    static LibraryChange fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    friend bool operator==(const LibraryChange&, const LibraryChange&) = default;
};
