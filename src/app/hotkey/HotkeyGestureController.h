#pragma once

#include "app/store/Published.h"
#include "domain/desktop/ChatWindowTarget.h"
#include "domain/desktop/RunningApplication.h"
#include "domain/desktop/SystemPermissions.h"
#include "domain/recognition/RecordingState.h"
#include "domain/settings/HotkeyChoice.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class ChatWindowCapture;
class FrontApplicationProbe;
class GlobalHotkeyService;
class PermissionProbe;

// What a press and release of the global hotkey mean: start a recording, stop it as plain dictation
// or as a request for an AI reply, cancel it, or ask the user to sign in. Installs the hotkey for the
// current permissions and publishes them with a one-line status. Main thread.
class HotkeyGestureController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(HotkeyGestureController)
public:
    // Held this long or longer, the press that started a recording asks for an AI reply.
    static constexpr double longPressSeconds = 0.45;

    // What the gestures start; the dictation carries them out.
    struct RecordingOperations
    {
        std::function<QCoro::Task<>(bool aiRequested, std::optional<RunningApplication> targetApplication,
                                    std::optional<ChatWindowTarget> chatTarget)>
            start;
        std::function<QCoro::Task<>(bool aiRequested)> stop;
        std::function<void()> cancel;
        // A stop that falls while the microphone permission is still being asked for: carried out
        // once the recording has started.
        std::function<void(bool aiRequested)> stopAfterPermission;
    };

    // What the rules read of the rest of the application, each time they run.
    struct Readings
    {
        std::function<bool()> isSignedIn;
        std::function<RecordingState()> recordingState;
        std::function<HotkeyChoice()> hotkey;
    };

    HotkeyGestureController(GlobalHotkeyService& service, PermissionProbe& permissions,
                            FrontApplicationProbe* frontApplication, const ChatWindowCapture& chatCapture,
                            RecordingOperations operations, Readings readings, QObject* parent = nullptr);

    // Probes the permissions, installs the hotkey of the settings and publishes the outcome.
    void configureHotkey();
    // Probes again and reinstalls only when what is installed no longer matches; never mid-gesture.
    void refreshHotkey();

    const SystemPermissions& systemPermissions() const { return m_systemPermissions.get(); }
    // Without installing anything: the probe taken while the application is being built.
    void setInitialPermissions(const SystemPermissions& permissions) { m_systemPermissions.initialize(permissions); }
    void setSystemPermissions(const SystemPermissions& permissions) { m_systemPermissions.set(permissions); }
    const QString& hotkeyStatus() const { return m_hotkeyStatus.get(); }
    void setHotkeyStatus(const QString& status) { m_hotkeyStatus.set(status); }

    // The current press was turned away for lack of an account; its release does nothing.
    bool loginBlockedHotkeyGesture() const { return m_loginBlockedHotkeyGesture; }
    void clearLoginBlockedHotkeyGesture() { m_loginBlockedHotkeyGesture = false; }

    // Stops listening to the keyboard.
    void shutdown();

Q_SIGNALS:
    void systemPermissionsChanged();
    void hotkeyStatusChanged();
    // A press without a signed-in account.
    void loginRequired();

private:
    void pressed(bool isRightCommand);
    void released(double heldSeconds, bool isRightCommand);
    void gestureCancelled();
    void escapePressed();
    // On a later turn of the event loop, so the key event's handling ends first.
    void startLater(std::function<QCoro::Task<>()> operation);

    GlobalHotkeyService& m_service;
    PermissionProbe& m_permissions;
    FrontApplicationProbe* m_frontApplication;
    const ChatWindowCapture& m_chatCapture;
    RecordingOperations m_operations;
    Readings m_readings;

    Published<SystemPermissions> m_systemPermissions{{}, [this] { Q_EMIT systemPermissionsChanged(); }};
    Published<QString> m_hotkeyStatus{{}, [this] { Q_EMIT hotkeyStatusChanged(); }};

    std::optional<RunningApplication> m_gestureApplication;
    std::optional<ChatWindowTarget> m_gestureChatTarget;
    bool m_rightCommandPressedWhileRecording = false;
    bool m_rightCommandStartedRecording = false;
    bool m_loginBlockedHotkeyGesture = false;
};
