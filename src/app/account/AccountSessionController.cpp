#include "app/account/AccountSessionController.h"

#include "api/account/ClientSessionRecovery.h"
#include "api/core/APIClient.h"
#include "api/core/APIError.h"
#include "app/account/ClientSessionMonitor.h"
#include "domain/account/KeychainError.h"
#include "domain/account/ClientCredentials.h"
#include "domain/core/Clock.h"
#include "domain/core/DecodingError.h"
#include "domain/core/JsonDecode.h"

#include <QJsonDocument>
#include <QPointer>

#include <exception>

namespace {
const QString refusedAtStartup = QStringLiteral("当前设备登录已失效，请重新登录。");
const QString refusedInUse = QStringLiteral("当前设备登录已失效，可能因其他设备登录或后台撤销，请重新登录。");
} // namespace

AccountSessionController::AccountSessionController(APIClient& api, ClientSessionRecovery& recovery,
                                                   CredentialHelper credentialHelper,
                                                   std::function<QCoro::Task<>()> refreshOnlineStatus, Clock& clock,
                                                   QObject* parent)
    : QObject(parent), m_api(api), m_recovery(recovery), m_credentialHelper(std::move(credentialHelper)),
      m_refreshOnlineStatus(std::move(refreshOnlineStatus)), m_clock(clock)
{
    connect(&m_api, &APIClient::authorizationInvalidated, this, &AccountSessionController::authorizationInvalidated);
}

AccountSessionController::~AccountSessionController()
{
    for (std::optional<AsyncTask>* task : {&m_loginTask, &m_renewalTask}) {
        if (*task)
            (*task)->cancel();
    }
}

void AccountSessionController::setAccount(const std::optional<ClientUser>& account)
{
    const std::optional<ClientUser> previous = m_account.get();
    m_account.set(account);
    reactToAccountChange(previous);
}

void AccountSessionController::reactToAccountChange(const std::optional<ClientUser>& previous)
{
    const std::optional<ClientUser>& current = account();
    if (previous.has_value() == current.has_value() && (!previous || previous->userId == current->userId))
        return;
    // A recording never continues across an account change.
    Q_EMIT activeRecordingMustStop();
    Q_EMIT libraryOwnerChanged(current ? std::optional<QString>(current->userId) : std::nullopt);
    if (current)
        sessionMonitor()->start();
    else
        sessionMonitor()->stop();
}

void AccountSessionController::setShowingLoginRequired(bool showing)
{
    m_showingLoginRequired.set(showing);
    if (!showing && !showingLogin())
        Q_EMIT loginRequiredDismissed();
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

    const QDateTime now = m_clock.wallNow();
    if (credentials->accessTokenExpiresAt > now) {
        m_api.accessToken = credentials->accessToken;
        setAccount(credentials->user);
        return;
    }
    // With both tokens expired nothing more happens: the item and the recovery's credentials are kept.
    if (!(credentials->refreshTokenExpiresAt > now))
        return;
    // Signed out until the renewal succeeds.
    const QUuid generation = m_recovery.generation();
    const QString expiredToken = credentials->accessToken;
    QPointer<AccountSessionController> self(this);
    m_renewalTask =
        AsyncTask::startDeferred(this, [self, generation, expiredToken](CancellationToken) -> QCoro::Task<> {
            if (!self)
                co_return;
            try {
                const ClientCredentials renewed = co_await self->m_recovery.recover(expiredToken);
                if (!self)
                    co_return;
                self->m_api.accessToken = renewed.accessToken;
                self->setAccount(renewed.user);
                if (self->m_refreshOnlineStatus)
                    co_await self->m_refreshOnlineStatus();
            } catch (const APIError& error) {
                // Refused by the service, and still the session it was about: it is over. A changed
                // generation means the user signed in or out meanwhile; any other failure keeps the
                // stored item for the next launch.
                if (self && self->m_recovery.generation() == generation && error.isServer(401))
                    self->endRefusedSession(refusedAtStartup);
            } catch (const std::exception&) {
            }
        });
}

QCoro::Task<> AccountSessionController::restoreAccount()
{
    if (!m_api.accessToken)
        co_return;
    const QUuid generation = m_recovery.generation();
    QPointer<AccountSessionController> self(this);
    std::optional<ClientUser> user;
    try {
        user = co_await m_api.me();
    } catch (const std::exception&) {
        // A 401 here has already gone through the client's recovery and, refused, its invalidation.
        co_return;
    }
    if (self && m_recovery.generation() == generation)
        setAccount(user);
}

void AccountSessionController::clearClientSession()
{
    cancelLogin();
    Q_EMIT activeRecordingMustStop();
    sessionMonitor()->stop();
    if (m_credentialHelper) {
        try {
            m_credentialHelper(QStringLiteral("delete"), QStringLiteral("credentials"), {});
        } catch (const std::exception&) {
            // The session ends in memory regardless.
        }
    }
    m_api.accessToken.reset();
    m_recovery.replace(std::nullopt);
    setAccount(std::nullopt);
}

void AccountSessionController::endRefusedSession(const QString& notice)
{
    clearClientSession();
    setSessionNotice(notice);
    presentLoginRequired();
}

QCoro::Task<std::optional<QString>> AccountSessionController::recoverAuthorization(QString rejectedToken)
{
    const ClientCredentials renewed = co_await m_recovery.recover(std::move(rejectedToken));
    co_return renewed.accessToken;
}

void AccountSessionController::authorizationInvalidated(const QString& rejectedToken)
{
    // A refusal of an older token than the current one, or with nobody signed in, changes nothing.
    if (!m_api.accessToken || *m_api.accessToken != rejectedToken || !account())
        return;
    endRefusedSession(refusedInUse);
}

void AccountSessionController::persist(const ClientCredentials& credentials)
{
    if (!m_credentialHelper)
        throw KeychainError(KeychainError::helperFailedStatus);
    m_credentialHelper(QStringLiteral("save"), QStringLiteral("credentials"),
                       QJsonDocument(credentials.toJson()).toJson(QJsonDocument::Compact));
    m_api.accessToken = credentials.accessToken;
    setAccount(credentials.user);
}

void AccountSessionController::cancelLogin()
{
    if (m_loginTask)
        m_loginTask->cancel();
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
