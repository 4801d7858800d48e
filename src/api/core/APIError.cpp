/*
 * Creates errors through named factories, with status 0 where no HTTP status applies, and turns
 * each into its text.
 */
#include "api/core/APIError.h"

APIError::APIError(Kind kind, int status, QString message)
    : m_kind(kind), m_status(status), m_message(std::move(message))
{}

APIError APIError::server(int status, QString message)
{
    return APIError(Kind::server, status, std::move(message));
}

APIError APIError::invalidData(QString text)
{
    return APIError(Kind::invalidData, 0, std::move(text));
}

APIError APIError::invalidResponse()
{
    return APIError(Kind::invalidResponse, 0, {});
}

QString APIError::description() const
{
    switch (m_kind) {
    case Kind::server:
        // The server's own message wins; without one, status 503 gives "请求失败（HTTP 503）。".
        if (!m_message.isEmpty())
            return m_message;
        return u"请求失败（HTTP " + QString::number(m_status) + u"）。";
    case Kind::invalidData:
        return m_message;
    case Kind::invalidResponse:
        // This kind carries no message, so it takes the fixed text below.
        break;
    }
    return QStringLiteral("服务返回了无效响应。");
}
