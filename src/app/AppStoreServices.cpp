#include "app/AppStore.h"

#include "domain/BuildSettings.h"
#include "platform/GlobalHotkeyService.h"
#include "platform/PermissionProbe.h"

#include <chrono>

void AppStore::configureHotkey() {}

void AppStore::refreshHotkey()
{
    const SystemPermissions permissions = m_environment.permissions->probe();
    if (permissions != m_systemPermissions)
        setSystemPermissions(permissions);
}

void AppStore::restoreCredentials() {}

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
    if (m_automaticUpdateTask)
        m_automaticUpdateTask->cancel();
    if (BuildSettings::localAcceptance || !m_settings.autoUpdateEnabled)
        return;
    // The store outlives the task: the destructor and shutdown() cancel it.
    m_automaticUpdateTask = AsyncTask::startDeferred(this, [this](CancellationToken token) -> QCoro::Task<> {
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
