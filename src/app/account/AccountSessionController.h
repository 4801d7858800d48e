#pragma once

#include "app/store/Published.h"
#include "domain/account/ClientCredentials.h"
#include "domain/account/ClientUser.h"
#include "domain/account/WeChatLoginStart.h"
#include "domain/core/AsyncTask.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class APIClient;
class Clock;
class ClientSessionMonitor;
class ClientSessionRecovery;

// The signed-in account: the session kept in the keyring, its restore and renewal, its end when the
// service refuses it, the heartbeat while signed in, the sign-in flags the dialogs show and the
// request to sign in. What an account change means elsewhere (a recording stops, the library follows
// the user, a refused hotkey press is forgotten) it says through signals. Main thread.
class AccountSessionController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AccountSessionController)
public:
    // Runs the credentials helper: (command, account, input) → its output, or throws. Empty: there is
    // no stored session.
    using CredentialHelper = std::function<QByteArray(const QString&, const QString&, const QByteArray&)>;

    // `refreshOnlineStatus` is awaited once a session renewed at start-up is in place.
    AccountSessionController(APIClient& api, ClientSessionRecovery& recovery, CredentialHelper credentialHelper,
                             std::function<QCoro::Task<>()> refreshOnlineStatus, Clock& clock,
                             QObject* parent = nullptr);
    ~AccountSessionController() override;

    const std::optional<ClientUser>& account() const { return m_account.get(); }
    // Publishes, then reacts to a change of user (not of the shown values of the same user).
    void setAccount(const std::optional<ClientUser>& account);
    // The sign-in session being shown: its identifier, QR page, expiry and poll interval.
    const std::optional<WeChatLoginStart>& loginStart() const { return m_loginStart.get(); }
    void setLoginStart(const std::optional<WeChatLoginStart>& start) { m_loginStart.set(start); }
    const QString& loginStatusText() const { return m_loginStatusText.get(); }
    void setLoginStatusText(const QString& text) { m_loginStatusText.set(text); }
    bool loginIsCompleting() const { return m_loginIsCompleting.get(); }
    void setLoginIsCompleting(bool completing) { m_loginIsCompleting.set(completing); }
    bool loginFailed() const { return m_loginFailed.get(); }
    void setLoginFailed(bool failed) { m_loginFailed.set(failed); }
    bool showingLogin() const { return m_showingLogin.get(); }
    void setShowingLogin(bool showing) { m_showingLogin.set(showing); }
    bool showingLoginRequired() const { return m_showingLoginRequired.get(); }
    // Publishes; closing the card outside the sign-in dialog lets a refused hotkey press go.
    void setShowingLoginRequired(bool showing);
    const std::optional<QString>& sessionNotice() const { return m_sessionNotice.get(); }
    void setSessionNotice(const std::optional<QString>& notice) { m_sessionNotice.set(notice); }
    int loginRequiredPulse() const { return m_loginRequiredPulse.get(); }
    void setLoginRequiredPulse(int pulse) { m_loginRequiredPulse.set(pulse); }

    // Reads the stored session from the keyring (the caller waits for the helper) and signs in with
    // it while its access token is valid, or renews it in the background while only its refresh
    // token is. Anything missing or broken leaves the application signed out, silently, with the
    // stored item as it is.
    void restoreCredentials();
    // Refreshes the signed-in user's record; never fails, and drops a result that belongs to an
    // older session.
    QCoro::Task<> restoreAccount();
    // Ends the session here and in the keyring; the callers then say why and ask for sign-in.
    void clearClientSession();
    // Asks the user to sign in: the login-required card, and the application brought forward.
    void presentLoginRequired();

    // The heartbeat; made on first use.
    ClientSessionMonitor* sessionMonitor();

    // The service client's hooks: a new access token for a rejected one, and a token refused for good.
    QCoro::Task<std::optional<QString>> recoverAuthorization(QString rejectedToken);
    void authorizationInvalidated(const QString& rejectedToken);
    // The session recovery's persist step: stores renewed credentials in the keyring, then applies
    // them. Throws when they can't be stored.
    void persist(const ClientCredentials& credentials);

    // --- sign-in ---
    // Opens the dialog and starts a new attempt; an earlier one becomes stale.
    void beginLogin();
    // Ends the current attempt, closes the dialog and asks the service to drop the session.
    void cancelLogin();
    // The page was sent on to the service's callback address.
    void loginCallbackStarted(const QString& sessionID);
    // The QR page failed to load or its page process ended; polling goes on.
    void loginPageFailed(const QString& message, const QString& sessionID);
    // The status line for a status word the service sent without a message.
    static QString loginLabel(const QString& word);

    // Signs out here at once and tells the service afterwards, with the token in use now; then asks
    // for sign-in again.
    void logout();
    // Sends feedback under the signed-in user's name (or a guest's); gives the message to show.
    QCoro::Task<QString> submitFeedback(QString text);

    // Cancels the sign-in task and stops the heartbeat.
    void shutdown();

Q_SIGNALS:
    void accountChanged();
    void loginStartChanged();
    void loginStatusTextChanged();
    void loginIsCompletingChanged();
    void loginFailedChanged();
    void showingLoginChanged();
    void showingLoginRequiredChanged();
    void sessionNoticeChanged();
    void loginRequiredPulseChanged();
    // The application should come to the front with its visible window.
    void activationRequested();
    // The user changed or the session ended: a recording in progress must not go on.
    void activeRecordingMustStop();
    // The library follows the signed-in user (none when signed out).
    void libraryOwnerChanged(const std::optional<QString>& owner);
    // The login-required card was closed outside the sign-in dialog: a hotkey press refused for want
    // of an account may be forgotten.
    void loginRequiredDismissed();

private:
    void reactToAccountChange(const std::optional<ClientUser>& previous);
    void endRefusedSession(const QString& notice);
    QCoro::Task<> pollLogin(WeChatLoginStart start, QUuid attemptID, CancellationToken cancellation);
    // Stores signed-in credentials in the keyring and makes them the session's; throws when they
    // can't be stored.
    void storeCredentials(const ClientCredentials& credentials);
    // The keyring item's form of the credentials, saved through the helper; throws when it can't be.
    void saveToKeychain(const ClientCredentials& credentials);

    APIClient& m_api;
    ClientSessionRecovery& m_recovery;
    CredentialHelper m_credentialHelper;
    std::function<QCoro::Task<>()> m_refreshOnlineStatus;
    Clock& m_clock;
    std::optional<AsyncTask> m_renewalTask;
    // Every awaited step of a sign-in attempt applies its result only while this is still its own.
    std::optional<QUuid> m_loginAttemptID;
    // Ends the requests nobody waits for (dropping a sign-in session on the service) with the controller.
    CancellationSource m_lifetime;
    std::unique_ptr<ClientSessionMonitor> m_sessionMonitor;
    std::optional<AsyncTask> m_loginTask;

    Published<std::optional<ClientUser>> m_account{std::nullopt, [this] { Q_EMIT accountChanged(); }};
    Published<std::optional<WeChatLoginStart>> m_loginStart{std::nullopt, [this] { Q_EMIT loginStartChanged(); }};
    Published<QString> m_loginStatusText{{}, [this] { Q_EMIT loginStatusTextChanged(); }};
    Published<bool> m_loginIsCompleting{false, [this] { Q_EMIT loginIsCompletingChanged(); }};
    Published<bool> m_loginFailed{false, [this] { Q_EMIT loginFailedChanged(); }};
    Published<bool> m_showingLogin{false, [this] { Q_EMIT showingLoginChanged(); }};
    Published<bool> m_showingLoginRequired{false, [this] { Q_EMIT showingLoginRequiredChanged(); }};
    Published<std::optional<QString>> m_sessionNotice{std::nullopt, [this] { Q_EMIT sessionNoticeChanged(); }};
    Published<int> m_loginRequiredPulse{0, [this] { Q_EMIT loginRequiredPulseChanged(); }};
};
