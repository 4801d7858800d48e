#include "domain/library/LibraryChange.h"

QJsonObject LibraryChange::toJson() const
{
    return QJsonObject{{QStringLiteral("key"), key},
                       {QStringLiteral("expectedRevision"), expectedRevision},
                       {QStringLiteral("deleted"), deleted},
                       {QStringLiteral("value"), value}};
}
