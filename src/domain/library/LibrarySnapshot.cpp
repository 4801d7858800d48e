/*
 * Converts a service snapshot to and from JSON, checking only shape and types; the owner,
 * duplicate keys and the entries' own rules are left to LibraryState::merge.
 */
#include "domain/library/LibrarySnapshot.h"

#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"

#include <limits>

LibrarySnapshot LibrarySnapshot::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    LibrarySnapshot snapshot;
    // Any int is accepted at this point; merge goes on to refuse every schema but 1.
    snapshot.schema =
        JsonDecode::requiredInteger(o, u"schema", std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    snapshot.userId = JsonDecode::requiredString(o, u"userId");
    snapshot.entries = JsonDecode::required(o, u"entries", JsonDecode::listOf<LibraryRemoteEntry>);
    return snapshot;
}

QJsonObject LibrarySnapshot::toJson() const
{
    return QJsonObject{{QStringLiteral("schema"), schema},
                       {QStringLiteral("userId"), userId},
                       {QStringLiteral("entries"), JsonEncode::listOf(entries)}};
}
