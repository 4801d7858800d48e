/*
 * Renews session credentials through a shared RenewalFlight. recover() returns the current
 * credentials if they still serve; otherwise it joins the flight in m_refreshTask or starts one
 * with runRenewal(), and waits for finished(). It then compares the generation noted before the
 * wait with the current one, and the first caller to pass validates, persists and stores the
 * result. The flight is held by shared_ptr, so callers can still read it after replace() or the
 * destructor has let go of it.
 */
#include "api/account/ClientSessionRecovery.h"

#include "api/core/APIError.h"
#include "api/core/TransportError.h"
#include "domain/core/Clock.h"

#include <QPointer>

#include <exception>

#include <qcoro/qcorosignal.h>

namespace detail {
// One renewal request and its outcome, shared by the callers waiting for it.
class RenewalFlight : public QObject
{
    Q_OBJECT
public:
    CancellationSource cancellation;
    // Set before finished() is emitted, so a caller that comes later does not wait for a signal
    // that has already gone.
    bool done = false;
    std::optional<ClientCredentials> credentials;
    std::exception_ptr error;
Q_SIGNALS:
    void finished();
};
} // namespace detail

ClientSessionRecovery::ClientSessionRecovery(Refresh refresh, Persist persist, Clock& clock, QObject* parent)
    : QObject(parent), m_refresh(std::move(refresh)), m_persist(std::move(persist)), m_clock(clock)
{}

ClientSessionRecovery::~ClientSessionRecovery()
{
    if (m_refreshTask)
        m_refreshTask->cancellation.cancel();
}

void ClientSessionRecovery::replace(const std::optional<ClientCredentials>& credentials)
{
    // Changed before the cancel, so that a caller resumed by it already sees that its session is
    // over.
    m_generation = QUuid::createUuid();
    if (m_refreshTask) {
        m_refreshTask->cancellation.cancel();
        m_refreshTask.reset();
    }
    m_credentials = credentials;
}

// Static, with its arguments by value: it touches no member, so it can run on after the recovery
// object is destroyed. An error is stored in the flight because nobody awaits this task.
QCoro::Task<> ClientSessionRecovery::runRenewal(std::shared_ptr<detail::RenewalFlight> renewal, Refresh refresh,
                                                QString refreshToken)
{
    try {
        renewal->credentials = co_await refresh(std::move(refreshToken), renewal->cancellation.token());
    } catch (...) {
        renewal->error = std::current_exception();
    }
    renewal->done = true;
    Q_EMIT renewal->finished();
}

QCoro::Task<ClientCredentials> ClientSessionRecovery::recover(std::optional<QString> rejectedToken)
{
    if (!m_credentials)
        throw APIError::server(401, QStringLiteral("登录已失效，请重新微信登录。"));
    const ClientCredentials current = *m_credentials;
    const QDateTime now = m_clock.wallNow();
    // The rejected token has already been replaced by a valid one.
    if ((!rejectedToken || current.accessToken != *rejectedToken) && current.accessTokenExpiresAt > now)
        co_return current;
    if (!(current.refreshTokenExpiresAt > now) || current.refreshToken.isEmpty() || !m_refresh)
        throw APIError::server(401, QStringLiteral("登录已过期，请重新微信登录。"));

    const QUuid expected = m_generation;
    std::shared_ptr<detail::RenewalFlight> renewal = m_refreshTask;
    if (!renewal) {
        renewal = std::make_shared<detail::RenewalFlight>();
        // Stored before the start, as the coroutine runs at once and may even finish before
        // runRenewal() returns.
        m_refreshTask = renewal;
        runRenewal(renewal, m_refresh, current.refreshToken);
    }
    const QPointer<ClientSessionRecovery> self(this);
    if (!renewal->done)
        co_await qCoro(renewal.get(), &detail::RenewalFlight::finished);
    if (!self)
        throw TransportError(TransportError::Kind::cancelled);
    // Clears the slot only while it still holds this flight; a newer one may have taken it.
    const auto forget = [&] {
        if (m_refreshTask == renewal)
            m_refreshTask.reset();
    };
    if (renewal->error) {
        if (m_generation == expected)
            forget();
        std::rethrow_exception(renewal->error);
    }
    // The session was replaced or cleared while the renewal ran: its result belongs to no one.
    if (m_generation != expected)
        throw TransportError(TransportError::Kind::cancelled);
    // Say the token was A and the renewal brought B: the first caller stores B, so the next one
    // finds B instead of A and returns early.
    const ClientCredentials renewed = *renewal->credentials;
    // Another caller of the same renewal has already validated and kept it.
    if (!m_credentials || m_credentials->accessToken != current.accessToken) {
        forget();
        co_return renewed;
    }
    const QDateTime later = m_clock.wallNow();
    if (renewed.user.userId != current.user.userId || renewed.accessToken.isEmpty() || renewed.refreshToken.isEmpty() ||
        !(renewed.accessTokenExpiresAt > later) || !(renewed.refreshTokenExpiresAt > later)) {
        forget();
        throw APIError::invalidData(QStringLiteral("登录续期返回的身份或有效期不正确，请重新登录。"));
    }
    if (m_persist) {
        try {
            // Persisted before it is kept: if storing throws, m_credentials still holds the old
            // credentials.
            m_persist(renewed);
        } catch (...) {
            forget();
            throw;
        }
    }
    m_credentials = renewed;
    forget();
    co_return renewed;
}

#include "ClientSessionRecovery.moc"
