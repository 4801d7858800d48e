/*
 * Asks the service for an AI reply and returns nothing but non-blank text. The token and the body
 * size are checked before anything is sent; the status is judged before the reply is decoded, so
 * an error answer ends in its own message.
 */
#include "api/ai/AIEndpoints.h"

#include "api/core/APIError.h"
#include "api/core/APITransport.h"
#include "domain/ai/DoverevidError.h"
#include "domain/ai/DoverevidResponse.h"

using namespace std::chrono_literals;

QCoro::Task<QString> AIEndpoints::generateDoverevid(DoverevidRequest doverevid, CancellationToken cancellation)
{
    const std::optional<QString>& accessToken = m_transport.accessToken;
    if (!accessToken || accessToken->isEmpty())
        throw DoverevidError::loginRequired();
    APITransport::checkCancelled(cancellation);
    APITransport::Request request = m_transport.baseRequest(QStringLiteral("api/client/ai/doverevid"), "POST", true);
    request.timeout = 45s;
    request.setJsonBody(doverevid.toJson());
    // Measured on the serialized JSON: 5,242,880 bytes still go out, 5,242,881 do not.
    if (request.body.size() > maximumDoverevidBodySize)
        throw DoverevidError::requestTooLarge();

    const APITransport::Reply reply =
        co_await m_transport.sendAuthorizedRequest(request, true, APITransport::Session::direct, cancellation);
    APITransport::checkCancelled(cancellation);
    if (!reply.status)
        throw APIError::invalidResponse();
    const int status = *reply.status;
    if (status == 401)
        throw DoverevidError::loginRequired();
    if (status < 200 || status > 299) {
        // An answer without a message of its own gets a text that names its status, such as HTTP
        // 503.
        QString message = APITransport::apiMessage(reply.body);
        if (message.isEmpty())
            message = u"AI 回复请求失败（HTTP " + QString::number(status) + u"）。";
        throw APIError::server(status, message);
    }
    const DoverevidResponse response = DoverevidResponse::fromJson(APITransport::parseJson(reply.body));
    // A 2xx answer can still fail: without succeeded, without replyText or with only whitespace in
    // it, it falls through to generationFailed().
    if (response.succeeded && response.replyText) {
        const QString text = response.replyText->trimmed();
        if (!text.isEmpty())
            co_return text;
    }
    throw DoverevidError::generationFailed(response.errorMessage.value_or(QString()));
}
