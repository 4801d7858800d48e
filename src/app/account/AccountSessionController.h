#pragma once

#include "app/store/Published.h"
#include "domain/account/ClientUser.h"
#include "domain/core/AsyncTask.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class APIClient;
class Clock;
class ClientSessionMonitor;
class ClientSessionRecovery;

// The signed-in account: the session kept in the keyring, its restore at start-up, the sign-in
// flags the dialogs show and the request to sign in. Main thread.
class AccountSessionController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AccountSessionController)
public:
    // Runs the credentials helper: (command, account, input) → its output, or throws. Empty: there is
    // no stored session.
    using CredentialHelper = std::function<QByteArray(const QString&, const QString&, const QByteArray&)>;

    AccountSessionController(APIClient& api, ClientSessionRecovery& recovery, CredentialHelper credentialHelper,
                             Clock& clock, QObject* parent = nullptr);
    ~AccountSessionController() override;

    const std::optional<ClientUser>& account() const { return m_account.get(); }
    void setAccount(const std::optional<ClientUser>& account) { m_account.set(account); }
    const QString& loginStatusText() const { return m_loginStatusText.get(); }
    void setLoginStatusText(const QString& text) { m_loginStatusText.set(text); }
    bool loginIsCompleting() const { return m_loginIsCompleting.get(); }
    void setLoginIsCompleting(bool completing) { m_loginIsCompleting.set(completing); }
    bool loginFailed() const { return m_loginFailed.get(); }
    void setLoginFailed(bool failed) { m_loginFailed.set(failed); }
    bool showingLogin() const { return m_showingLogin.get(); }
    void setShowingLogin(bool showing) { m_showingLogin.set(showing); }
    bool showingLoginRequired() const { return m_showingLoginRequired.get(); }
    void setShowingLoginRequired(bool showing) { m_showingLoginRequired.set(showing); }
    const std::optional<QString>& sessionNotice() const { return m_sessionNotice.get(); }
    void setSessionNotice(const std::optional<QString>& notice) { m_sessionNotice.set(notice); }
    int loginRequiredPulse() const { return m_loginRequiredPulse.get(); }
    void setLoginRequiredPulse(int pulse) { m_loginRequiredPulse.set(pulse); }

    // Reads the stored session from the keyring (the caller waits for the helper) and signs in with
    // it while its access token is valid. Anything missing or broken leaves the application signed
    // out, silently, with the stored item as it is.
    void restoreCredentials();
    QCoro::Task<> restoreAccount();
    // Asks the user to sign in: the login-required card, and the application brought forward.
    void presentLoginRequired();

    // The heartbeat; made on first use.
    ClientSessionMonitor* sessionMonitor();

    // Cancels the sign-in task and stops the heartbeat.
    void shutdown();

Q_SIGNALS:
    void accountChanged();
    void loginStatusTextChanged();
    void loginIsCompletingChanged();
    void loginFailedChanged();
    void showingLoginChanged();
    void showingLoginRequiredChanged();
    void sessionNoticeChanged();
    void loginRequiredPulseChanged();
    // The application should come to the front with its visible window.
    void activationRequested();

private:
    APIClient& m_api;
    ClientSessionRecovery& m_recovery;
    CredentialHelper m_credentialHelper;
    Clock& m_clock;
    std::unique_ptr<ClientSessionMonitor> m_sessionMonitor;
    std::optional<AsyncTask> m_loginTask;

    Published<std::optional<ClientUser>> m_account{std::nullopt, [this] { Q_EMIT accountChanged(); }};
    Published<QString> m_loginStatusText{{}, [this] { Q_EMIT loginStatusTextChanged(); }};
    Published<bool> m_loginIsCompleting{false, [this] { Q_EMIT loginIsCompletingChanged(); }};
    Published<bool> m_loginFailed{false, [this] { Q_EMIT loginFailedChanged(); }};
    Published<bool> m_showingLogin{false, [this] { Q_EMIT showingLoginChanged(); }};
    Published<bool> m_showingLoginRequired{false, [this] { Q_EMIT showingLoginRequiredChanged(); }};
    Published<std::optional<QString>> m_sessionNotice{std::nullopt, [this] { Q_EMIT sessionNoticeChanged(); }};
    Published<int> m_loginRequiredPulse{0, [this] { Q_EMIT loginRequiredPulseChanged(); }};
};
