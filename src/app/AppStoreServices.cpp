/*
 * Raises the login-required card and runs the repeating update check. The coroutines that hold
 * only co_return finish at once and change no state.
 */
#include "app/AppStore.h"

#include "domain/BuildSettings.h"
#include "platform/GlobalHotkeyService.h"
#include "platform/PermissionProbe.h"

#include <chrono>

void AppStore::restoreCredentials() {}

void AppStore::presentLoginRequired()
{
    // The counter takes a new value on every request, even while the card is already open.
    setLoginRequiredPulse(m_loginRequiredPulse + 1);
    setShowingLoginRequired(true);
    Q_EMIT activationRequested();
}

QCoro::Task<> AppStore::restoreAccount()
{
    co_return;
}

QCoro::Task<> AppStore::refreshAIModelStatus()
{
    co_return;
}

QCoro::Task<> AppStore::refreshOnlineStatus()
{
    co_return;
}

void AppStore::startAutomaticUpdateChecks()
{
    // Cancelling first keeps a repeated call from leaving two loops running.
    if (m_automaticUpdateTask)
        m_automaticUpdateTask->cancel();
    if (BuildSettings::localAcceptance || !m_settings.autoUpdateEnabled)
        return;
    // The store outlives the task: the destructor and shutdown() cancel it.
    m_automaticUpdateTask = AsyncTask::startDeferred(this, [this](CancellationToken token) -> QCoro::Task<> {
        // Six hours, counted from the end of one check; the first check runs without waiting.
        constexpr std::chrono::seconds interval(21600);
        while (!token.isCancelled()) {
            co_await checkForUpdatesAutomatically();
            if (!co_await sleepFor(interval, token))
                break;
        }
    });
}

QCoro::Task<> AppStore::checkForUpdatesAutomatically()
{
    co_return;
}
