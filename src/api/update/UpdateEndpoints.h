#pragma once

#include "domain/core/Cancellation.h"
#include "domain/update/ClientVersionPolicy.h"
#include "domain/update/MacPublishedRelease.h"
#include "domain/update/MacUpdateFeed.h"
#include "domain/update/MacUpdateRules.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

class APITransport;

// Versions and updates: the service's policy for this version, the update feed and the current
// release. None of them carries the token. Main thread.
class UpdateEndpoints
{
public:
    explicit UpdateEndpoints(APITransport& transport) : m_transport(transport) {}
    Q_DISABLE_COPY(UpdateEndpoints)

    QCoro::Task<ClientVersionPolicy> versionPolicy(CancellationToken cancellation = {});
    // Only a feed that passes isTrustedUpdateFeed() is requested; a redirect is followed only to a link that
    // passes it too, at most five in a row, any other 3xx being an APIError.
    QCoro::Task<MacUpdateFeed> macUpdateFeed(QUrl url, CancellationToken cancellation = {});
    QCoro::Task<MacPublishedRelease> currentMacRelease(CancellationToken cancellation = {});

    // The checks the update feed URL must pass before it is requested: https, and the service's own
    // host or the trusted update host.
    bool isTrustedUpdateFeed(const QUrl& url) const;
    // The service's own host and the trusted update host of the transport's configuration: the only
    // places the feed and the package are fetched from.
    MacUpdateRules::TrustedHosts trustedUpdateHosts() const;

private:
    APITransport& m_transport;
};
