#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

// `json` with the member at `path` (outermost key first) replaced by `value`, or removed when it is undefined.
inline QJsonObject withJsonPath(QJsonObject json, const QStringList& path, const QJsonValue& value)
{
    if (path.size() == 1) {
        if (value.isUndefined())
            json.remove(path.first());
        else
            json.insert(path.first(), value);
        return json;
    }
    json.insert(path.first(), withJsonPath(json.value(path.first()).toObject(), path.mid(1), value));
    return json;
}
