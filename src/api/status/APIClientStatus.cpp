/*
 * Fetches the service's public configuration, runs its speech recognition test and prepares the
 * handshake request for the recognition socket. Both coroutines take the same path: build a
 * request, await the reply, check cancellation, then the status, and only then parse the JSON.
 * Failures leave as exceptions, so a returned value comes from a 2xx reply. The socket request is
 * built and returned without being sent.
 */
#include "api/core/APIClient.h"

#include "api/core/APIError.h"
#include "api/recognition/RealtimeSpeechUrl.h"
#include "api/core/TransportError.h"
#include "domain/core/DecodingError.h"
#include "domain/core/JsonDecode.h"

#include <QJsonDocument>
#include <QJsonParseError>

using namespace std::chrono_literals;

namespace {

void checkCancelled(const CancellationToken& cancellation)
{
    if (cancellation.isCancelled())
        throw TransportError(TransportError::Kind::cancelled);
}

// The reply of the service's connection test.
struct ASRConnectionTestResponse
{
    bool succeeded = false;

    static ASRConnectionTestResponse fromJson(const QJsonValue& json)
    {
        return {JsonDecode::requiredBool(JsonDecode::object(json), u"succeeded")};
    }
};

} // namespace

QCoro::Task<PublicConfig> APIClient::publicConfig(CancellationToken cancellation)
{
    Request request = baseRequest(QStringLiteral("api/client/config"), "GET", false);
    request.setTimeout(12s);
    // Our managers keep no cache, so the request already goes to the origin.
    request.network.setRawHeader("Cache-Control", "no-cache");
    const Reply reply = co_await send(request, Session::direct, cancellation);
    // The token may be cancelled while the reply is on its way. Checking it before the status
    // makes the call end as a cancellation, not as a server error.
    checkCancelled(cancellation);
    if (!reply.status)
        throw APIError::invalidResponse();
    if (*reply.status < 200 || *reply.status > 299)
        throw APIError::server(*reply.status, apiMessage(reply.body));
    co_return PublicConfig::fromJson(APIClient::parseJson(reply.body));
}

QCoro::Task<bool> APIClient::testASRConnection(CancellationToken cancellation)
{
    Request request = baseRequest(QStringLiteral("api/client/asr/test"), "POST", true);
    request.body.clear();
    request.setTimeout(12s);
    const Reply reply = co_await sendAuthorizedRequest(request, true, Session::direct, cancellation);
    checkCancelled(cancellation);
    if (!reply.status)
        throw APIError::invalidResponse();
    // A refused call and a failed test end differently: status 503 throws, while 200 with
    // succeeded set to false makes the coroutine return false.
    if (*reply.status < 200 || *reply.status > 299)
        throw APIError::server(*reply.status, asrMessage(*reply.status, reply.body));
    co_return ASRConnectionTestResponse::fromJson(APIClient::parseJson(reply.body)).succeeded;
}

QNetworkRequest APIClient::realtimeSpeechSocket(bool enableSemanticSmoothing) const
{
    QNetworkRequest request = baseRequest(QStringLiteral("api/client/asr/stream"), "GET", true).network;
    // Replaces the address built above but keeps the headers, which are the reason for going
    // through baseRequest().
    request.setUrl(realtimeSpeechUrl(m_configuration.baseURL, enableSemanticSmoothing));
    request.setTransferTimeout(8000);
    return request;
}
