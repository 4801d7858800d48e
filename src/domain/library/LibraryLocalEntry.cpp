/*
 * Converts one local library entry to and from its JSON form; both directions use the same member
 * names, and the nested service entries convert themselves through LibraryRemoteEntry.
 */
#include "domain/library/LibraryLocalEntry.h"

#include "domain/core/JsonDecode.h"

LibraryLocalEntry LibraryLocalEntry::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    LibraryLocalEntry local;
    local.entry = JsonDecode::required(o, u"entry", LibraryRemoteEntry::fromJson);
    local.dirty = JsonDecode::requiredBool(o, u"dirty");
    local.seq = JsonDecode::requiredInt64(o, u"seq");
    local.remote = JsonDecode::optional(o, u"remote", LibraryRemoteEntry::fromJson);
    return local;
}

QJsonObject LibraryLocalEntry::toJson() const
{
    QJsonObject o{
        {QStringLiteral("entry"), entry.toJson()}, {QStringLiteral("dirty"), dirty}, {QStringLiteral("seq"), seq}};
    // Written only when set, so an entry without a conflict reads back without one.
    if (remote)
        o.insert(QStringLiteral("remote"), remote->toJson());
    return o;
}
