#pragma once

#include "app/store/Published.h"
#include "domain/core/AsyncTask.h"
#include "domain/core/Cancellation.h"
#include "domain/desktop/ChatWindowTarget.h"
#include "domain/desktop/RunningApplication.h"
#include "domain/library/CorrectionEntry.h"
#include "domain/library/GlossaryEntry.h"
#include "domain/recognition/UsageStatistics.h"
#include "domain/settings/AppPage.h"
#include "domain/settings/AppSettings.h"

#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class APIClient;
class AccountLibraryController;
class AccountSessionController;
class AudioRecorder;
class ChatWindowCapture;
class DesktopWindowList;
class ClientSessionMonitor;
class ClientSessionRecovery;
class DoverevidSession;

class Clock;
class DesktopKeyboard;
class DictationController;
class FrontApplicationProbe;
class GlobalHotkeyService;
class HotkeyGestureController;
class JSONStore;
class LibraryWorkspaceModel;
class OnlineASRHealth;
class PermissionProbe;
class ProgramLauncher;
class RecordingOverlayPresenter;
class RecordingState;
class ServiceStatusController;
class SystemContentController;
class TextInjector;
class UpdateController;
class UrlOpener;
class VocabularyController;
struct AIModelStatus;
struct ClientUser;
struct AppEnvironment;
struct SystemPermissions;
struct WeChatLoginStart;

// The one central store: owns every service and controller for the life of the process, wires
// them together, publishes what the views show (one change signal per published property, emitted
// on every assignment, after the value is stored) and offers the actions of every page, forwarding
// each to the controller of its concern. Main thread only.
class AppStore : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AppStore)
public:
    explicit AppStore(AppEnvironment environment, QObject* parent = nullptr);
    ~AppStore() override;

    // --- published state ---
    AppPage selectedPage() const { return m_selectedPage.get(); }
    void setSelectedPage(AppPage page) { m_selectedPage.set(page); }
    const AppSettings& settings() const { return m_settings.get(); }
    // Publishes, then saves "settings.json" (every time, also for an equal value).
    void setSettings(const AppSettings& settings) { m_settings.set(settings); }
    // The three publish, then save their files (every time, also for an equal value).
    const QList<GlossaryEntry>& glossary() const;
    void setGlossary(const QList<GlossaryEntry>& glossary);
    const QList<CorrectionEntry>& corrections() const;
    void setCorrections(const QList<CorrectionEntry>& corrections);
    const UsageStatistics& statistics() const;
    void setStatistics(const UsageStatistics& statistics);
    const RecordingState& recordingState() const;
    // Publishes, then syncs the floating overlay (every time, also for an equal value).
    void setRecordingState(const RecordingState& state);
    const QString& lastResult() const { return m_lastResult.get(); }
    // The microphone the settings page chose (a device identifier), kept in the settings.
    void setInputDevice(quint32 id);
    // The current role's replacement rules, as loaded at the latest recording start.
    const QList<CorrectionEntry>& recordingReplacements() const;
    void setLastResult(const QString& text) { m_lastResult.set(text); }
    const std::optional<QString>& transientMessage() const { return m_transientMessage.get(); }
    void setTransientMessage(const std::optional<QString>& message) { m_transientMessage.set(message); }
    const OnlineASRHealth& onlineASRHealth() const;
    void setOnlineASRHealth(const OnlineASRHealth& health);
    const AIModelStatus& aiModelStatus() const;
    void setAIModelStatus(const AIModelStatus& status);
    bool screenCaptureAuthorized() const { return m_screenCaptureAuthorized.get(); }
    void setScreenCaptureAuthorized(bool authorized) { m_screenCaptureAuthorized.set(authorized); }
    // Never set by the gestures here; a cancellation or a failed AI start clears it.
    bool aiGestureActive() const;
    void setAIGestureActive(bool active);
    const QString& hotkeyStatus() const;
    void setHotkeyStatus(const QString& status);
    const SystemPermissions& systemPermissions() const;
    void setSystemPermissions(const SystemPermissions& permissions);
    const QString& updateStatus() const;
    void setUpdateStatus(const QString& status);
    bool isUpdating() const;
    void setIsUpdating(bool updating);
    const std::optional<ClientUser>& account() const;
    void setAccount(const std::optional<ClientUser>& account);
    const std::optional<WeChatLoginStart>& loginStart() const;
    const QString& loginStatusText() const;
    void setLoginStatusText(const QString& text);
    bool loginIsCompleting() const;
    void setLoginIsCompleting(bool completing);
    bool loginFailed() const;
    void setLoginFailed(bool failed);
    bool showingLogin() const;
    void setShowingLogin(bool showing);
    bool showingLoginRequired() const;
    void setShowingLoginRequired(bool showing);
    const std::optional<QString>& sessionNotice() const;
    void setSessionNotice(const std::optional<QString>& notice);
    int loginRequiredPulse() const;
    void setLoginRequiredPulse(int pulse);
    bool showingProfile() const { return m_showingProfile.get(); }
    void setShowingProfile(bool showing) { m_showingProfile.set(showing); }
    bool showingHelp() const { return m_showingHelp.get(); }
    void setShowingHelp(bool showing) { m_showingHelp.set(showing); }

    // --- services ---
    // The one clock everything here waits on; views schedule their own delays on it too.
    Clock& clock() const { return m_clock; }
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
    const ChatWindowCapture& chatCapture() const { return *m_chatCapture; }
    const JSONStore& storage() const { return *m_storage; }
    GlobalHotkeyService* hotkeyService() const { return m_hotkeyService.get(); }

    // --- lifecycle ---
    // Hands pending editor input over and stops every worker, loop, recording and listener.
    void shutdown();

    // --- permissions and login item ---
    void refreshPermissionState();
    QString inputMonitoringPermissionLabel() const;
    // The desktop's own settings for the permission's facility, where the desktop has them: the sound settings for
    // "microphone". X11 grants the other three to every application, so they have none.
    void openPrivacySettings(const QString& section);
    bool hasPrivacySettings(const QString& section) const;
    void updateLaunchAtLogin(bool enabled);
    // The settings page's microphone permission button.
    QCoro::Task<> requestMicrophonePermission();
    // The settings page's screen recording entry. The desktop shows no prompt: the permission is read
    // again, and its privacy pane opened while it is missing.
    void requestScreenCapturePermission();

    // --- dictation ---
    QCoro::Task<> startRecording(bool aiRequested, std::optional<RunningApplication> targetApplication,
                                 std::optional<ChatWindowTarget> chatTarget);
    QCoro::Task<> stopRecording(bool aiRequested);
    void cancelRecording();
    void stopRealtimeTranscription();
    void syncFloatingOverlay();

    // --- AI reply ---
    // Checks, in order, the account, the screen recording permission, the chat window (the recording's,
    // or the one of the application the recording started in) and the library, then prepares the reply
    // session, whose capture of the window starts at once. Throws DoverevidError or LibraryFailure; the
    // chat window found is kept even when a later check fails.
    void prepareAIContext();
    const std::optional<ChatWindowTarget>& recordingChatTarget() const;
    DoverevidSession* aiSession() const;

    // --- vocabulary and history ---
    // Both additions return the refusal's text, having added nothing, when the list's file would grow past what a
    // start reads back.
    std::optional<QString> addGlossaryWord(const QString& word);
    // Both imports read the file on the thread pool and change the list with one assignment (one save). They throw
    // ImportFileError, having changed nothing, when the file is gone, not a regular file, unreadable, not UTF-8 or
    // larger than 2 MiB, and VocabularyFullError when the list's file would grow past what a start reads back.
    QCoro::Task<> importGlossary(QUrl url);
    // Returns the number of rules appended: rules already there, or repeated in the file, are not.
    QCoro::Task<qsizetype> importCorrectionFile(QUrl url);
    std::optional<QString> addCorrection(const QString& heard, const QString& replacement);
    // The dictation pipeline's, with each delivered text: the counts and the newest results.
    void addHistory(const QString& text);

    // --- hotkey ---
    void configureHotkey();
    void refreshHotkey();

    // --- account ---
    // Asks the user to sign in: the login-required card, and the window brought forward.
    void presentLoginRequired();
    // The hotkey press refused for want of an account is over (the card was closed).
    void clearLoginBlockedHotkeyGesture();
    void restoreCredentials();
    QCoro::Task<> restoreAccount();
    // Ends the session here and in the keyring.
    void clearClientSession();
    // --- sign-in ---
    void beginLogin();
    void logout();
    // The help dialog's submission: its outcome becomes the transient message.
    QCoro::Task<> submitFeedback(QString text);
    void cancelLogin();
    void loginCallbackStarted(const QString& sessionID);
    void loginPageFailed(const QString& message, const QString& sessionID);

    // --- service status ---
    // Both never fail; a cancelled call publishes nothing.
    QCoro::Task<> refreshAIModelStatus(CancellationToken cancellation = {});
    QCoro::Task<> refreshOnlineStatus(CancellationToken cancellation = {});
    // The outcome of a real recognition: a newer revision, so a probe already running publishes nothing.
    void recordRecognitionOutcome(const OnlineASRHealth& outcome);
    int onlineASRRevision() const;

    // --- updates ---
    // (Re)starts the automatic checks: one at once, then every six hours while the setting stays on.
    void startAutomaticUpdateChecks();
    // Never fails: every outcome is a text in updateStatus().
    QCoro::Task<> checkForUpdates();
    bool isLocalAcceptanceBuild() const;
    // Whether `candidate` is a strictly newer dotted version than `reference`.
    static bool isVersion(QStringView candidate, QStringView reference);

    // --- product web site ---
    // Asks the desktop to open the product web site in the browser; an address that is not an http(s) link
    // with a host opens nothing.
    void openProductWebsite();
    // Whether the build names an address that opens.
    bool hasProductWebsite() const;

    // --- main window ---
    // A click beside an account dialog: closes the sign-in, profile and help dialogs, in that order; nothing while
    // the login-required card is up.
    void dismissAccountModals();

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
    void aiGestureActiveChanged();
    void hotkeyStatusChanged();
    void systemPermissionsChanged();
    void updateStatusChanged();
    void isUpdatingChanged();
    void accountChanged();
    void loginStartChanged();
    void loginStatusTextChanged();
    void loginIsCompletingChanged();
    void loginFailedChanged();
    void showingLoginChanged();
    void showingLoginRequiredChanged();
    void sessionNoticeChanged();
    void loginRequiredPulseChanged();
    void showingProfileChanged();
    void showingHelpChanged();
    // The start-up work (model and service status, the session's restore) has run to its end.
    void startupWorkEnded();

private:
    void loadStoredFiles();
    void restoreMicrophone();
    void forwardSignals();
    void startStartupTask();
    // The library's service calls and template source, each holding the store weakly.
    void installLibraryHooks();
    // The replacement rules of the account's current role: read at each recording start.
    QList<CorrectionEntry> roleReplacements() const;
    // Saves a published value's file; a failed save leaves the value as it is, unreported.
    void save(const QJsonValue& value, const QString& file) const;

    // The facilities, owned for the whole life of the store.
    Clock& m_clock;
    std::unique_ptr<PermissionProbe> m_permissions;
    std::unique_ptr<UrlOpener> m_urlOpener;
    std::unique_ptr<ProgramLauncher> m_programs;
    std::unique_ptr<DesktopKeyboard> m_keyboard;
    std::unique_ptr<FrontApplicationProbe> m_frontApplication;
    // The product web site's address as the build names it.
    QString m_productWebsite;

    // The services, in the order they are built.
    std::unique_ptr<AccountLibraryController> m_library;
    std::unique_ptr<SystemContentController> m_systemContent;
    std::unique_ptr<LibraryWorkspaceModel> m_libraryWorkspace;
    std::unique_ptr<AudioRecorder> m_audioRecorder;
    std::unique_ptr<RecordingOverlayPresenter> m_floatingOverlay;
    std::unique_ptr<TextInjector> m_textInjector;
    std::unique_ptr<APIClient> m_api;
    std::unique_ptr<ClientSessionRecovery> m_sessionRecovery;
    std::unique_ptr<DesktopWindowList> m_desktopWindows;
    std::unique_ptr<ChatWindowCapture> m_chatCapture;
    std::unique_ptr<JSONStore> m_storage;
    std::unique_ptr<GlobalHotkeyService> m_hotkeyService;

    // One controller per concern.
    std::unique_ptr<ServiceStatusController> m_serviceStatus;
    std::unique_ptr<AccountSessionController> m_accountSession;
    std::unique_ptr<DictationController> m_dictation;
    std::unique_ptr<HotkeyGestureController> m_hotkeyGestures;
    std::unique_ptr<UpdateController> m_updates;
    std::unique_ptr<VocabularyController> m_vocabulary;
    std::optional<AsyncTask> m_startupTask;

    // The store's own published values.
    Published<AppPage> m_selectedPage{AppPage::home, [this] { Q_EMIT selectedPageChanged(); }};
    Published<AppSettings> m_settings{
        {},
        [this] { Q_EMIT settingsChanged(); },
        [this](const AppSettings& value) { save(value.toJson(), QStringLiteral("settings.json")); }};
    Published<QString> m_lastResult{{}, [this] { Q_EMIT lastResultChanged(); }};
    Published<std::optional<QString>> m_transientMessage{std::nullopt, [this] { Q_EMIT transientMessageChanged(); }};
    Published<bool> m_screenCaptureAuthorized{false, [this] { Q_EMIT screenCaptureAuthorizedChanged(); }};
    Published<bool> m_showingProfile{false, [this] { Q_EMIT showingProfileChanged(); }};
    Published<bool> m_showingHelp{false, [this] { Q_EMIT showingHelpChanged(); }};
};
