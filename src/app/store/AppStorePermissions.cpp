/*
 * Reads the desktop's permissions again, publishes them, and opens the settings that go with them.
 * It also keeps the login item in step with the stored setting. The hotkey is refreshed last,
 * after the audio devices and the screen capture state.
 */
#include "app/store/AppStore.h"

#include "platform/audio/AudioRecorder.h"
#include "platform/desktop/LaunchAtLogin.h"
#include "platform/desktop/LaunchAtLoginError.h"
#include "platform/desktop/PermissionProbe.h"
#include "platform/desktop/ProgramLauncher.h"
#include "platform/desktop/SoundSettings.h"
#include "domain/desktop/SystemPermissions.h"

#include <QPointer>

void AppStore::refreshPermissionState()
{
    m_audioRecorder->setPermissionRevision(m_audioRecorder->permissionRevision() + 1);
    m_audioRecorder->refreshInputDevices();
    setScreenCaptureAuthorized(m_permissions->screenCaptureAuthorized());
    refreshHotkey();
}

QString AppStore::inputMonitoringPermissionLabel() const
{
    switch (systemPermissions().inputMonitoring) {
    case InputMonitoringAccess::granted:
        // Granted but not yet effective: the grant applies from the next start.
        if (!systemPermissions().coreGraphicsListenGranted && !systemPermissions().accessibilityGranted)
            return QStringLiteral("已授权，待重启");
        return QStringLiteral("已授权");
    case InputMonitoringAccess::denied:
        return QStringLiteral("未授权");
    case InputMonitoringAccess::notRequested:
        return QStringLiteral("未请求");
    }
    // Reached only by a value outside the three enumerators.
    return QStringLiteral("未请求");
}

void AppStore::openPrivacySettings(const QString& section)
{
    if (section != QLatin1String("microphone") || !m_programs)
        return;
    // Nothing is reported: the page shows whatever changed within the second.
    if (const std::optional<SoundSettings::Command> sound =
            SoundSettings::find(*m_programs, SoundSettings::currentDesktops()))
        m_programs->startDetached(sound->program, sound->arguments);
}

// Makes the same lookup as openPrivacySettings, anew at each call, so a true answer means that a
// command was found at that moment.
bool AppStore::hasPrivacySettings(const QString& section) const
{
    return section == QLatin1String("microphone") && m_programs &&
           SoundSettings::find(*m_programs, SoundSettings::currentDesktops()).has_value();
}

void AppStore::updateLaunchAtLogin(bool enabled)
{
    try {
        // The desktop's entry is changed first: if that throws, the setting keeps its old value
        // and nothing is saved.
        LaunchAtLogin::setEnabled(enabled);
    } catch (const LaunchAtLoginError& error) {
        setTransientMessage(QStringLiteral("无法更新登录启动项：") + error.description());
        return;
    }
    // setSettings replaces the whole value, so the change is made on a copy that carries the other
    // settings along.
    AppSettings updated = settings();
    updated.launchAtLogin = enabled;
    setSettings(updated);
}

void AppStore::requestScreenCapturePermission()
{
    // X11 has no prompt: whether other windows can be read is all there is to ask.
    setScreenCaptureAuthorized(m_permissions->screenCaptureAuthorized());
    if (!screenCaptureAuthorized())
        openPrivacySettings(QStringLiteral("screen-recording"));
}

QCoro::Task<> AppStore::requestMicrophonePermission()
{
    QPointer<AppStore> self(this);
    co_await m_audioRecorder->requestMicrophonePermission();
    // The store can be destroyed while the request is awaited, so no member may be touched before
    // this check.
    if (!self)
        co_return;
    m_audioRecorder->setPermissionRevision(m_audioRecorder->permissionRevision() + 1);
    m_audioRecorder->refreshInputDevices();
    if (m_audioRecorder->authorizationStatus() != MicrophoneAuthorization::Status::authorized)
        openPrivacySettings(QStringLiteral("microphone"));
}
