/*
 * Runs the status calls over a transport that the class holds only by reference, so the transport
 * must outlive this object and its pending coroutines. A status outside 200 to 299 becomes an
 * APIError with a message drawn from the reply, and a 2xx body is parsed into the result. The
 * socket method does no network work: its caller gets a request to open.
 */
#include "api/status/StatusEndpoints.h"

#include "api/core/APIError.h"
#include "api/core/APITransport.h"
#include "api/recognition/RealtimeSpeechUrl.h"
#include "api/recognition/RecognitionEndpoints.h"
#include "domain/core/JsonDecode.h"

using namespace std::chrono_literals;

namespace {

using Request = APITransport::Request;
using Reply = APITransport::Reply;
using Session = APITransport::Session;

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

// The token is taken by value because the coroutine reads it again after the await, when a
// caller's temporary, such as the default argument, would be gone.
QCoro::Task<PublicConfig> StatusEndpoints::publicConfig(CancellationToken cancellation)
{
    Request request = m_transport.baseRequest(QStringLiteral("api/client/config"), "GET", false);
    request.timeout = 12s;
    // Our managers keep no cache, so the request already goes to the origin.
    request.network.setRawHeader("Cache-Control", "no-cache");
    const Reply reply = co_await m_transport.send(request, Session::direct, cancellation);
    APITransport::checkCancelled(cancellation);
    // The status is optional, so this test must come before the dereferences below.
    if (!reply.status)
        throw APIError::invalidResponse();
    if (*reply.status < 200 || *reply.status > 299)
        throw APIError::server(*reply.status, APITransport::apiMessage(reply.body));
    co_return PublicConfig::fromJson(APITransport::parseJson(reply.body));
}

QCoro::Task<bool> StatusEndpoints::testASRConnection(CancellationToken cancellation)
{
    Request request = m_transport.baseRequest(QStringLiteral("api/client/asr/test"), "POST", true);
    request.body.clear();
    request.timeout = 12s;
    const Reply reply = co_await m_transport.sendAuthorizedRequest(request, true, Session::direct, cancellation);
    APITransport::checkCancelled(cancellation);
    if (!reply.status)
        throw APIError::invalidResponse();
    // Both bounds are inclusive: 200 and 299 pass, 199 and 300 throw. The message is chosen from
    // the status as well as the body, unlike in publicConfig().
    if (*reply.status < 200 || *reply.status > 299)
        throw APIError::server(*reply.status, RecognitionEndpoints::asrMessage(*reply.status, reply.body));
    co_return ASRConnectionTestResponse::fromJson(APITransport::parseJson(reply.body)).succeeded;
}

QNetworkRequest StatusEndpoints::realtimeSpeechSocket(bool enableSemanticSmoothing) const
{
    QNetworkRequest request = m_transport.baseRequest(QStringLiteral("api/client/asr/stream"), "GET", true).network;
    // The path passed to baseRequest() does not survive this call; the headers it set do.
    request.setUrl(realtimeSpeechUrl(m_transport.configuration().baseURL, enableSemanticSmoothing));
    // QWebSocket itself ignores both: SpeechWebSocket applies them.
    request.setTransferTimeout(8000);
    request.setSslConfiguration(m_transport.tlsConfiguration());
    return request;
}
