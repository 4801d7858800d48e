/*
 * Folds recognition events into one transcript: each accepted partial replaces the text, and the
 * first non-empty final freezes it.
 */
#include "api/recognition/RealtimeTranscript.h"

#include "api/core/APIError.h"
#include "domain/core/JsonDecode.h"

#include <QJsonDocument>
#include <QJsonParseError>

void RealtimeTranscript::receive(const QByteArray& event)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(event, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("not JSON: ") + parseError.errorString());
    if (!document.isObject())
        throw DecodingError(QStringLiteral("expected an object"));
    const QJsonObject record = document.object();
    const QString type = JsonDecode::requiredString(record, u"type").toLower();
    const std::optional<QString> text = JsonDecode::optionalString(record, u"text");
    const std::optional<QString> message = JsonDecode::optionalString(record, u"message");

    if (type == u"error")
        throw APIError::invalidData(message.value_or(QStringLiteral("实时识别连接失败。")));
    const bool isFinal = type == u"final";
    // Unknown event types are ignored, not treated as failures, so they leave the transcript as it
    // was.
    if (!isFinal && type != u"partial")
        return;
    // The error check stands above this one, so an "error" event still throws after a final text
    // was accepted.
    if (m_finalText)
        return;
    m_text = text.value_or(QString()).trimmed();
    if (!isFinal)
        return;
    // A blank final leaves m_finalText unset, so finalText() cannot hold an empty string.
    if (m_text.isEmpty())
        throw APIError::invalidData(QStringLiteral("实时识别未返回文字。"));
    m_finalText = m_text;
}
