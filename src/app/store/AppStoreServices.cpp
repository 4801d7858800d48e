/*
 * Restores the signed-in session from the credential helper, refreshes the AI model and online
 * recognition statuses, and runs the periodic update loop. Both refreshes follow one pattern: a
 * flag admits one run at a time, a scope guard clears it, and after each wait the store's
 * existence and the cancellation are checked before any member is touched. Recognition outcomes
 * and the online probe share a revision counter, which lets an outcome recorded during the probe
 * win over its result.
 */
#include "app/store/AppStore.h"

#include "api/core/APIClient.h"
#include "api/core/APIError.h"
#include "api/account/ClientSessionRecovery.h"
#include "domain/core/Clock.h"
#include "domain/core/DecodingError.h"
#include "domain/core/JsonDecode.h"
#include "domain/core/BuildSettings.h"
#include "platform/keyboard/GlobalHotkeyService.h"
#include "platform/desktop/PermissionProbe.h"

#include <QPointer>
#include <QScopeGuard>

#include <chrono>
#include <exception>

namespace {

// Prefers the description an AppError carries; any other exception gives its what() text, read as
// UTF-8.
QString errorDescription(const std::exception& error)
{
    if (const auto* appError = dynamic_cast<const AppError*>(&error))
        return appError->description();
    return QString::fromUtf8(error.what());
}

// What a failed probe shows; a real recognition's success outranks it.
OnlineASRHealth recordProbeFailure(const OnlineASRHealth& current, std::exception_ptr failure)
{
    if (current.kind() == OnlineASRHealth::Kind::recognitionSucceeded)
        return current;
    // Rethrowing lets the handlers pick the wording by type. A 403 gives the text that names the
    // HTTP status and says recognition itself may still work, while a 500 gives the general text
    // followed by the error's description.
    try {
        std::rethrow_exception(failure);
    } catch (const APIError& error) {
        if (error.isServer(401) || error.isServer(403))
            return OnlineASRHealth::detectionUnavailable(
                QStringLiteral("状态检测接口拒绝请求（HTTP ") + QString::number(error.status()) +
                QStringLiteral("），不代表语音识别不可用，请以实际识别结果为准。"));
        return OnlineASRHealth::detectionUnavailable(QStringLiteral("暂时无法完成状态检测：") + error.description());
    } catch (const std::exception& error) {
        return OnlineASRHealth::detectionUnavailable(QStringLiteral("暂时无法完成状态检测：") +
                                                     errorDescription(error));
    }
}

} // namespace

void AppStore::restoreCredentials()
{
    // No keyring, a refused or broken helper, an item that does not decode: the application runs
    // signed out, silently, and the stored item stays as it is.
    if (!m_environment.credentialHelper)
        return;
    QByteArray stored;
    try {
        stored = m_environment.credentialHelper(QStringLiteral("read"), QStringLiteral("credentials"), {});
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
    // Handed over before the expiry is looked at, so that recovery also holds credentials whose
    // access token has run out.
    m_sessionRecovery->replace(credentials);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Strictly later: a token that expires at this very moment counts as expired, and no account
    // is set.
    if (credentials->accessTokenExpiresAt > now) {
        m_api->accessToken = credentials->accessToken;
        setAccount(credentials->user);
    }
    // With only the refresh token still valid the session stays signed out until it is renewed;
    // with both expired nothing more happens (the item and the recovery's credentials are kept).
}

void AppStore::presentLoginRequired()
{
    // The counter changes on every call, so a repeated request is noticeable even while the flag
    // below is already true.
    setLoginRequiredPulse(m_loginRequiredPulse + 1);
    setShowingLoginRequired(true);
    Q_EMIT activationRequested();
}

QCoro::Task<> AppStore::restoreAccount()
{
    co_return;
}

QCoro::Task<> AppStore::refreshAIModelStatus(CancellationToken cancellation)
{
    // A second caller returns at once; it neither waits for the running refresh nor learns its
    // result.
    if (m_aiConfigRefreshInProgress)
        co_return;
    m_aiConfigRefreshInProgress = true;
    const QPointer<AppStore> self(this);
    // Runs on every way out, early returns and exceptions included. It holds the guarded pointer
    // because the store may be destroyed while the coroutine waits.
    const auto finished = qScopeGuard([self] {
        if (self)
            self->m_aiConfigRefreshInProgress = false;
    });

    std::optional<QString> failure;
    try {
        const PublicConfig configuration = co_await m_api->publicConfig(cancellation);
        if (!self || cancellation.isCancelled())
            co_return;
        // Copied after the wait, not before it, so changes made to the status meanwhile are kept.
        AIModelStatus status = m_aiModelStatus;
        status.configuration = configuration.revir;
        status.configurationLoaded = true;
        status.error.reset();
        setAIModelStatus(status);
    } catch (const std::exception& error) {
        failure = errorDescription(error);
    }
    if (!self || !failure || cancellation.isCancelled())
        co_return;
    // Only the error changes: a configuration loaded earlier stays in the status beside it.
    AIModelStatus status = m_aiModelStatus;
    status.error = failure;
    setAIModelStatus(status);
}

QCoro::Task<> AppStore::refreshOnlineStatus(CancellationToken cancellation)
{
    if (m_onlineStatusRefreshInProgress)
        co_return;
    m_onlineStatusRefreshInProgress = true;
    const QPointer<AppStore> self(this);
    const auto finished = qScopeGuard([self] {
        if (self)
            self->m_onlineStatusRefreshInProgress = false;
    });
    // A recognition outcome recorded while the probe waits is newer than anything the probe learns.
    const int revision = m_onlineASRRevision;

    std::exception_ptr failure;
    // C++ allows no co_await inside a handler, so the handler only notes the 404 and the second
    // request is made after it.
    bool testNotOffered = false;
    try {
        const bool succeeded = co_await m_api->testASRConnection(cancellation);
        if (!self || cancellation.isCancelled())
            co_return;
        // With revision 4 at the start, an outcome recorded during the wait makes it 5, and the
        // probe's answer is dropped.
        if (m_onlineASRRevision == revision)
            setOnlineASRHealth(succeeded ? OnlineASRHealth::connected() : OnlineASRHealth::unavailable());
        co_return;
    } catch (const APIError& error) {
        testNotOffered = error.isServer(404);
        if (!testNotOffered)
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }

    if (testNotOffered && self && !cancellation.isCancelled()) {
        // The service has no test of its own: show the result of its background test instead.
        try {
            const PublicConfig configuration = co_await m_api->publicConfig(cancellation);
            if (!self || cancellation.isCancelled())
                co_return;
            // A cached result is weaker evidence than a live probe: it also gives way to a
            // recognition that succeeded before this refresh began, which the direct answer above
            // replaces.
            if (m_onlineASRRevision == revision &&
                m_onlineASRHealth.kind() != OnlineASRHealth::Kind::recognitionSucceeded)
                setOnlineASRHealth(
                    OnlineASRHealth::cached(configuration.asr ? configuration.asr->lastTestSucceeded : std::nullopt));
            co_return;
        } catch (...) {
            // The failure of the second request is then reported like one of the probe itself.
            failure = std::current_exception();
        }
    }

    // The store is tested first, since the revision may be read only while it exists.
    if (!self || cancellation.isCancelled() || !failure || m_onlineASRRevision != revision)
        co_return;
    setOnlineASRHealth(recordProbeFailure(m_onlineASRHealth, failure));
}

void AppStore::recordRecognitionOutcome(const OnlineASRHealth& outcome)
{
    // Raised even when the outcome equals the current health, so a probe still waiting knows its
    // answer is outdated.
    ++m_onlineASRRevision;
    setOnlineASRHealth(outcome);
}

void AppStore::startAutomaticUpdateChecks()
{
    // Comes before the setting is tested, so calling this after automatic updates are switched off
    // ends the running loop. The loop does not read the setting itself.
    if (m_automaticUpdateTask)
        m_automaticUpdateTask->cancel();
    if (BuildSettings::localAcceptance || !m_settings.autoUpdateEnabled)
        return;
    // The store outlives the task: the destructor and shutdown() cancel it.
    m_automaticUpdateTask = AsyncTask::startDeferred(this, [this](CancellationToken token) -> QCoro::Task<> {
        // 21600 seconds are six hours. The check precedes the sleep, so the first one does not
        // wait for the interval.
        constexpr std::chrono::seconds interval(21600);
        while (!token.isCancelled()) {
            co_await checkForUpdatesAutomatically();
            // A false result ends the loop without another check.
            if (!co_await sleepFor(Clock::system(), interval, token))
                break;
        }
    });
}

QCoro::Task<> AppStore::checkForUpdatesAutomatically()
{
    co_return;
}
