#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

// One request as the stand-in service received it.
struct RecordedRequest
{
    QByteArray method;
    // The path as sent, percent-encoding kept, with its leading "/".
    QString path;
    // The query as sent (without "?"), empty when there was none.
    QString query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool webSocketUpgrade = false;

    // Path plus "?" and query when there is one.
    QString target() const { return query.isEmpty() ? path : path + QLatin1Char('?') + query; }
    QUrlQuery queryItems() const { return QUrlQuery(query); }
    bool hasHeader(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
    // The first value of a header, compared without regard to case; empty when absent.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};
