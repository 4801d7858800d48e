/*
 * Converts one service entry to and from a JSON object of four members, each of which must be
 * present when reading, even for a deletion.
 */
#include "domain/library/LibraryRemoteEntry.h"

#include "domain/core/JsonDecode.h"

LibraryRemoteEntry LibraryRemoteEntry::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    LibraryRemoteEntry entry;
    entry.key = JsonDecode::requiredString(o, u"key");
    entry.revision = JsonDecode::requiredInt64(o, u"revision");
    entry.deleted = JsonDecode::requiredBool(o, u"deleted");
    // Stays text here; the document inside is parsed later, by LibraryRules and LibraryState.
    entry.value = JsonDecode::requiredString(o, u"value");
    return entry;
}

QJsonObject LibraryRemoteEntry::toJson() const
{
    return QJsonObject{{QStringLiteral("key"), key},
                       {QStringLiteral("revision"), revision},
                       {QStringLiteral("deleted"), deleted},
                       {QStringLiteral("value"), value}};
}
