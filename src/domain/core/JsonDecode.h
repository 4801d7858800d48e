#pragma once

#include "domain/core/DecodingError.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <limits>
#include <optional>
#include <type_traits>

// Strict readers shared by every record that comes from a file or the service. A value of the
// wrong JSON type is always a DecodingError; only the optional key readers treat a missing key or
// JSON null as "absent".
namespace JsonDecode {

// Value converters.
QString string(const QJsonValue& value);
bool boolean(const QJsonValue& value);
// A JSON number whose value is integral and lies in [minimum, maximum] (1.0 and 1e2 count as integers).
qint64 integer(const QJsonValue& value, qint64 minimum, qint64 maximum);
inline qint64 int64(const QJsonValue& value)
{
    return integer(value, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
}
inline quint16 uint16(const QJsonValue& value)
{
    return static_cast<quint16>(integer(value, 0, std::numeric_limits<quint16>::max()));
}
double number(const QJsonValue& value);
// Only the 36-character form 8-4-4-4-12 of hexadecimal digits, either case; no braces.
QUuid uuid(const QJsonValue& value);
// The application's own files: only yyyy-MM-ddTHH:mm:ss followed by Z, ±hh:mm or ±hhmm, no fractional seconds; the
// result is in UTC, within the years 1 to 9999 that JsonEncode::date() can write.
QDateTime date(const QJsonValue& value);
// The service's dates: internet date-time, yyyy-MM-ddTHH:mm:ss with or without fractional seconds (kept to the
// millisecond), then Z or ±hh:mm; the result is in UTC, within the years 1 to 9999. Anything else is "Invalid
// ISO-8601 date".
QDateTime internetDate(const QJsonValue& value);
// Whether the text has the form internetDate() reads, whatever year it comes to: for a date that is kept as text.
bool isInternetDate(const QString& text);
QJsonObject object(const QJsonValue& value);
QJsonArray array(const QJsonValue& value);

// A string that must be one of an enumeration's raw values; `fromRawValue` returns std::nullopt for others.
template<typename FromRawValue>
auto enumeration(const QJsonValue& value, FromRawValue fromRawValue)
{
    const QString text = string(value);
    const auto decoded = fromRawValue(text);
    if (!decoded)
        throw DecodingError(u"unknown value \"" + text + u'"');
    return *decoded;
}

// Each element of a JSON array through `decodeElement` (a function of const QJsonValue&).
template<typename DecodeElement>
auto list(const QJsonValue& value, DecodeElement decodeElement)
{
    using Element = std::decay_t<std::invoke_result_t<DecodeElement, const QJsonValue&>>;
    const QJsonArray elements = array(value);
    QList<Element> result;
    result.reserve(elements.size());
    for (qsizetype i = 0; i < elements.size(); ++i) {
        try {
            result.append(decodeElement(elements.at(i)));
        } catch (const DecodingError& error) {
            throw error.inContext(QString(u'[' + QString::number(i) + u']'));
        }
    }
    return result;
}

// A JSON array of records that have `static T fromJson(const QJsonValue&)`.
template<typename T>
QList<T> listOf(const QJsonValue& value)
{
    return list(value, [](const QJsonValue& element) { return T::fromJson(element); });
}

// A key that must be present (JSON null is a value of the wrong type, not an absent one).
template<typename Convert>
auto required(const QJsonObject& record, QStringView key, Convert convert)
{
    const QJsonValue value = record.value(key);
    if (value.isUndefined())
        throw DecodingError(QStringLiteral("missing key")).inContext(key);
    try {
        return convert(value);
    } catch (const DecodingError& error) {
        throw error.inContext(key);
    }
}

// A key that may be missing or JSON null (both give std::nullopt); any other value must convert.
template<typename Convert>
auto optional(const QJsonObject& record, QStringView key, Convert convert)
    -> std::optional<std::decay_t<std::invoke_result_t<Convert, const QJsonValue&>>>
{
    const QJsonValue value = record.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    try {
        return convert(value);
    } catch (const DecodingError& error) {
        throw error.inContext(key);
    }
}

// Named key readers.
inline QString requiredString(const QJsonObject& o, QStringView key)
{
    return required(o, key, string);
}
inline std::optional<QString> optionalString(const QJsonObject& o, QStringView key)
{
    return optional(o, key, string);
}
inline bool requiredBool(const QJsonObject& o, QStringView key)
{
    return required(o, key, boolean);
}
inline std::optional<bool> optionalBool(const QJsonObject& o, QStringView key)
{
    return optional(o, key, boolean);
}
inline qint64 requiredInteger(const QJsonObject& o, QStringView key, qint64 minimum, qint64 maximum)
{
    return required(o, key, [=](const QJsonValue& v) { return integer(v, minimum, maximum); });
}
inline std::optional<qint64> optionalInteger(const QJsonObject& o, QStringView key, qint64 minimum, qint64 maximum)
{
    return optional(o, key, [=](const QJsonValue& v) { return integer(v, minimum, maximum); });
}
inline qint64 requiredInt64(const QJsonObject& o, QStringView key)
{
    return required(o, key, int64);
}
inline std::optional<qint64> optionalInt64(const QJsonObject& o, QStringView key)
{
    return optional(o, key, int64);
}
inline quint16 requiredUInt16(const QJsonObject& o, QStringView key)
{
    return required(o, key, uint16);
}
inline std::optional<quint16> optionalUInt16(const QJsonObject& o, QStringView key)
{
    return optional(o, key, uint16);
}
inline double requiredDouble(const QJsonObject& o, QStringView key)
{
    return required(o, key, number);
}
inline std::optional<double> optionalDouble(const QJsonObject& o, QStringView key)
{
    return optional(o, key, number);
}
inline QUuid requiredUuid(const QJsonObject& o, QStringView key)
{
    return required(o, key, uuid);
}
inline std::optional<QUuid> optionalUuid(const QJsonObject& o, QStringView key)
{
    return optional(o, key, uuid);
}
inline QDateTime requiredDate(const QJsonObject& o, QStringView key)
{
    return required(o, key, date);
}
inline std::optional<QDateTime> optionalDate(const QJsonObject& o, QStringView key)
{
    return optional(o, key, date);
}
inline QJsonObject requiredObject(const QJsonObject& o, QStringView key)
{
    return required(o, key, object);
}
inline std::optional<QJsonObject> optionalObject(const QJsonObject& o, QStringView key)
{
    return optional(o, key, object);
}
inline QJsonArray requiredArray(const QJsonObject& o, QStringView key)
{
    return required(o, key, array);
}
inline std::optional<QJsonArray> optionalArray(const QJsonObject& o, QStringView key)
{
    return optional(o, key, array);
}

} // namespace JsonDecode
