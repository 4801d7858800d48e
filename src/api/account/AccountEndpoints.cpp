/*
 * Turns account operations into HTTP requests: a method builds one with the transport's
 * baseRequest(), sends it, and decodes the JSON answer where it has a result to return. me() and
 * reportActivity() go through sendAuthorizedRequest(); WeChat sign-in, refresh and sign-out use
 * plain send(). cancelWeChatLogin() and logout() swallow what the send throws, the others let it
 * reach the caller. Arguments are taken by value so that they live in the coroutine frame across a
 * co_await, and the transport must outlive this object.
 */
#include "api/account/AccountEndpoints.h"

#include "api/core/APITransport.h"
#include "api/core/TransportError.h"
#include "domain/core/BuildSettings.h"
#include "domain/core/JsonDecode.h"
#include "platform/storage/DeviceIdentity.h"

#include <QUuid>

using namespace std::chrono_literals;

namespace {
using Request = APITransport::Request;
using Reply = APITransport::Reply;
using Session = APITransport::Session;
} // namespace

QCoro::Task<WeChatLoginStart> AccountEndpoints::startWeChatLogin(CancellationToken cancellation)
{
    Request request = m_transport.baseRequest(QStringLiteral("api/client/auth/wechat/login-sessions"), "POST", false);
    request.setJsonBody(deviceObject());
    // Checked on both sides of the send: before it, so that a cancelled call sends nothing, and
    // after it, so that a late answer is not returned as a started sign-in.
    APITransport::checkCancelled(cancellation);
    const Reply reply = co_await m_transport.send(request, Session::shared, cancellation);
    APITransport::checkCancelled(cancellation);
    co_return WeChatLoginStart::fromJson(APITransport::parseJson(APITransport::successBody(reply)),
                                         JsonDecode::internetDate);
}

QCoro::Task<WeChatLoginStatus> AccountEndpoints::pollWeChatLogin(QString id, CancellationToken cancellation)
{
    // The id comes from the service: escaped as one segment it cannot reach another path.
    const std::optional<QString> segment = APITransport::pathSegment(id);
    // Fails before a request is built; the path would otherwise end at login-sessions/ and name no
    // session.
    if (!segment)
        throw TransportError(TransportError::Kind::invalidUrl, QStringLiteral("empty sign-in session id"));
    // A fresh value each time, so that no cache between us and the service answers a poll.
    const QString poll = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // For the id abc the path ends in login-sessions/abc?poll= followed by 36 uppercase
    // characters, hyphens included.
    Request request =
        m_transport.baseRequest(u"api/client/auth/wechat/login-sessions/" + *segment + u"?poll=" + poll, "GET", false);
    request.timeout = 12s;
    request.network.setRawHeader("Cache-Control", "no-cache");
    request.network.setRawHeader("Pragma", "no-cache");
    const Reply reply = co_await m_transport.send(request, Session::direct, cancellation);
    co_return WeChatLoginStatus::fromJson(APITransport::parseJson(APITransport::successBody(reply)),
                                          JsonDecode::internetDate);
}

QCoro::Task<> AccountEndpoints::cancelWeChatLogin(QString id, CancellationToken cancellation)
{
    const std::optional<QString> segment = APITransport::pathSegment(id);
    // Unlike in pollWeChatLogin(), an unusable id is no error here: there is nothing to cancel.
    if (!segment)
        co_return;
    Request request = m_transport.baseRequest(u"api/client/auth/wechat/login-sessions/" + *segment, "DELETE", false);
    try {
        // The reply is dropped unread, so a refusal by status is ignored just like a thrown error.
        co_await m_transport.send(request, Session::shared, cancellation);
    } catch (...) {
        // Best effort: the session expires on the service anyway.
    }
}

QCoro::Task<ClientUser> AccountEndpoints::me(CancellationToken cancellation)
{
    const Request request = m_transport.baseRequest(QStringLiteral("api/client/auth/me"), "GET", true);
    const Reply reply = co_await m_transport.sendAuthorizedRequest(request, true, Session::shared, cancellation);
    co_return ClientUser::fromJson(APITransport::parseJson(APITransport::successBody(reply)));
}

QCoro::Task<ClientCredentials> AccountEndpoints::refresh(QString refreshToken, CancellationToken cancellation)
{
    // The refresh token in the body is the credential here, so the request goes by plain send().
    Request request = m_transport.baseRequest(QStringLiteral("api/client/auth/refresh"), "POST", false);
    QJsonObject body = deviceObject();
    body.insert(QStringLiteral("refreshToken"), refreshToken);
    request.setJsonBody(body);
    APITransport::checkCancelled(cancellation);
    const Reply reply = co_await m_transport.send(request, Session::shared, cancellation);
    // Credentials that arrive after a cancellation are dropped: their session may have been
    // replaced meanwhile.
    APITransport::checkCancelled(cancellation);
    co_return ClientCredentials::fromJson(APITransport::parseJson(APITransport::successBody(reply)),
                                          JsonDecode::internetDate);
}

QCoro::Task<> AccountEndpoints::reportActivity(CancellationToken cancellation)
{
    Request request = m_transport.baseRequest(QStringLiteral("api/client/activity"), "POST", true);
    request.timeout = 12s;
    request.setJsonBody(deviceObject());
    const Reply reply = co_await m_transport.sendAuthorizedRequest(request, true, Session::direct, cancellation);
    // The body is not needed; the call is here for its check of the reply, without which a refused
    // report would look like a success.
    APITransport::successBody(reply);
}

QCoro::Task<> AccountEndpoints::submitFeedback(QString displayName, QString content, CancellationToken cancellation)
{
    // guestId carries the same value as deviceId in deviceObject(), but under another key, so that
    // object does not fit here.
    const QJsonObject body{{QStringLiteral("guestId"), DeviceIdentity::shared().value()},
                           {QStringLiteral("displayName"), displayName},
                           {QStringLiteral("content"), content},
                           {QStringLiteral("platform"), QString::fromLatin1(APITransport::platform)},
                           {QStringLiteral("clientVersion"), QString::fromUtf8(BuildSettings::clientVersion)}};
    co_await m_transport.sendIgnoringBody(QStringLiteral("api/client/feedback"), "POST", body, false, cancellation);
}

QCoro::Task<> AccountEndpoints::logout(std::optional<QString> token, CancellationToken cancellation)
{
    if (!token || token->isEmpty())
        co_return;
    Request request = m_transport.baseRequest(QStringLiteral("api/client/auth/logout"), "POST", false);
    // Built from the argument, not from the transport's current token, so a caller can sign out a
    // session it has already dropped.
    request.network.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    try {
        co_await m_transport.send(request, Session::direct, cancellation);
    } catch (...) {
        // The session ends locally whatever the service says.
    }
}

// The device part of the JSON body, shared by startWeChatLogin(), refresh() and reportActivity();
// refresh() adds its token to the copy it gets.
QJsonObject AccountEndpoints::deviceObject() const
{
    return QJsonObject{{QStringLiteral("deviceId"), DeviceIdentity::shared().value()},
                       {QStringLiteral("platform"), QString::fromLatin1(APITransport::platform)},
                       {QStringLiteral("clientVersion"), QString::fromUtf8(BuildSettings::clientVersion)}};
}
