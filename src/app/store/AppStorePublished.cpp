/*
 * Stores each published value before its signal goes out, so a directly connected slot that reads
 * the getter sees the new value. Settings, glossary, corrections and statistics are then written
 * whole to their own JSON files, and the recording state updates the overlay. With no test for
 * equality, a slot that assigns the same property again from its own signal must have a condition
 * that ends the loop.
 */
#include "app/store/AppStore.h"

#include "domain/core/JsonEncode.h"
#include "platform/storage/JSONStore.h"
#include "platform/storage/StorageError.h"

namespace {
// A failed save leaves the published value as it is; nothing is reported.
void saveDroppingErrors(const JSONStore& storage, const QJsonValue& value, const QString& file)
{
    // Only StorageError is dropped; other exceptions reach the caller. After a failed save the
    // file lags behind memory until a later save succeeds, which writes the complete value.
    try {
        storage.save(value, file);
    } catch (const StorageError&) {
    }
}
} // namespace

void AppStore::setSettings(const AppSettings& settings)
{
    m_settings = settings;
    Q_EMIT settingsChanged();
    // Encodes the member, not the parameter: if a slot assigned newer settings during the signal,
    // this outer call writes those too and does not put the older ones back.
    saveDroppingErrors(*m_storage, m_settings.toJson(), QStringLiteral("settings.json"));
}

void AppStore::setRecordingState(const RecordingState& state)
{
    m_recordingState = state;
    Q_EMIT recordingStateChanged();
    // Runs after the signal, so slots connected directly have already handled the new state when
    // the overlay is synced.
    syncFloatingOverlay();
}

// Plain published properties: store, then notify. Observers are told on every assignment,
// as the views expect, also when the value is equal.

void AppStore::setSelectedPage(AppPage page)
{
    m_selectedPage = page;
    Q_EMIT selectedPageChanged();
}

void AppStore::setGlossary(const QList<GlossaryEntry>& glossary)
{
    m_glossary = glossary;
    Q_EMIT glossaryChanged();
    // The whole list is encoded each time, so adding many words with one assignment costs one
    // write, while adding them singly costs one each.
    saveDroppingErrors(*m_storage, JsonEncode::listOf(m_glossary), QStringLiteral("glossary.json"));
}

void AppStore::setCorrections(const QList<CorrectionEntry>& corrections)
{
    m_corrections = corrections;
    Q_EMIT correctionsChanged();
    saveDroppingErrors(*m_storage, JsonEncode::listOf(m_corrections), QStringLiteral("corrections.json"));
}

void AppStore::setStatistics(const UsageStatistics& statistics)
{
    m_statistics = statistics;
    Q_EMIT statisticsChanged();
    saveDroppingErrors(*m_storage, m_statistics.toJson(), QStringLiteral("statistics.json"));
}

void AppStore::setLastResult(const QString& text)
{
    m_lastResult = text;
    Q_EMIT lastResultChanged();
}

void AppStore::setTransientMessage(const std::optional<QString>& message)
{
    // An empty optional clears the message. Setting the same text twice signals twice, so a
    // repeated failure is announced again.
    m_transientMessage = message;
    Q_EMIT transientMessageChanged();
}

void AppStore::setOnlineASRHealth(const OnlineASRHealth& health)
{
    m_onlineASRHealth = health;
    Q_EMIT onlineASRHealthChanged();
}

void AppStore::setAIModelStatus(const AIModelStatus& status)
{
    m_aiModelStatus = status;
    Q_EMIT aiModelStatusChanged();
}

void AppStore::setScreenCaptureAuthorized(bool authorized)
{
    m_screenCaptureAuthorized = authorized;
    Q_EMIT screenCaptureAuthorizedChanged();
}

void AppStore::setHotkeyStatus(const QString& status)
{
    m_hotkeyStatus = status;
    Q_EMIT hotkeyStatusChanged();
}

void AppStore::setSystemPermissions(const SystemPermissions& permissions)
{
    // refreshHotkey compares a fresh probe with this value, so storing it here is what makes the
    // next unchanged probe count as no change.
    m_systemPermissions = permissions;
    Q_EMIT systemPermissionsChanged();
}

void AppStore::setUpdateStatus(const QString& status)
{
    m_updateStatus = status;
    Q_EMIT updateStatusChanged();
}

void AppStore::setIsUpdating(bool updating)
{
    m_isUpdating = updating;
    Q_EMIT isUpdatingChanged();
}

void AppStore::setAccount(const std::optional<ClientUser>& account)
{
    // Without an account, a hotkey press leads to the login-required card and prepareAIContext
    // throws.
    m_account = account;
    Q_EMIT accountChanged();
}

void AppStore::setLoginStatusText(const QString& text)
{
    m_loginStatusText = text;
    Q_EMIT loginStatusTextChanged();
}

void AppStore::setLoginIsCompleting(bool completing)
{
    m_loginIsCompleting = completing;
    Q_EMIT loginIsCompletingChanged();
}

void AppStore::setLoginFailed(bool failed)
{
    m_loginFailed = failed;
    Q_EMIT loginFailedChanged();
}

void AppStore::setShowingLogin(bool showing)
{
    m_showingLogin = showing;
    Q_EMIT showingLoginChanged();
}

void AppStore::setShowingLoginRequired(bool showing)
{
    m_showingLoginRequired = showing;
    Q_EMIT showingLoginRequiredChanged();
}

void AppStore::setSessionNotice(const std::optional<QString>& notice)
{
    m_sessionNotice = notice;
    Q_EMIT sessionNoticeChanged();
}

void AppStore::setLoginRequiredPulse(int pulse)
{
    m_loginRequiredPulse = pulse;
    Q_EMIT loginRequiredPulseChanged();
}

void AppStore::setShowingProfile(bool showing)
{
    m_showingProfile = showing;
    Q_EMIT showingProfileChanged();
}

void AppStore::setShowingHelp(bool showing)
{
    m_showingHelp = showing;
    Q_EMIT showingHelpChanged();
}
