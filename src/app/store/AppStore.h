#pragma once

#include "app/dictation/RecordingOverlayPresenter.h"
#include "domain/recognition/AIModelStatus.h"
#include "domain/settings/AppPage.h"
#include "domain/settings/AppSettings.h"
#include "domain/core/AsyncTask.h"
#include "domain/desktop/ChatWindowTarget.h"
#include "domain/account/ClientUser.h"
#include "domain/library/CorrectionEntry.h"
#include "domain/library/GlossaryEntry.h"
#include "domain/recognition/OnlineASRHealth.h"
#include "domain/recognition/RecordingState.h"
#include "domain/desktop/RunningApplication.h"
#include "domain/desktop/SystemPermissions.h"
#include "domain/recognition/UsageStatistics.h"
#include "platform/audio/AudioCaptureBackend.h"
#include "platform/desktop/ChatWindowCapture.h"
#include "platform/desktop/FrontApplicationProbe.h"
#include "platform/keyboard/KeyEventSource.h"
#include "platform/storage/JSONStore.h"
#include "platform/audio/MicrophoneAuthorization.h"
#include "platform/desktop/PermissionProbe.h"
#include "platform/desktop/UrlOpener.h"

#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class APIClient;
class AccountLibraryController;
class AudioRecorder;
class ClientSessionMonitor;
class ClientSessionRecovery;
class DoverevidSession;

class GlobalHotkeyService;
class LibraryWorkspaceModel;
class RealtimeTranscription;
class SystemContentController;
class TextInjector;

// The central store: owns every service for the life of the process, publishes what the views
// show (one change signal per published property, emitted on every assignment) and offers the
// actions of every page. Main thread only.
class AppStore : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AppStore)
public:
    // The platform facilities the store works through; tests pass substitutes.
    using CredentialHelper = std::function<QByteArray(const QString&, const QString&, const QByteArray&)>;
    struct Environment
    {
        std::unique_ptr<PermissionProbe> permissions;
        std::unique_ptr<UrlOpener> urlOpener;
        std::unique_ptr<AudioCaptureBackend> audioBackend;
        std::unique_ptr<MicrophoneAuthorization> microphoneAuthorization;
        std::unique_ptr<KeyEventSource> keyEvents;
        std::unique_ptr<FrontApplicationProbe> frontApplication;
        std::unique_ptr<RecordingOverlayPresenter> overlay;
        // Runs the credentials helper: (command, account, input) → its output, or throws. None:
        // no stored session (tests that don't script one).
        CredentialHelper credentialHelper;
    };

    explicit AppStore(Environment environment, QObject* parent = nullptr);
    ~AppStore() override;

    // --- published state ---
    AppPage selectedPage() const { return m_selectedPage; }
    void setSelectedPage(AppPage page);
    const AppSettings& settings() const { return m_settings; }
    // Publishes, then saves "settings.json" (every time, also for an equal value).
    void setSettings(const AppSettings& settings);
    const QList<GlossaryEntry>& glossary() const { return m_glossary; }
    void setGlossary(const QList<GlossaryEntry>& glossary);
    const QList<CorrectionEntry>& corrections() const { return m_corrections; }
    void setCorrections(const QList<CorrectionEntry>& corrections);
    const UsageStatistics& statistics() const { return m_statistics; }
    void setStatistics(const UsageStatistics& statistics);
    const RecordingState& recordingState() const { return m_recordingState; }
    // Publishes, then syncs the floating overlay (every time, also for an equal value).
    void setRecordingState(const RecordingState& state);
    const QString& lastResult() const { return m_lastResult; }
    void setLastResult(const QString& text);
    const std::optional<QString>& transientMessage() const { return m_transientMessage; }
    void setTransientMessage(const std::optional<QString>& message);
    const OnlineASRHealth& onlineASRHealth() const { return m_onlineASRHealth; }
    void setOnlineASRHealth(const OnlineASRHealth& health);
    const AIModelStatus& aiModelStatus() const { return m_aiModelStatus; }
    void setAIModelStatus(const AIModelStatus& status);
    bool screenCaptureAuthorized() const { return m_screenCaptureAuthorized; }
    void setScreenCaptureAuthorized(bool authorized);
    const QString& hotkeyStatus() const { return m_hotkeyStatus; }
    void setHotkeyStatus(const QString& status);
    const SystemPermissions& systemPermissions() const { return m_systemPermissions; }
    void setSystemPermissions(const SystemPermissions& permissions);
    const QString& updateStatus() const { return m_updateStatus; }
    void setUpdateStatus(const QString& status);
    bool isUpdating() const { return m_isUpdating; }
    void setIsUpdating(bool updating);
    const std::optional<ClientUser>& account() const { return m_account; }
    void setAccount(const std::optional<ClientUser>& account);
    const QString& loginStatusText() const { return m_loginStatusText; }
    void setLoginStatusText(const QString& text);
    bool loginIsCompleting() const { return m_loginIsCompleting; }
    void setLoginIsCompleting(bool completing);
    bool loginFailed() const { return m_loginFailed; }
    void setLoginFailed(bool failed);
    bool showingLogin() const { return m_showingLogin; }
    void setShowingLogin(bool showing);
    bool showingLoginRequired() const { return m_showingLoginRequired; }
    void setShowingLoginRequired(bool showing);
    const std::optional<QString>& sessionNotice() const { return m_sessionNotice; }
    void setSessionNotice(const std::optional<QString>& notice);
    int loginRequiredPulse() const { return m_loginRequiredPulse; }
    void setLoginRequiredPulse(int pulse);
    bool showingProfile() const { return m_showingProfile; }
    void setShowingProfile(bool showing);
    bool showingHelp() const { return m_showingHelp; }
    void setShowingHelp(bool showing);

    // --- services ---
    AccountLibraryController* library() const { return m_library.get(); }
    SystemContentController* systemContent() const { return m_systemContent.get(); }
    // Made on first read.
    LibraryWorkspaceModel* libraryWorkspace();
    AudioRecorder* audioRecorder() const { return m_audioRecorder.get(); }
    RecordingOverlayPresenter* floatingOverlay() const { return m_floatingOverlay.get(); }
    TextInjector* textInjector() const { return m_textInjector.get(); }
    APIClient* api() const { return m_api.get(); }
    ClientSessionRecovery* sessionRecovery() const { return m_sessionRecovery.get(); }
    // Made on first read.
    ClientSessionMonitor* sessionMonitor();
    const ChatWindowCapture& chatCapture() const { return m_chatCapture; }
    const JSONStore& storage() const { return *m_storage; }
    GlobalHotkeyService* hotkeyService() const { return m_hotkeyService.get(); }

    // --- lifecycle ---
    // Hands pending editor input over and stops every worker, loop, recording and listener.
    void shutdown();

    // --- permissions and login item ---
    void refreshPermissionState();
    QString inputMonitoringPermissionLabel() const;
    void openPrivacySettings(const QString& section);
    void updateLaunchAtLogin(bool enabled);
    // The settings page's microphone permission button.
    QCoro::Task<> requestMicrophonePermission();

    // --- dictation ---
    QCoro::Task<> startRecording(bool aiRequested, std::optional<RunningApplication> targetApplication,
                                 std::optional<ChatWindowTarget> chatTarget);
    QCoro::Task<> stopRecording(bool aiRequested);
    void cancelRecording();
    void stopRealtimeTranscription();
    void syncFloatingOverlay();

    // --- hotkey ---
    void configureHotkey();
    void refreshHotkey();

    // The recording operations the hotkey rules start. They are the store's own; tests put recording
    // fakes in their place.
    struct RecordingOperations
    {
        std::function<QCoro::Task<>(bool, std::optional<RunningApplication>, std::optional<ChatWindowTarget>)> start;
        std::function<QCoro::Task<>(bool)> stop;
        std::function<void()> cancel;
    };
    void setRecordingOperationsForTesting(RecordingOperations operations);
    bool stopAfterPermission() const { return m_stopAfterPermission; }
    bool stopAfterPermissionWithAI() const { return m_stopAfterPermissionWithAI; }
    const std::optional<RunningApplication>& gestureApplication() const { return m_gestureApplication; }
    const std::optional<ChatWindowTarget>& gestureChatTarget() const { return m_gestureChatTarget; }
    bool loginBlockedHotkeyGesture() const { return m_loginBlockedHotkeyGesture; }

    // --- account ---
    // Asks the user to sign in: the login-required card, and the window brought forward.
    void presentLoginRequired();

    // --- account and service status ---
    void restoreCredentials();
    QCoro::Task<> restoreAccount();
    // Both never fail; a cancelled call publishes nothing.
    QCoro::Task<> refreshAIModelStatus(CancellationToken cancellation = {});
    QCoro::Task<> refreshOnlineStatus(CancellationToken cancellation = {});
    // The outcome of a real recognition: a newer revision, so a probe already running publishes nothing.
    void recordRecognitionOutcome(const OnlineASRHealth& outcome);
    int onlineASRRevision() const { return m_onlineASRRevision; }

    // --- updates ---
    void startAutomaticUpdateChecks();
    const std::optional<AsyncTask>& automaticUpdateTask() const { return m_automaticUpdateTask; }

Q_SIGNALS:
    // The application should come to the front with its visible window.
    void activationRequested();

    void selectedPageChanged();
    void settingsChanged();
    void glossaryChanged();
    void correctionsChanged();
    void statisticsChanged();
    void recordingStateChanged();
    void lastResultChanged();
    void transientMessageChanged();
    void onlineASRHealthChanged();
    void aiModelStatusChanged();
    void screenCaptureAuthorizedChanged();
    void hotkeyStatusChanged();
    void systemPermissionsChanged();
    void updateStatusChanged();
    void isUpdatingChanged();
    void accountChanged();
    void loginStatusTextChanged();
    void loginIsCompletingChanged();
    void loginFailedChanged();
    void showingLoginChanged();
    void showingLoginRequiredChanged();
    void sessionNoticeChanged();
    void loginRequiredPulseChanged();
    void showingProfileChanged();
    void showingHelpChanged();

private:
    void loadStoredFiles();
    void restoreMicrophone();
    void installBindings();
    void installHotkeyRules();
    void hotkeyPressed(bool isRightCommand);
    void hotkeyReleased(double heldSeconds, bool isRightCommand);
    void hotkeyGestureCancelled();
    void escapePressed();
    void startStartupTask();
    QCoro::Task<> checkForUpdatesAutomatically();

    Environment m_environment;

    AppPage m_selectedPage = AppPage::home;
    AppSettings m_settings;
    QList<GlossaryEntry> m_glossary;
    QList<CorrectionEntry> m_corrections;
    UsageStatistics m_statistics;
    RecordingState m_recordingState = RecordingState::idle();
    QString m_lastResult;
    std::optional<QString> m_transientMessage;
    OnlineASRHealth m_onlineASRHealth = OnlineASRHealth::checking();
    AIModelStatus m_aiModelStatus;
    bool m_screenCaptureAuthorized = false;
    QString m_hotkeyStatus;
    SystemPermissions m_systemPermissions;
    QString m_updateStatus = QStringLiteral("尚未检查更新。");
    bool m_isUpdating = false;
    std::optional<ClientUser> m_account;
    std::unique_ptr<AccountLibraryController> m_library;
    std::unique_ptr<SystemContentController> m_systemContent;
    std::unique_ptr<LibraryWorkspaceModel> m_libraryWorkspace;
    QList<CorrectionEntry> m_recordingReplacements;
    QString m_loginStatusText;
    bool m_loginIsCompleting = false;
    bool m_loginFailed = false;
    bool m_showingLogin = false;
    bool m_showingLoginRequired = false;
    std::optional<QString> m_sessionNotice;
    int m_loginRequiredPulse = 0;
    bool m_showingProfile = false;
    bool m_showingHelp = false;
    std::unique_ptr<AudioRecorder> m_audioRecorder;
    std::unique_ptr<RecordingOverlayPresenter> m_floatingOverlay;
    std::unique_ptr<RealtimeTranscription> m_realtimeTranscription;
    std::unique_ptr<TextInjector> m_textInjector;
    std::unique_ptr<APIClient> m_api;
    std::unique_ptr<ClientSessionRecovery> m_sessionRecovery;
    std::unique_ptr<ClientSessionMonitor> m_sessionMonitor;
    ChatWindowCapture m_chatCapture;
    std::unique_ptr<DoverevidSession> m_aiSession;
    std::optional<RunningApplication> m_gestureApplication;
    std::optional<ChatWindowTarget> m_gestureChatTarget;
    std::optional<ChatWindowTarget> m_recordingChatTarget;
    bool m_recordingIsAI = false;
    std::unique_ptr<JSONStore> m_storage;
    std::unique_ptr<GlobalHotkeyService> m_hotkeyService;
    std::optional<AsyncTask> m_loginTask;
    std::optional<AsyncTask> m_recognitionTask;
    std::optional<AsyncTask> m_automaticUpdateTask;
    std::optional<QUuid> m_loginAttemptID;
    bool m_rightCommandPressedWhileRecording = false;
    bool m_rightCommandStartedRecording = false;
    bool m_stopAfterPermission = false;
    bool m_stopAfterPermissionWithAI = false;
    std::optional<QUuid> m_recordingStartRequestID;
    std::optional<QUuid> m_recognitionRequestID;
    bool m_loginBlockedHotkeyGesture = false;
    bool m_onlineStatusRefreshInProgress = false;
    int m_onlineASRRevision = 0;
    bool m_aiConfigRefreshInProgress = false;
    RecordingOperations m_recordingOperations;
};
