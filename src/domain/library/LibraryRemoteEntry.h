#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// One library document as the service holds it; `value` is the document's JSON as text.
struct LibraryRemoteEntry
{
    QString key;
    qint64 revision = 0;
    bool deleted = false;
    QString value;

    static LibraryRemoteEntry fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    friend bool operator==(const LibraryRemoteEntry&, const LibraryRemoteEntry&) = default;
};
