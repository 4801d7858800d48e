/*
 * Edits a copy of the base URL, so its host and port carry over while its query and fragment do
 * not.
 */
#include "api/recognition/RealtimeSpeechUrl.h"

#include <QUrlQuery>

QUrl realtimeSpeechUrl(const QUrl& baseUrl, bool enableSemanticSmoothing)
{
    QUrl url = baseUrl;
    QString path = url.path();
    // Base paths "/v1" and "/v1/" both give "/v1/api/client/asr/stream".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("api/client/asr/stream"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("lightFormatting"),
                       enableSemanticSmoothing ? QStringLiteral("true") : QStringLiteral("false"));
    url.setQuery(query);
    url.setFragment(QString());
    url.setScheme(QStringLiteral("wss"));
    return url;
}
