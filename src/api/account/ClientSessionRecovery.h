#pragma once

#include "domain/account/ClientCredentials.h"
#include "domain/core/Cancellation.h"

#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class Clock;
namespace detail {
class RenewalFlight;
}

// Holds the current session's credentials (expired or not) and renews them with the refresh token,
// one renewal at a time however many requests ask for it: concurrent callers join the renewal in
// flight, and only the first to resume validates, persists and keeps the result. Every replace()
// starts a new session identity (generation); a renewal overtaken by one ends in a cancellation
// instead of overwriting the newer session. Main thread.
class ClientSessionRecovery : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ClientSessionRecovery)
public:
    // Buys new credentials with a refresh token; errors pass through.
    using Refresh = std::function<QCoro::Task<ClientCredentials>(QString refreshToken, CancellationToken)>;
    // Stores and applies renewed credentials; throws when they can't be stored.
    using Persist = std::function<void(const ClientCredentials&)>;

    // Either function may be empty: without `refresh` nothing can be renewed, without `persist`
    // renewed credentials are only kept here.
    ClientSessionRecovery(Refresh refresh, Persist persist, Clock& clock, QObject* parent = nullptr);
    ~ClientSessionRecovery() override;

    const std::optional<ClientCredentials>& credentials() const { return m_credentials; }
    // The identity of the current session; every replace() starts a new one.
    QUuid generation() const { return m_generation; }

    // Starts a new session identity with `credentials` (none to clear); a renewal in flight is
    // cancelled.
    void replace(const std::optional<ClientCredentials>& credentials);

    // Credentials whose access token may be used instead of `rejectedToken`: the current ones when
    // the rejected token has already been replaced by a valid one, otherwise renewed ones. Throws
    // APIError (401 when there is nothing to renew with, invalidData when the renewal is
    // unacceptable), the refresh's or the persist step's own error, or a cancellation when the
    // session was replaced meanwhile.
    QCoro::Task<ClientCredentials> recover(std::optional<QString> rejectedToken);

private:
    static QCoro::Task<> runRenewal(std::shared_ptr<detail::RenewalFlight> renewal, Refresh refresh,
                                    QString refreshToken);

    Refresh m_refresh;
    Persist m_persist;
    Clock& m_clock;
    std::optional<ClientCredentials> m_credentials;
    QUuid m_generation = QUuid::createUuid();
    // The renewal in flight, joined by every concurrent caller.
    std::shared_ptr<detail::RenewalFlight> m_refreshTask;
};
