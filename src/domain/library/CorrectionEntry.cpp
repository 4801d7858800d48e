/*
 * Converts a correction rule to a JSON object and back. Both directions have to use the same three
 * keys, or a rule that was written could not be read again.
 */
#include "domain/library/CorrectionEntry.h"

#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"

QJsonObject CorrectionEntry::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), JsonEncode::uuid(id)},
        {QStringLiteral("heard"), heard},
        {QStringLiteral("replacement"), replacement},
    };
}

CorrectionEntry CorrectionEntry::fromJson(const QJsonValue& json)
{
    const QJsonObject object = JsonDecode::object(json);
    return CorrectionEntry{
        .id = JsonDecode::requiredUuid(object, u"id"),
        .heard = JsonDecode::requiredString(object, u"heard"),
        .replacement = JsonDecode::requiredString(object, u"replacement"),
    };
}
