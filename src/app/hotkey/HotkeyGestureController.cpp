/*
 * Turns presses and releases of the global hotkey into recording operations. A press notes in
 * flags and targets what it found, and the release reads and clears them to choose between a plain
 * stop, a stop with an AI request and nothing. Right Command toggles: a short press starts a
 * recording and the next press ends it, while a long hold ends its own recording with an AI
 * request. A chord records while it is held. The same class installs the hotkey and words its
 * status from the probed permissions.
 */
#include "app/hotkey/HotkeyGestureController.h"

#include "domain/core/AsyncTask.h"
#include "domain/core/Logging.h"
#include "domain/ai/DoverevidError.h"
#include "domain/desktop/DesktopWording.h"
#include "domain/desktop/DisplaySession.h"
#include "platform/desktop/ChatWindowCapture.h"
#include "platform/desktop/FrontApplicationProbe.h"
#include "platform/desktop/PermissionProbe.h"
#include "platform/keyboard/GlobalHotkeyService.h"

#include <utility>

HotkeyGestureController::HotkeyGestureController(GlobalHotkeyService& service, PermissionProbe& permissions,
                                                 FrontApplicationProbe* frontApplication,
                                                 const ChatWindowCapture& chatCapture, RecordingOperations operations,
                                                 Readings readings, QObject* parent)
    : QObject(parent), m_service(service), m_permissions(permissions), m_frontApplication(frontApplication),
      m_chatCapture(chatCapture), m_operations(std::move(operations)), m_readings(std::move(readings))
{
    connect(&m_service, &GlobalHotkeyService::pressed, this, &HotkeyGestureController::pressed);
    connect(&m_service, &GlobalHotkeyService::released, this, &HotkeyGestureController::released);
    connect(&m_service, &GlobalHotkeyService::gestureCancelled, this, &HotkeyGestureController::gestureCancelled);
    connect(&m_service, &GlobalHotkeyService::escapePressed, this, &HotkeyGestureController::escapePressed);
}

void HotkeyGestureController::configureHotkey()
{
    const SystemPermissions permissions = m_permissions.probe();
    setSystemPermissions(permissions);
    const HotkeyChoice hotkey = m_readings.hotkey();
    const bool installed = m_service.install(hotkey, permissions);

    // For a chord the result of install() says enough; the permission hints further down concern
    // listening for right Command.
    if (!hotkey.isRightCommand()) {
        setHotkeyStatus(installed ? QStringLiteral("组合快捷键已配置。")
                                  : QStringLiteral("全局快捷键不可用；可使用语音按钮。"));
        return;
    }
    // The grant is recorded, yet neither way of listening is open to this process. Tested before
    // `installed`, so the restart hint wins over the general repair hint.
    if (permissions.inputMonitoring == InputMonitoringAccess::granted && !permissions.coreGraphicsListenGranted &&
        !permissions.accessibilityGranted) {
        setHotkeyStatus(
            DesktopWording::shown(QStringLiteral("系统已保存输入监控授权，请重启当前应用以启动右 Command 全局监听。")));
        return;
    }
    if (!installed) {
        setHotkeyStatus(DesktopWording::shown(
            QStringLiteral("右 Command 全局监听未启动。若系统开关已打开，请按下方权限修复步骤重新关联当前应用。")));
        return;
    }
    // XWayland hears the key only while an X11 window is in front: not everywhere.
    setHotkeyStatus(DesktopWording::shown(
        DisplaySession::isWayland()
            ? QStringLiteral("右 Command 监听已启动，仅在 X11 窗口中有效；左 Command 和组合键保持系统原有行为。")
            : QStringLiteral("右 Command 全局监听已启动；左 Command 和组合键保持系统原有行为。")));
}

void HotkeyGestureController::refreshHotkey()
{
    const SystemPermissions permissions = m_permissions.probe();
    const bool changed = permissions != systemPermissions();
    if (changed)
        setSystemPermissions(permissions);
    // Nothing is reinstalled in the middle of a gesture.
    if (m_service.isGestureHeld())
        return;
    if (changed) {
        configureHotkey();
        return;
    }
    // Reached with unchanged permissions, also on the refresh after a change that was first seen
    // mid-gesture. From here on, what is installed is compared with what the grants allow.
    const bool listenGranted =
        permissions.inputMonitoring == InputMonitoringAccess::granted && permissions.coreGraphicsListenGranted;
    // Right Command needs either accessibility or both listening grants; input monitoring alone is
    // not enough.
    const bool insufficient =
        m_readings.hotkey().isRightCommand() && !permissions.accessibilityGranted && !listenGranted;
    // Something is listening already, so it is set up again only if right Command has lost its
    // permissions.
    if (m_service.isRightCommandListenerActive() || m_service.isChordListenerInstalled()) {
        if (insufficient)
            configureHotkey();
        return;
    }
    // Nothing is listening: another attempt is made only when some grant could let it succeed.
    if (permissions.accessibilityGranted || listenGranted)
        configureHotkey();
}

void HotkeyGestureController::shutdown()
{
    m_service.uninstall();
}

void HotkeyGestureController::startLater(std::function<QCoro::Task<>()> operation)
{
    AsyncTask::startDeferred(
        this, [operation = std::move(operation)](CancellationToken) -> QCoro::Task<> { co_await operation(); });
}

void HotkeyGestureController::pressed(bool isRightCommand)
{
    if (isRightCommand)
        logEvent(lcVoiceStartup, EventLine("rightCommand.press.received"));
    if (!m_readings.isSignedIn()) {
        m_loginBlockedHotkeyGesture = true;
        Q_EMIT loginRequired();
        return;
    }
    const RecordingState::Kind state = m_readings.recordingState().kind();
    // Returning before the flags are set turns the release of this right Command press into a
    // no-op.
    if (state == RecordingState::Kind::recognizing || state == RecordingState::Kind::generatingReply)
        return;
    if (isRightCommand) {
        // Exactly one of the two flags becomes true: a press while busy means stop, carried out at
        // the release, and otherwise the press starts a recording.
        const bool busy =
            state == RecordingState::Kind::recording || state == RecordingState::Kind::requestingPermission;
        m_rightCommandPressedWhileRecording = busy;
        m_rightCommandStartedRecording = !busy;
    } else if (state == RecordingState::Kind::recording) {
        return;
    }
    m_gestureApplication = m_frontApplication ? m_frontApplication->frontmostApplication() : std::nullopt;
    // Failing to find a chat window must not stop the dictation, which then starts without a
    // target.
    try {
        m_gestureChatTarget = m_chatCapture.target(m_gestureApplication);
    } catch (const DoverevidError&) {
        m_gestureChatTarget.reset();
    }
    // This press only ends the running recording, so nothing is started.
    if (isRightCommand && m_rightCommandPressedWhileRecording)
        return;
    // Whether this becomes an AI request is decided at the release; the target is read when the
    // task runs, so a quicker second press replaces it (a release before the task ran has taken the
    // chat window with it: the AI context then looks it up again from the application).
    startLater([this] { return m_operations.start(false, m_gestureApplication, m_gestureChatTarget); });
}

void HotkeyGestureController::released(double heldSeconds, bool isRightCommand)
{
    // The chat window belongs to the press that began this gesture. A press turned away (while
    // recording or replying) notes none, so an earlier gesture's window must not outlive its gesture.
    const std::optional<ChatWindowTarget> chatTarget = std::exchange(m_gestureChatTarget, std::nullopt);
    const bool longPress = heldSeconds >= longPressSeconds;
    if (isRightCommand) {
        logEvent(lcVoiceStartup,
                 EventLine("rightCommand.release.received").add("elapsedMs", qint64(heldSeconds * 1000.0)));
        if (m_loginBlockedHotkeyGesture) {
            m_loginBlockedHotkeyGesture = false;
            return;
        }
        // Copied and cleared before the returns below, so that no flag is carried into the next
        // gesture.
        const bool pressedWhile = m_rightCommandPressedWhileRecording;
        const bool started = m_rightCommandStartedRecording;
        m_rightCommandPressedWhileRecording = false;
        m_rightCommandStartedRecording = false;
        // A press that found a recording stops it however short it was; one that started a
        // recording stops it only when held. Released after 0.2 s, the recording goes on until the
        // next press, whose release stops it as plain dictation; released after 0.45 s, it stops
        // at once with an AI request.
        if (!(pressedWhile || (started && longPress)))
            return;
        // There is no recording to stop yet, so the wish is handed over directly, without
        // startLater(). Past the test above, `!pressedWhile` means a long hold that started the
        // recording, hence an AI request.
        if (m_readings.recordingState().kind() == RecordingState::Kind::requestingPermission) {
            m_operations.stopAfterPermission(!pressedWhile);
            return;
        }
        startLater([this, ai = !pressedWhile] { return m_operations.stop(ai); });
        return;
    }
    if (m_loginBlockedHotkeyGesture) {
        m_loginBlockedHotkeyGesture = false;
        return;
    }
    // Chords are held to talk, so a long hold is the normal dictation: it asks for an AI reply only
    // when the press found a chat window to reply into.
    const bool ai = longPress && chatTarget.has_value();
    // Unlike right Command, a chord stops at its release however short the hold: 0.2 s gives plain
    // dictation, 0.5 s with a chat window an AI reply.
    startLater([this, ai] { return m_operations.stop(ai); });
}

void HotkeyGestureController::gestureCancelled()
{
    m_gestureChatTarget.reset();
    m_loginBlockedHotkeyGesture = false;
    // The cancelled press was only going to stop an earlier recording, so that recording carries
    // on.
    if (m_rightCommandPressedWhileRecording) {
        m_rightCommandPressedWhileRecording = false;
        return;
    }
    // A recording begun by this very gesture is thrown away with it. Chords do not set the flag,
    // so for them only the noted target and the login block are cleared.
    if (m_rightCommandStartedRecording)
        m_operations.cancel();
    m_rightCommandStartedRecording = false;
}

void HotkeyGestureController::escapePressed()
{
    // Escape acts only on work in progress, so a finished result or a shown failure is left alone.
    if (m_readings.recordingState().isBusy())
        m_operations.cancel();
}
