/*
 * Asks which client versions the service accepts, reads the macOS update feed and looks up the
 * current release. The three coroutines send on the direct session, pass the reply through
 * successBody() and parse what it returns. The feed differs in that its address comes from the
 * caller, so it is checked against the trusted hosts before anything is sent and again at
 * redirects.
 */
#include "api/update/UpdateEndpoints.h"

#include "api/core/APIError.h"
#include "api/core/APITransport.h"
#include "domain/core/BuildSettings.h"
#include "domain/desktop/DesktopWording.h"

#include <QNetworkRequest>

using namespace std::chrono_literals;

namespace {
using Request = APITransport::Request;
using Reply = APITransport::Reply;
using Session = APITransport::Session;
} // namespace

QCoro::Task<ClientVersionPolicy> UpdateEndpoints::versionPolicy(CancellationToken cancellation)
{
    Request request =
        m_transport.baseRequest(u"api/client/version-policy?platform=" + QLatin1String(APITransport::platform) +
                                    u"&clientVersion=" + QString::fromUtf8(BuildSettings::clientVersion),
                                "GET", false);
    request.timeout = 5s;
    const Reply reply = co_await m_transport.send(request, Session::direct, cancellation);
    co_return ClientVersionPolicy::fromJson(APITransport::parseJson(APITransport::successBody(reply)));
}

QCoro::Task<MacUpdateFeed> UpdateEndpoints::macUpdateFeed(QUrl url, CancellationToken cancellation)
{
    // Thrown inside a coroutine, this reaches the caller when the task is awaited, not at the call
    // itself.
    if (!isTrustedUpdateFeed(url))
        throw APIError::invalidData(DesktopWording::shown(QStringLiteral("macOS 更新源地址不受信任。")));
    // Built by hand because the address is already complete and may name a host other than the
    // base one; method, timeout and headers therefore have to be set here.
    Request request;
    request.network = QNetworkRequest(url);
    request.method = "GET";
    request.timeout = 12s;
    request.network.setRawHeader("Accept", "application/json");
    request.network.setRawHeader("Cache-Control", "no-cache");
    // Qt would follow an https redirect to any host.
    request.followRedirects({[this](const QUrl& target) { return isTrustedUpdateFeed(target); }});
    // The redirect rule captured this object, so it must stay alive until the reply is in.
    const Reply reply = co_await m_transport.send(request, Session::direct, cancellation);
    co_return MacUpdateFeed::fromJson(APITransport::parseJson(APITransport::successBody(reply)));
}

QCoro::Task<MacPublishedRelease> UpdateEndpoints::currentMacRelease(CancellationToken cancellation)
{
    const Request request = m_transport.baseRequest(
        u"api/releases/current?platform=" + QLatin1String(APITransport::platform), "GET", false);
    const Reply reply = co_await m_transport.send(request, Session::direct, cancellation);
    co_return MacPublishedRelease::fromJson(APITransport::parseJson(APITransport::successBody(reply)));
}

bool UpdateEndpoints::isTrustedUpdateFeed(const QUrl& url) const
{
    return MacUpdateRules::isTrustedLink(url, trustedUpdateHosts());
}

MacUpdateRules::TrustedHosts UpdateEndpoints::trustedUpdateHosts() const
{
    const APITransport::Configuration& configuration = m_transport.configuration();
    // The host of the base address is trusted along with the configured one. host() leaves out
    // scheme, port and path, so those play no part in this list.
    return {configuration.baseURL.host(), configuration.trustedUpdateHost};
}
