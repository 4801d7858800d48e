#include "domain/core/JsonDecode.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include <cmath>

namespace {

QString typeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

[[noreturn]] void throwTypeMismatch(QStringView expected, const QJsonValue& value)
{
    throw DecodingError(u"expected " + expected + u", got " + typeName(value));
}

// The two date forms read: the one the application's own files were always written in, and the internet date-time
// the service writes. Qt's ISO parser accepts far more than either.
enum class DateForm {
    // No fractional seconds; the zone is Z, ±hh:mm or ±hhmm.
    stored,
    // Optional fractional seconds, kept to the millisecond (the precision of QDateTime); the zone is Z or ±hh:mm.
    internet,
};

std::optional<QDateTime> parseDate(const QString& text, DateForm form)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]+))?"
                       "(?:Z|([+-])([0-9]{2})(:?)([0-9]{2}))\\z"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const bool hasFraction = match.hasCaptured(7);
    const bool hasOffset = match.hasCaptured(8);
    if (form == DateForm::stored ? hasFraction : (hasOffset && match.capturedView(10).isEmpty()))
        return std::nullopt;
    const int milliseconds = hasFraction ? match.capturedView(7).left(3).toString().leftJustified(3, u'0').toInt() : 0;
    const QDate day(match.capturedView(1).toInt(), match.capturedView(2).toInt(), match.capturedView(3).toInt());
    const QTime time(match.capturedView(4).toInt(), match.capturedView(5).toInt(), match.capturedView(6).toInt(),
                     milliseconds);
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    if (hasOffset) {
        const int hours = match.capturedView(9).toInt();
        const int minutes = match.capturedView(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 60 + minutes) * 60;
        if (match.capturedView(8) == u"-")
            offsetSeconds = -offsetSeconds;
    }
    return QDateTime(day, time, Qt::UTC).addSecs(-offsetSeconds);
}

// The writer has no form for a year outside 1 to 9999 (Qt writes ""), so a date that its offset takes there would be
// stored as a text that no longer reads.
bool isWritable(const QDateTime& date)
{
    return date.date().year() >= 1 && date.date().year() <= 9999;
}

} // namespace

namespace JsonDecode {

QString string(const QJsonValue& value)
{
    if (!value.isString())
        throwTypeMismatch(u"a string", value);
    return value.toString();
}

bool boolean(const QJsonValue& value)
{
    if (!value.isBool())
        throwTypeMismatch(u"a boolean", value);
    return value.toBool();
}

qint64 integer(const QJsonValue& value, qint64 minimum, qint64 maximum)
{
    if (!value.isDouble())
        throwTypeMismatch(u"an integer", value);
    // toInteger() is exact for integers stored as such and for doubles with an integral value in
    // 64-bit range; two different fallbacks tell "no such integer" apart from a genuine 0.
    const qint64 result = value.toInteger(0);
    if (result == 0 && value.toInteger(1) != 0) {
        const double asDouble = value.toDouble();
        if (std::isfinite(asDouble) && std::trunc(asDouble) == asDouble)
            throw DecodingError(u"integer " + QString::number(asDouble, 'g', 17) + u" out of range");
        throw DecodingError(u"expected an integer, got " + QString::number(asDouble, 'g', 17));
    }
    if (result < minimum || result > maximum)
        throw DecodingError(u"integer " + QString::number(result) + u" out of range [" + QString::number(minimum) +
                            u", " + QString::number(maximum) + u']');
    return result;
}

double number(const QJsonValue& value)
{
    if (!value.isDouble())
        throwTypeMismatch(u"a number", value);
    return value.toDouble();
}

QUuid uuid(const QJsonValue& value)
{
    const QString text = string(value);
    // QUuid::fromString also takes braces and other forms that the stored files never hold.
    static const QRegularExpression form(
        QStringLiteral("\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    if (!form.match(text).hasMatch())
        throw DecodingError(u"invalid UUID \"" + text + u'"');
    return QUuid::fromString(text);
}

QDateTime date(const QJsonValue& value)
{
    const QString text = string(value);
    const std::optional<QDateTime> parsed = parseDate(text, DateForm::stored);
    if (!parsed)
        throw DecodingError(u"invalid date \"" + text + u'"');
    if (!isWritable(*parsed))
        throw DecodingError(u"date \"" + text + u"\" is outside the years 1 to 9999 in UTC");
    return *parsed;
}

QDateTime internetDate(const QJsonValue& value)
{
    const std::optional<QDateTime> parsed = parseDate(string(value), DateForm::internet);
    if (!parsed || !isWritable(*parsed))
        throw DecodingError(QStringLiteral("Invalid ISO-8601 date"));
    return *parsed;
}

bool isInternetDate(const QString& text)
{
    return parseDate(text, DateForm::internet).has_value();
}

QJsonObject object(const QJsonValue& value)
{
    if (!value.isObject())
        throwTypeMismatch(u"an object", value);
    return value.toObject();
}

QJsonArray array(const QJsonValue& value)
{
    if (!value.isArray())
        throwTypeMismatch(u"an array", value);
    return value.toArray();
}

} // namespace JsonDecode
