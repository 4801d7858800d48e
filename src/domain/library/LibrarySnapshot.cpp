#include "domain/library/LibrarySnapshot.h"

#include "domain/core/JsonDecode.h"

#include <limits>

LibrarySnapshot LibrarySnapshot::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    LibrarySnapshot snapshot;
    snapshot.schema =
        JsonDecode::requiredInteger(o, u"schema", std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    snapshot.userId = JsonDecode::requiredString(o, u"userId");
    snapshot.entries = JsonDecode::required(o, u"entries", JsonDecode::listOf<LibraryRemoteEntry>);
    return snapshot;
}
