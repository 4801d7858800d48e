/*
 * Converts one document change to a JSON object and back, under the same four keys both ways.
 */
#include "domain/library/LibraryChange.h"

#include "domain/core/JsonDecode.h"

LibraryChange LibraryChange::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    LibraryChange change;
    change.key = JsonDecode::requiredString(o, u"key");
    change.expectedRevision = JsonDecode::requiredInt64(o, u"expectedRevision");
    change.deleted = JsonDecode::requiredBool(o, u"deleted");
    // The document travels as one JSON string, not as nested JSON, and the key is read for a
    // deletion too.
    change.value = JsonDecode::requiredString(o, u"value");
    return change;
}

QJsonObject LibraryChange::toJson() const
{
    return QJsonObject{{QStringLiteral("key"), key},
                       {QStringLiteral("expectedRevision"), expectedRevision},
                       {QStringLiteral("deleted"), deleted},
                       {QStringLiteral("value"), value}};
}
