/*
 * Carries a user's session from the stored credentials or a QR sign-in, through renewal, to its
 * end by logout or refusal. The live session sits in three places: the access token on the API
 * client, the credentials in the recovery object and the published account, whose change of user
 * starts or stops the heartbeat. Sign-in runs from beginLogin() through pollLogin() to
 * storeCredentials(), and both ways of ending a session go through clearClientSession(). Other
 * calls can run while a coroutine waits, so sign-in replies are checked against the attempt id and
 * a refreshed user record against the recovery's generation.
 */
#include "app/account/AccountSessionController.h"

#include "api/account/ClientSessionRecovery.h"
#include "api/core/APIClient.h"
#include "api/core/APIError.h"
#include "app/account/ClientSessionMonitor.h"
#include "domain/account/KeychainError.h"
#include "domain/account/ClientCredentials.h"
#include "domain/account/WeChatLoginStatus.h"
#include "domain/core/AppError.h"
#include "domain/core/Clock.h"
#include "domain/core/DecodingError.h"
#include "domain/core/JsonDecode.h"

#include <QJsonDocument>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <initializer_list>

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
    // The client only reports a refused token here; the slot decides whether that token still
    // matters.
    connect(&m_api, &APIClient::authorizationInvalidated, this, &AccountSessionController::authorizationInvalidated);
}

AccountSessionController::~AccountSessionController()
{
    // Account refresh, feedback, logout and the dropping of a sign-in session run on this token
    // and not on a task kept in a member, so the loop below would not reach them.
    m_lifetime.cancel();
    for (std::optional<AsyncTask>* task : {&m_loginTask, &m_renewalTask}) {
        if (*task)
            (*task)->cancel();
    }
}

void AccountSessionController::setAccount(const std::optional<ClientUser>& account)
{
    // Copied before set() overwrites it, because the comparison needs both the old and the new
    // user.
    const std::optional<ClientUser> previous = m_account.get();
    m_account.set(account);
    reactToAccountChange(previous);
}

void AccountSessionController::reactToAccountChange(const std::optional<ClientUser>& previous)
{
    const std::optional<ClientUser>& current = account();
    // Only presence and userId count. The same user with a new display name returns here, leaving
    // heartbeat and library undisturbed; going from user A to B, from A to none or from none to A
    // continues.
    if (previous.has_value() == current.has_value() && (!previous || previous->userId == current->userId))
        return;
    // A recording never continues across an account change.
    Q_EMIT activeRecordingMustStop();
    // Sent after the stop signal, so directly connected listeners can end the recording before the
    // library moves to another owner.
    Q_EMIT libraryOwnerChanged(current ? std::optional<QString>(current->userId) : std::nullopt);
    if (current)
        sessionMonitor()->start();
    else
        sessionMonitor()->stop();
}

void AccountSessionController::setShowingLoginRequired(bool showing)
{
    m_showingLoginRequired.set(showing);
    // For the dismissal to stay unreported, showingLogin must already be true when the card is
    // closed.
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
    // Handed over before the expiry tests, because the renewal below passes only the expired
    // access token and relies on the recovery for the rest. The generation is read after this
    // call, so it belongs to these credentials.
    m_recovery.replace(credentials);

    const QDateTime now = m_clock.wallNow();
    // The comparison is strict. At 12:00, an access token that expires at 12:00 counts as expired;
    // with a refresh token good until 18:00 the renewal starts, and with one that also ends at
    // 12:00 the method returns with nobody signed in.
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
    // Copied out because the credentials are a local variable, gone by the time the deferred task
    // runs.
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
                // The token goes in before the account, since a new account starts the heartbeat
                // and its requests use this same client.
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
    // Taken before the request, so a reply that arrives after the session was replaced can be told
    // apart.
    const QUuid generation = m_recovery.generation();
    QPointer<AccountSessionController> self(this);
    std::optional<ClientUser> user;
    try {
        user = co_await m_api.me(m_lifetime.token());
    } catch (const std::exception&) {
        // A 401 here has already gone through the client's recovery and, refused, its invalidation.
        co_return;
    }
    // The guard is tested first because m_recovery is reached through this object, which may be
    // gone after the wait.
    if (self && m_recovery.generation() == generation)
        setAccount(user);
}

void AccountSessionController::clearClientSession()
{
    // Comes first so that an attempt still polling loses its id and cannot store new credentials
    // after the deletion below.
    cancelLogin();
    // Sent even when no account is set. With one set, setAccount() at the end sends it a second
    // time, so listeners must accept it twice.
    Q_EMIT activeRecordingMustStop();
    sessionMonitor()->stop();
    if (m_credentialHelper) {
        try {
            m_credentialHelper(QStringLiteral("delete"), QStringLiteral("credentials"), {});
        } catch (const std::exception&) {
            // The session ends in memory regardless.
        }
    }
    // Token and credentials go before the account, so whoever reacts to the account change already
    // finds no token in use.
    m_api.accessToken.reset();
    m_recovery.replace(std::nullopt);
    setAccount(std::nullopt);
}

void AccountSessionController::endRefusedSession(const QString& notice)
{
    clearClientSession();
    // Set before the card is raised, so the card opens with its reason already in place.
    setSessionNotice(notice);
    presentLoginRequired();
}

QCoro::Task<std::optional<QString>> AccountSessionController::recoverAuthorization(QString rejectedToken)
{
    // A failed recovery is not caught here; the exception goes on to whoever awaits this
    // coroutine.
    const ClientCredentials renewed = co_await m_recovery.recover(std::move(rejectedToken));
    co_return renewed.accessToken;
}

void AccountSessionController::authorizationInvalidated(const QString& rejectedToken)
{
    // A refusal of an older token than the current one, or with nobody signed in, changes nothing.
    if (!m_api.accessToken || *m_api.accessToken != rejectedToken || !account())
        return;
    // This also resets the access token, so when several requests are refused with the same token,
    // only the first report gets past the test above.
    endRefusedSession(refusedInUse);
}

void AccountSessionController::saveToKeychain(const ClientCredentials& credentials)
{
    // Without a helper there is no keychain to keep the session in.
    if (!m_credentialHelper)
        throw KeychainError(KeychainError::helperFailedStatus);
    // This is the form restoreCredentials() reads back under the same item name, so a change to
    // one side needs the same change on the other.
    m_credentialHelper(QStringLiteral("save"), QStringLiteral("credentials"),
                       QJsonDocument(credentials.toJson()).toJson(QJsonDocument::Compact));
}

void AccountSessionController::persist(const ClientCredentials& credentials)
{
    // Saving comes first: if it throws, neither the token nor the account has changed.
    saveToKeychain(credentials);
    m_api.accessToken = credentials.accessToken;
    setAccount(credentials.user);
}

// --- sign-in ---

namespace {
// A poll interval this long is already past any session's expiry; it must not overflow a wait.
constexpr qint64 longestPollSeconds = 86400;

// Compares exactly, so pollLogin() trims and lowercases the status word before asking.
bool isOneOf(const QString& word, std::initializer_list<const char*> words)
{
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return word == QLatin1String(w); });
}
} // namespace

void AccountSessionController::beginLogin()
{
    setShowingLogin(true);
    setLoginIsCompleting(false);
    setLoginFailed(false);
    // The earlier session is not cancelled on the service.
    if (m_loginTask)
        m_loginTask->cancel();
    // The fresh id retires the earlier attempt along with the cancel: a reply already on its way
    // resumes, finds another id and leaves the dialog's state alone.
    const QUuid attemptID = QUuid::createUuid();
    m_loginAttemptID = attemptID;
    setLoginStart(std::nullopt);
    setLoginStatusText(QStringLiteral("正在创建微信登录会话…"));
    QPointer<AccountSessionController> self(this);
    m_loginTask = AsyncTask::startDeferred(this, [self, attemptID](CancellationToken token) -> QCoro::Task<> {
        try {
            const WeChatLoginStart start = co_await self->m_api.startWeChatLogin(token);
            if (!self)
                co_return;
            // The reply can come after cancelLogin(), which had no session id to send because
            // loginStart was still empty. In that case the session is dropped below.
            if (self->m_loginAttemptID == attemptID && !token.isCancelled()) {
                self->setLoginStart(start);
                self->setLoginStatusText(QStringLiteral("请使用微信扫一扫登录"));
                co_await self->pollLogin(start, attemptID, token);
                co_return;
            }
            // A session made for an attempt that is over is dropped on the service too.
            co_await self->m_api.cancelWeChatLogin(start.id, self->m_lifetime.token());
        } catch (const std::exception& error) {
            // A newer attempt may own the status fields by now, so a late error from this one must
            // not write to them.
            if (!self || self->m_loginAttemptID != attemptID)
                co_return;
            // Reached when the task was cancelled but its id left in place, as shutdown() does.
            // cancelLogin() clears the id and so ends at the check above.
            if (token.isCancelled()) {
                self->setLoginStatusText(QStringLiteral("已取消"));
                co_return;
            }
            self->setLoginFailed(true);
            self->setLoginStatusText(describeError(error));
        }
    });
}

QCoro::Task<> AccountSessionController::pollLogin(WeChatLoginStart start, QUuid attemptID,
                                                  CancellationToken cancellation)
{
    QPointer<AccountSessionController> self(this);
    // The lower bound keeps a zero or negative interval from polling without a pause: 0 becomes 1
    // second, 3 stays 3 and 100000 becomes 86400.
    const auto interval = std::chrono::seconds(std::clamp<qint64>(start.pollIntervalSeconds, 1, longestPollSeconds));
    while (!cancellation.isCancelled() && m_loginAttemptID == attemptID && m_clock.wallNow() < start.expiresAt) {
        try {
            // No wait outlasts the code, however long the service asks for: its expiry is said when it comes.
            const std::chrono::milliseconds wait = std::min<std::chrono::milliseconds>(
                interval, std::chrono::milliseconds(m_clock.wallNow().msecsTo(start.expiresAt)));
            // With a 5 second interval and 2 seconds left, this waits 2 seconds and one last poll
            // goes out; if that settles nothing, the loop condition ends the attempt. A wait that
            // gives false ends it without a message.
            if (!co_await sleepFor(m_clock, wait, cancellation) || !self)
                co_return;
            const WeChatLoginStatus reply = co_await m_api.pollWeChatLogin(start.id, cancellation);
            if (!self || m_loginAttemptID != attemptID || cancellation.isCancelled())
                co_return;
            setLoginStatusText(reply.message ? *reply.message : loginLabel(reply.status));
            const QString word = reply.status.trimmed().toLower();
            // Both parts are needed. An approving word without credentials only updates the status
            // line, and the next round polls again.
            if (reply.credentials && isOneOf(word, {"approved", "succeeded", "success"})) {
                // If the keyring save throws, the catch below shows the error and polling goes on,
                // with token and account unchanged.
                storeCredentials(*reply.credentials);
                m_api.accessToken = reply.credentials->accessToken;
                setAccount(reply.credentials->user);
                setShowingLogin(false);
                // With loginStart empty, a later cancelLogin() does not ask the service to drop a
                // session that has already succeeded.
                setLoginStart(std::nullopt);
                // Reset before the online status is refreshed: should that refresh throw, the
                // catch below sees a foreign id and returns without marking the finished sign-in
                // as failed.
                m_loginAttemptID.reset();
                if (m_refreshOnlineStatus)
                    co_await m_refreshOnlineStatus();
                co_return;
            }
            // The dialog stays open to show the failure, and loginStart is kept, so closing it
            // through cancelLogin() still sends the drop request.
            if (isOneOf(word, {"cancelled", "expired", "failed"})) {
                setLoginIsCompleting(false);
                setLoginFailed(true);
                co_return;
            }
        } catch (const std::exception& error) {
            if (!self || cancellation.isCancelled() || m_loginAttemptID != attemptID)
                co_return;
            // Shown, but the code may still be scanned: polling goes on until it expires.
            setLoginIsCompleting(false);
            setLoginStatusText(describeError(error));
            setLoginFailed(true);
        }
    }
    if (self && m_loginAttemptID == attemptID) {
        setLoginIsCompleting(false);
        setLoginStatusText(QStringLiteral("登录二维码已过期，请重新加载。"));
        setLoginFailed(true);
    }
}

void AccountSessionController::storeCredentials(const ClientCredentials& credentials)
{
    // Signing in as someone else stops the recording before the keyring is written; the same user
    // signing in again leaves it running.
    if (account() && account()->userId != credentials.user.userId)
        Q_EMIT activeRecordingMustStop();
    saveToKeychain(credentials);
    // Replaced only once the save has succeeded, so a throw leaves the recovery with the
    // credentials it had.
    m_recovery.replace(credentials);
    setSessionNotice(std::nullopt);
}

void AccountSessionController::cancelLogin()
{
    // Read first, because setLoginStart() below clears it. It is empty when no code has been
    // received yet.
    const std::optional<QString> sessionID = loginStart() ? std::optional<QString>(loginStart()->id) : std::nullopt;
    m_loginAttemptID.reset();
    if (m_loginTask) {
        m_loginTask->cancel();
        m_loginTask.reset();
    }
    setLoginStart(std::nullopt);
    setShowingLogin(false);
    setLoginIsCompleting(false);
    setLoginFailed(false);
    if (!sessionID)
        return;
    QPointer<AccountSessionController> self(this);
    // The request runs on the controller's lifetime token, since the attempt's own token was
    // cancelled just above.
    AsyncTask::startDeferred(this, [self, id = *sessionID](CancellationToken) -> QCoro::Task<> {
        if (self)
            co_await self->m_api.cancelWeChatLogin(id, self->m_lifetime.token());
    });
}

void AccountSessionController::loginCallbackStarted(const QString& sessionID)
{
    // A report from the page of an earlier session, or one that comes after the sign-in was
    // closed, carries an id that no longer matches and is ignored.
    if (!loginStart() || loginStart()->id != sessionID)
        return;
    setLoginIsCompleting(true);
    setLoginStatusText(QStringLiteral("正在完成登录，请稍候…"));
}

void AccountSessionController::loginPageFailed(const QString& message, const QString& sessionID)
{
    if (!loginStart() || loginStart()->id != sessionID)
        return;
    setLoginIsCompleting(false);
    setLoginFailed(true);
    setLoginStatusText(message);
}

void AccountSessionController::logout()
{
    // Read now: by the time the request goes, the local session is already cleared.
    const std::optional<QString> token = m_api.accessToken;
    QPointer<AccountSessionController> self(this);
    AsyncTask::startDeferred(this, [self, token](CancellationToken) -> QCoro::Task<> {
        if (self)
            co_await self->m_api.logout(token, self->m_lifetime.token());
    });
    clearClientSession();
    // Removes a notice left by an earlier refusal, which would otherwise stand beside the card for
    // a deliberate logout.
    setSessionNotice(std::nullopt);
    presentLoginRequired();
}

QCoro::Task<QString> AccountSessionController::submitFeedback(QString text)
{
    const QString content = text.trimmed();
    // Tested after trimming, so text made only of spaces or line breaks sends no request.
    if (content.isEmpty())
        co_return QStringLiteral("请先填写反馈内容。");
    const QString displayName = account() ? account()->displayName : QStringLiteral("Mac 用户");
    try {
        co_await m_api.submitFeedback(displayName, content, m_lifetime.token());
    } catch (const std::exception& error) {
        // Failures come back as the text to show, so the caller handles one kind of result.
        co_return describeError(error);
    }
    co_return QStringLiteral("反馈已提交，感谢你的建议。");
}

QString AccountSessionController::loginLabel(const QString& word)
{
    const QString lower = word.toLower();
    if (lower == QLatin1String("pending") || lower == QLatin1String("waiting"))
        return QStringLiteral("等待扫码");
    if (lower == QLatin1String("scanned"))
        return QStringLiteral("已扫码，请在微信中确认");
    if (lower == QLatin1String("approved") || lower == QLatin1String("succeeded") || lower == QLatin1String("success"))
        return QStringLiteral("登录成功");
    if (lower == QLatin1String("cancelled"))
        return QStringLiteral("已取消登录");
    if (lower == QLatin1String("expired"))
        return QStringLiteral("登录二维码已过期");
    if (lower == QLatin1String("failed"))
        return QStringLiteral("failed");
    // An unknown word is returned as it came, with its case kept: "Queued" stays "Queued", while
    // "SCANNED" matches above through its lowercase copy.
    return word;
}

void AccountSessionController::presentLoginRequired()
{
    // The flag alone would stay true if the card were already open; the counter still moves with
    // each request.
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
                // The account is read at every beat, so one that fires with nobody signed in sends
                // nothing. The first beat finds its user because setAccount() publishes before it
                // starts the monitor.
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
    // Token, account and keyring item are left as they are, so the next launch can restore the
    // session.
    if (m_loginTask)
        m_loginTask->cancel();
    // Asking for the monitor makes it when it never existed, only to stop it: harmless, and the
    // store's own shutdown order expects it.
    sessionMonitor()->stop();
}
