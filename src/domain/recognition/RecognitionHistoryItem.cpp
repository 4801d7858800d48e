/*
 * Writes a history entry as a JSON object and reads it back, with all four fields required on
 * reading.
 */
#include "domain/recognition/RecognitionHistoryItem.h"

#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"

QJsonObject RecognitionHistoryItem::toJson() const
{
    // The mode is stored as its raw value, which inputModeFromRawValue has to map back, so
    // changing a raw value affects entries already written.
    return QJsonObject{
        {QStringLiteral("id"), JsonEncode::uuid(id)},
        {QStringLiteral("createdAt"), JsonEncode::date(createdAt)},
        {QStringLiteral("text"), text},
        {QStringLiteral("mode"), rawValue(mode)},
    };
}

RecognitionHistoryItem RecognitionHistoryItem::fromJson(const QJsonValue& json)
{
    const QJsonObject object = JsonDecode::object(json);
    // The initialisers run in the order written, so the first bad field is the one reported.
    return RecognitionHistoryItem{
        .id = JsonDecode::requiredUuid(object, u"id"),
        .createdAt = JsonDecode::requiredDate(object, u"createdAt"),
        .text = JsonDecode::requiredString(object, u"text"),
        .mode = JsonDecode::required(
            object, u"mode", [](const QJsonValue& v) { return JsonDecode::enumeration(v, inputModeFromRawValue); }),
    };
}
