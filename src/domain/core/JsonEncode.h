#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// Writers matching what JsonDecode reads back.
namespace JsonEncode {

// UTC, whole seconds (the fraction is dropped), letter Z: "2024-05-01T08:30:00Z".
QString date(const QDateTime& value);
// The standard upper-case 36-character form.
QString uuid(const QUuid& value);
// Qt's JSON text with each U+FEFF written as its escape: Qt's reader drops one that begins a string (a key or a
// value), so "\ufeffx" saved as it is would read back as "x". Qt's writer puts one nowhere but inside a string,
// where the escape means the same.
QByteArray withByteOrderMarksEscaped(QByteArray json);

// `value` under `key` when present; an absent value is no key at all, never null.
template<typename T>
void insertIfPresent(QJsonObject& object, const QString& key, const std::optional<T>& value)
{
    if (value)
        object.insert(key, QJsonValue(*value));
}

// Each element through `encodeElement` (a function returning something a QJsonValue is made from).
template<typename T, typename EncodeElement>
QJsonArray list(const QList<T>& items, EncodeElement encodeElement)
{
    QJsonArray result;
    for (const T& item : items)
        result.append(QJsonValue(encodeElement(item)));
    return result;
}

// Records that have `toJson() const`.
template<typename T>
QJsonArray listOf(const QList<T>& items)
{
    return list(items, [](const T& item) { return item.toJson(); });
}

} // namespace JsonEncode
