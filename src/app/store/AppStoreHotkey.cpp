/*
 * Turns the global hotkey's callbacks into starting, stopping and cancelling a recording. A press
 * notes what kind of gesture it is and which application and chat window were in front; the
 * release combines those notes with the time held to choose between stopping, stopping with an AI
 * reply and doing nothing. The right Command key works as a toggle or as a long hold, while a
 * chord is held to talk. Start and stop run as deferred tasks, cancellation runs at once.
 */
#include "app/store/AppStore.h"

#include "domain/core/Logging.h"
#include "platform/keyboard/GlobalHotkeyService.h"
#include "platform/desktop/PermissionProbe.h"

#include <QPointer>

namespace {
// Held this long or longer, the press that started a recording asks for an AI reply.
constexpr double longPressSeconds = 0.45;
} // namespace

void AppStore::installHotkeyRules()
{
    m_recordingOperations.start = [this](bool ai, std::optional<RunningApplication> application,
                                         std::optional<ChatWindowTarget> chat) {
        return startRecording(ai, std::move(application), std::move(chat));
    };
    m_recordingOperations.stop = [this](bool ai) { return stopRecording(ai); };
    m_recordingOperations.cancel = [this] { cancelRecording(); };
}

// Replaces the three operations together; a later installHotkeyRules would put the real ones back.
void AppStore::setRecordingOperationsForTesting(RecordingOperations operations)
{
    m_recordingOperations = std::move(operations);
}

void AppStore::configureHotkey()
{
    // The service keeps these callbacks, so they hold the store weakly and do nothing once it is
    // gone.
    QPointer<AppStore> self(this);
    m_hotkeyService->onPress = [self](bool isRightCommand) {
        if (self)
            self->hotkeyPressed(isRightCommand);
    };
    m_hotkeyService->onRelease = [self](double held, bool isRightCommand) {
        if (self)
            self->hotkeyReleased(held, isRightCommand);
    };
    m_hotkeyService->onGestureCancelled = [self] {
        if (self)
            self->hotkeyGestureCancelled();
    };
    m_hotkeyService->onEscape = [self] {
        if (self)
            self->escapePressed();
    };

    // The same probe result is published and passed to install, so the listener and the status
    // texts below go by the same permissions.
    const SystemPermissions permissions = m_environment.permissions->probe();
    setSystemPermissions(permissions);
    const bool installed = m_hotkeyService->install(m_settings.hotkey, permissions);

    if (!m_settings.hotkey.isRightCommand()) {
        setHotkeyStatus(installed ? QStringLiteral("组合快捷键已配置。")
                                  : QStringLiteral("全局快捷键不可用；可使用语音按钮。"));
        return;
    }
    // Neither the listen grant nor accessibility is in effect although input monitoring is
    // granted, so the restart text takes precedence over the outcome of install.
    if (permissions.inputMonitoring == InputMonitoringAccess::granted && !permissions.coreGraphicsListenGranted &&
        !permissions.accessibilityGranted) {
        setHotkeyStatus(QStringLiteral("系统已保存输入监控授权，请重启当前应用以启动右 Command 全局监听。"));
        return;
    }
    setHotkeyStatus(
        installed
            ? QStringLiteral("右 Command 全局监听已启动；左 Command 和组合键保持系统原有行为。")
            : QStringLiteral("右 Command 全局监听未启动。若系统开关已打开，请按下方权限修复步骤重新关联当前应用。"));
}

void AppStore::refreshHotkey()
{
    const SystemPermissions permissions = m_environment.permissions->probe();
    const bool changed = permissions != m_systemPermissions;
    if (changed)
        setSystemPermissions(permissions);
    // Nothing is reinstalled in the middle of a gesture.
    if (m_hotkeyService->isGestureHeld())
        return;
    if (changed) {
        configureHotkey();
        return;
    }
    const bool listenGranted =
        permissions.inputMonitoring == InputMonitoringAccess::granted && permissions.coreGraphicsListenGranted;
    const bool insufficient = m_settings.hotkey.isRightCommand() && !permissions.accessibilityGranted && !listenGranted;
    // With a listener in place, a new configuration is needed only when right Command has lost
    // both of its permission routes; without one, either route is reason enough to try again.
    if (m_hotkeyService->isRightCommandListenerActive() || m_hotkeyService->isChordListenerInstalled()) {
        if (insufficient)
            configureHotkey();
        return;
    }
    if (permissions.accessibilityGranted || listenGranted)
        configureHotkey();
}

void AppStore::hotkeyPressed(bool isRightCommand)
{
    if (isRightCommand)
        logEvent(lcVoiceStartup, EventLine("rightCommand.press.received"));
    if (!m_account) {
        m_loginBlockedHotkeyGesture = true;
        presentLoginRequired();
        return;
    }
    // While a text or a reply is being worked out, a press starts nothing and leaves the gesture
    // flags alone.
    const RecordingState::Kind state = m_recordingState.kind();
    if (state == RecordingState::Kind::recognizing || state == RecordingState::Kind::generatingReply)
        return;
    if (isRightCommand) {
        const bool busy =
            state == RecordingState::Kind::recording || state == RecordingState::Kind::requestingPermission;
        // Exactly one of the two flags is set here, and the release reads them to tell a press
        // that ends a recording from one that began it.
        m_rightCommandPressedWhileRecording = busy;
        m_rightCommandStartedRecording = !busy;
    } else if (state == RecordingState::Kind::recording) {
        return;
    }
    m_gestureApplication =
        m_environment.frontApplication ? m_environment.frontApplication->frontmostApplication() : std::nullopt;
    m_gestureChatTarget = m_chatCapture.target(m_gestureApplication);
    if (isRightCommand && m_rightCommandPressedWhileRecording)
        return;
    // Whether this becomes an AI request is decided at the release; the target is read when the
    // task runs, so a quicker second press replaces it.
    AsyncTask::startDeferred(this, [this](CancellationToken) -> QCoro::Task<> {
        co_await m_recordingOperations.start(false, m_gestureApplication, m_gestureChatTarget);
    });
}

void AppStore::hotkeyReleased(double heldSeconds, bool isRightCommand)
{
    const bool longPress = heldSeconds >= longPressSeconds;
    if (isRightCommand) {
        logEvent(lcVoiceStartup,
                 EventLine("rightCommand.release.received").add("elapsedMs", qint64(heldSeconds * 1000.0)));
        if (m_loginBlockedHotkeyGesture) {
            m_loginBlockedHotkeyGesture = false;
            return;
        }
        // Both flags are taken and cleared before the returns below, so a short press that leaves
        // its recording running does not affect the next gesture.
        const bool pressedWhile = m_rightCommandPressedWhileRecording;
        const bool started = m_rightCommandStartedRecording;
        m_rightCommandPressedWhileRecording = false;
        m_rightCommandStartedRecording = false;
        if (!(pressedWhile || (started && longPress)))
            return;
        // There is no running recording to stop yet, so the wish to stop, and whether with an AI
        // reply, is noted instead.
        if (m_recordingState.kind() == RecordingState::Kind::requestingPermission) {
            m_stopAfterPermission = true;
            m_stopAfterPermissionWithAI = !pressedWhile;
            return;
        }
        // Held 0.3 s from idle, the key never gets here and recording goes on; the next press and
        // release stop it with ai false. Held 0.6 s from idle, the release stops it with ai true.
        AsyncTask::startDeferred(this, [this, ai = !pressedWhile](CancellationToken) -> QCoro::Task<> {
            co_await m_recordingOperations.stop(ai);
        });
        return;
    }
    if (m_loginBlockedHotkeyGesture) {
        m_loginBlockedHotkeyGesture = false;
        return;
    }
    // Chords are held to talk, so a long hold is the normal dictation: it asks for an AI reply only
    // when the press found a chat window to reply into.
    const bool ai = longPress && m_gestureChatTarget.has_value();
    AsyncTask::startDeferred(
        this, [this, ai](CancellationToken) -> QCoro::Task<> { co_await m_recordingOperations.stop(ai); });
}

// Cancels a recording only if this right Command press began it; one that was already running when
// the key went down carries on.
void AppStore::hotkeyGestureCancelled()
{
    m_loginBlockedHotkeyGesture = false;
    if (m_rightCommandPressedWhileRecording) {
        m_rightCommandPressedWhileRecording = false;
        return;
    }
    if (m_rightCommandStartedRecording)
        m_recordingOperations.cancel();
    m_rightCommandStartedRecording = false;
}

void AppStore::escapePressed()
{
    if (m_recordingState.isBusy())
        m_recordingOperations.cancel();
}
