#include "domain/core/JsonEncode.h"

namespace JsonEncode {

QString date(const QDateTime& value)
{
    // Qt::ISODate leaves out the milliseconds and writes UTC as Z.
    return value.toUTC().toString(Qt::ISODate);
}

QString uuid(const QUuid& value)
{
    return value.toString(QUuid::WithoutBraces).toUpper();
}

QByteArray withByteOrderMarksEscaped(QByteArray json)
{
    // UTF-8 synchronises itself: these three bytes are the character wherever they occur.
    return json.replace("\xEF\xBB\xBF", "\\ufeff");
}

} // namespace JsonEncode
