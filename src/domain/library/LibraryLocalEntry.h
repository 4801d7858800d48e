#pragma once

#include "domain/library/LibraryRemoteEntry.h"

#include <QJsonObject>
#include <QJsonValue>

#include <optional>

// One document of the local library: the working copy, whether it awaits upload, and the service's diverging copy
// while a conflict is open.
struct LibraryLocalEntry
{
    // Its revision is the service's revision that the local content is based on.
    LibraryRemoteEntry entry;
    bool dirty = false;
    // Rises with every local change; tells an acknowledgement whether the entry changed after its upload was built.
    qint64 seq = 0;
    std::optional<LibraryRemoteEntry> remote;

    static LibraryLocalEntry fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    friend bool operator==(const LibraryLocalEntry&, const LibraryLocalEntry&) = default;
};
