/*
 * Converts a glossary word to a JSON object and back. The text is taken as it stands: neither
 * direction trims it or checks for an empty one.
 */
#include "domain/library/GlossaryEntry.h"

#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"

QJsonObject GlossaryEntry::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), JsonEncode::uuid(id)},
        {QStringLiteral("value"), value},
    };
}

GlossaryEntry GlossaryEntry::fromJson(const QJsonValue& json)
{
    const QJsonObject object = JsonDecode::object(json);
    return GlossaryEntry{
        .id = JsonDecode::requiredUuid(object, u"id"),
        .value = JsonDecode::requiredString(object, u"value"),
    };
}
