#include "app/account/AccountSessionController.h"

#include "api/account/ClientSessionRecovery.h"
#include "api/core/APIClient.h"
#include "app/account/ClientSessionMonitor.h"
#include "domain/account/ClientCredentials.h"
#include "domain/core/Clock.h"
#include "domain/core/DecodingError.h"
#include "domain/core/JsonDecode.h"

#include <QPointer>

#include <exception>

AccountSessionController::AccountSessionController(APIClient& api, ClientSessionRecovery& recovery,
                                                   CredentialHelper credentialHelper, Clock& clock, QObject* parent)
    : QObject(parent), m_api(api), m_recovery(recovery), m_credentialHelper(std::move(credentialHelper)), m_clock(clock)
{}

AccountSessionController::~AccountSessionController()
{
    if (m_loginTask)
        m_loginTask->cancel();
}

void AccountSessionController::restoreCredentials()
{
    // No keyring, a refused or broken helper, an item that does not decode: the application runs
    // signed out, silently, and the stored item stays as it is.
    if (!m_credentialHelper)
        return;
    QByteArray stored;
    try {
        stored = m_credentialHelper(QStringLiteral("read"), QStringLiteral("credentials"), {});
    } catch (const std::exception&) {
        return;
    }
    if (stored.isEmpty())
        return;
    std::optional<ClientCredentials> credentials;
    try {
        credentials = ClientCredentials::fromJson(APIClient::parseJson(stored), JsonDecode::date);
    } catch (const DecodingError&) {
        return;
    }
    m_recovery.replace(credentials);

    if (credentials->accessTokenExpiresAt > m_clock.wallNow()) {
        m_api.accessToken = credentials->accessToken;
        setAccount(credentials->user);
    }
    // With only the refresh token still valid the session stays signed out until it is renewed;
    // with both expired nothing more happens (the item and the recovery's credentials are kept).
}

QCoro::Task<> AccountSessionController::restoreAccount()
{
    co_return;
}

void AccountSessionController::presentLoginRequired()
{
    setLoginRequiredPulse(loginRequiredPulse() + 1);
    setShowingLoginRequired(true);
    Q_EMIT activationRequested();
}

ClientSessionMonitor* AccountSessionController::sessionMonitor()
{
    if (!m_sessionMonitor) {
        // Reports the device's activity while signed in; a 401 here goes through the client's
        // recovery and, refused, through its invalidation.
        QPointer<AccountSessionController> self(this);
        m_sessionMonitor = std::make_unique<ClientSessionMonitor>(
            [self](CancellationToken cancellation) -> QCoro::Task<> {
                if (!self || !self->account())
                    co_return;
                co_await self->m_api.reportActivity(std::move(cancellation));
            },
            m_clock);
    }
    return m_sessionMonitor.get();
}

void AccountSessionController::shutdown()
{
    if (m_loginTask)
        m_loginTask->cancel();
    // Asking for the monitor makes it when it never existed, only to stop it: harmless, and the
    // store's own shutdown order expects it.
    sessionMonitor()->stop();
}
