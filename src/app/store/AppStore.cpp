/*
 * Builds the application's services and controllers from an injected environment, wires them
 * together with callbacks, and fronts them as one object. The forwarding methods pass each call to
 * the controller that owns the state, and the controllers' change signals are emitted again as the
 * store's own. Construction order matters: services come first, then the controllers that hold
 * references to them, then the signal connections, and after those the stored settings,
 * microphone, session, hotkey and start-up task, which rely on all of it. shutdown() stops the
 * work while the objects still exist; the destructor then releases the controllers before the
 * services.
 */
#include "app/store/AppStore.h"

#include "api/account/ClientSessionRecovery.h"
#include "api/core/APIClient.h"
#include "api/core/TransportError.h"
#include "api/recognition/RealtimeTranscription.h"
#include "api/recognition/SpeechWebSocket.h"
#include "app/account/AccountSessionController.h"
#include "app/account/ClientSessionMonitor.h"
#include "app/dictation/DictationController.h"
#include "app/dictation/RecordingOverlayPresenter.h"
#include "app/hotkey/HotkeyGestureController.h"
#include "platform/library/AccountLibraryCache.h"
#include "app/library/AccountLibraryController.h"
#include "app/library/LibraryWorkspaceModel.h"
#include "app/library/SystemContentController.h"
#include "app/status/ServiceStatusController.h"
#include "app/store/AppEnvironment.h"
#include "app/update/UpdateController.h"
#include "app/vocabulary/VocabularyController.h"
#include "domain/core/BuildSettings.h"
#include "domain/core/Clock.h"
#include "domain/core/DecodingError.h"
#include "domain/core/CancellationError.h"
#include "domain/library/ReplacementRuleParser.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/audio/SpeechPresenceGate.h"
#include "platform/desktop/ChatWindowCapture.h"
#include "platform/desktop/FrontApplicationProbe.h"
#include "platform/desktop/PermissionProbe.h"
#include "platform/desktop/ProgramLauncher.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/keyboard/DesktopKeyboard.h"
#include "platform/keyboard/GlobalHotkeyService.h"
#include "platform/keyboard/TextInjector.h"
#include "platform/storage/AppDirectories.h"
#include "platform/storage/JSONStore.h"
#include "platform/storage/StorageError.h"

#include <QDir>
#include <QPointer>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// The library's service calls, as free coroutines: their arguments live in the frame, not in a hook's lambda.
QCoro::Task<LibrarySnapshot> fetchLibrary(QPointer<AppStore> store, std::function<bool()> validSession,
                                          CancellationToken cancellation)
{
    // The hook holds a guarded pointer, so a store that has gone is noticed here and ends the call
    // as a cancellation instead of reaching through a dead object. After this check the result is
    // passed straight through and the store isn't touched again.
    if (!store)
        throw CancellationError();
    co_return co_await store->api()->fetchUserLibrary(std::move(validSession), std::move(cancellation));
}

QCoro::Task<LibraryRemoteEntry> putLibrary(QPointer<AppStore> store, LibraryChange change,
                                           std::function<bool()> validSession, CancellationToken cancellation)
{
    if (!store)
        throw CancellationError();
    // validSession is handed on unevaluated: it reads the account and library when the client
    // calls it, not the state at the moment the request was made.
    co_return co_await store->api()->putUserLibrary(std::move(change), std::move(validSession),
                                                    std::move(cancellation));
}

// loadStoredFiles() compares a stored right Command hotkey with this label; any difference makes
// it replace the whole choice with the first preset.
const QString rightCommandLabel = QStringLiteral("右 Command");

// A stored file decoded as T, or `fallback` when it is missing, unreadable, larger than `limit` or doesn't
// decode. Nothing is reported and the file is left as it is.
template<typename T, typename Decode>
T loadStoredFile(const QString& file, qint64 limit, T fallback, Decode decode)
{
    const std::optional<QByteArray> bytes = JSONStore::readFile(file, limit);
    if (!bytes)
        return fallback;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
    // Qt reports an empty file as a parse error too, so it also gives the fallback.
    if (parseError.error != QJsonParseError::NoError)
        return fallback;
    try {
        // A parsed document has either an array or an object at its root. Wrapping whichever it is
        // in a QJsonValue lets one decode function take both forms and decide for itself which it
        // accepts.
        return decode(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()));
    } catch (const DecodingError&) {
        // A DecodingError is the one exception turned into the fallback; anything else that decode
        // throws leaves the function.
        return fallback;
    }
}

// The standard decimal reading of an unsigned 32-bit number: an optional sign, digits only, a
// minus sign only before zero. Anchored at the very end: "$" would also accept a final line end.
std::optional<quint32> parseDeviceNumber(const QString& text)
{
    // The zeros before the number are matched outside the second group, so the length check counts
    // significant digits: "0004294967295" captures "4294967295", ten digits, and passes. For "000"
    // the match gives one zero back to the group, which captures "0".
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("([+-]?)0*([0-9]+)")));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch() || match.capturedLength(2) > 10)
        return std::nullopt;
    // At most ten digits are left here, so the value is no more than 9999999999 and can't overflow
    // 64 bits; the range check that follows therefore sees the true number. "+7" gives 7 and "-0"
    // gives 0, while "-1" and "4294967296" give nothing.
    const qulonglong value = match.captured(2).toULongLong();
    if (value > 0xFFFFFFFFull || (match.captured(1) == QLatin1String("-") && value != 0))
        return std::nullopt;
    return quint32(value);
}

} // namespace

// The environment is taken apart by moving from it, so a field already moved must be reached
// through its member from then on, not through `environment`. The clock and the permission probe
// are dereferenced without a check and must both be set.
AppStore::AppStore(AppEnvironment environment, QObject* parent)
    : QObject(parent), m_clock(*environment.clock), m_permissions(std::move(environment.permissions)),
      m_urlOpener(std::move(environment.urlOpener)), m_programs(std::move(environment.programs)),
      m_keyboard(std::move(environment.keyboard)), m_frontApplication(std::move(environment.frontApplication)),
      m_productWebsite(std::move(environment.productWebsite))
{
    // Published defaults; the permission probes are taken now.
    m_screenCaptureAuthorized.initialize(m_permissions->screenCaptureAuthorized());
    // Kept in a local because the controller that publishes the permissions doesn't exist yet;
    // setInitialPermissions() receives them further down.
    const SystemPermissions permissions = m_permissions->probe();

    // The library and the system content; the workspace waits for its first read.
    m_library = std::make_unique<AccountLibraryController>(
        AccountLibraryCache(AccountLibraryCache::defaultRoot(QStringLiteral("user-library-v1")),
                            std::move(environment.libraryKeyProvider)),
        m_clock);
    // The default has to be in place before the field is moved into the repository below.
    if (!environment.systemContentFetch)
        environment.systemContentFetch = SystemContentRepository::transportFetch(environment.service);
    // The two clock callbacks capture this address rather than the store, so the repository
    // doesn't depend on the store to read the time. The monotonic reading is converted to seconds
    // as a double: 1500 ms becomes 1.5.
    Clock* clock = &m_clock;
    m_systemContent = std::make_unique<SystemContentController>(
        std::make_unique<SystemContentRepository>(
            AccountLibraryCache::defaultRoot(QStringLiteral("role-content-v1")), SystemRoleSnapshot::packaged(),
            std::move(environment.systemContentFetch), [clock] { return clock->wallNow(); },
            [clock] { return std::chrono::duration<double>(clock->monotonicNow()).count(); }),
        SystemRoleSnapshot::packaged());

    // Recording and output, the service client and the session.
    if (!environment.microphoneAuthorization)
        environment.microphoneAuthorization = std::make_unique<GrantedMicrophoneAuthorization>();
    // The recorder takes over both the backend and the authorization, which is why a missing
    // authorization is filled in first.
    m_audioRecorder = std::make_unique<AudioRecorder>(std::move(environment.audioBackend),
                                                      std::move(environment.microphoneAuthorization), m_clock);
    m_floatingOverlay = std::move(environment.overlay);
    // The keyboard and the front application are passed as plain pointers and the permissions as a
    // reference. The store keeps ownership, so these members have to stay alive for as long as the
    // injector uses them.
    m_textInjector =
        std::make_unique<TextInjector>(m_keyboard.get(), std::move(environment.pasteboard), m_frontApplication.get(),
                                       std::move(environment.applicationActivation), *m_permissions, m_clock);
    // The client's token recovery and the recovery's persist step reach the account session, built
    // just below; the recovery's refresh holds only the client.
    const QPointer<AppStore> self(this);
    // The callback is a coroutine: rejectedToken is a parameter and lives in its frame, but `self`
    // is a capture and lives in the callback object. m_accountSession is still null at this point,
    // so no request that could need recovery may start before it is built.
    m_api = std::make_unique<APIClient>(
        environment.service, m_clock, [self](QString rejectedToken) -> QCoro::Task<std::optional<QString>> {
            // With the store gone there is no session to recover, so the request ends as cancelled
            // rather than as a rejected login.
            if (!self)
                throw TransportError(TransportError::Kind::cancelled);
            co_return co_await self->m_accountSession->recoverAuthorization(std::move(rejectedToken));
        });
    // Refreshing and persisting are given as two separate steps. The refresh captures the client's
    // raw pointer, so the recovery must not run it once m_api is gone; the persist step goes
    // through the guarded pointer and throws if there is no store to keep the new credentials.
    m_sessionRecovery = std::make_unique<ClientSessionRecovery>(
        [api = m_api.get()](QString refreshToken, CancellationToken cancellation) {
            return api->refresh(std::move(refreshToken), std::move(cancellation));
        },
        [self](const ClientCredentials& credentials) {
            if (!self)
                throw TransportError(TransportError::Kind::cancelled);
            self->m_accountSession->persist(credentials);
        },
        m_clock);
    // The hooks reach the account session through the store when they are called, so they can be
    // installed before that session exists.
    installLibraryHooks();
    m_desktopWindows = std::move(environment.desktopWindows);
    // Built from borrowed pointers as well: the windows, the front application and the permissions
    // remain the store's.
    m_chatCapture =
        std::make_unique<ChatWindowCapture>(m_desktopWindows.get(), m_frontApplication.get(), m_permissions.get());

    // The JSON store creates the folders (a failure is ignored); then the hotkey service.
    m_storage = std::make_unique<JSONStore>();
    m_hotkeyService = std::make_unique<GlobalHotkeyService>(m_keyboard.get());

    // The controllers, each over the services of its concern.
    m_serviceStatus = std::make_unique<ServiceStatusController>(*m_api);
    // The refresh callback leads to m_serviceStatus, which is why that controller is built first.
    m_accountSession = std::make_unique<AccountSessionController>(
        *m_api, *m_sessionRecovery, std::move(environment.credentialHelper), [this] { return refreshOnlineStatus(); },
        m_clock);
    // The callbacks capture plain `this`, which holds because the store owns the controller and
    // resets it in its destructor. They are matched by position: setLastResult and addHistory take
    // the same argument type, so swapping them would still compile. The readings are functions, so
    // a changed setting or account is seen at the next call without rebuilding anything.
    m_dictation = std::make_unique<DictationController>(
        *m_audioRecorder, m_floatingOverlay.get(), m_clock,
        DictationController::Readings{
            [this] { return account().has_value(); },
            [this] { return settings(); },
            [this] { return glossary(); },
            [this] { return corrections(); },
            [this] { return roleReplacements(); },
            [this] {
                // The front application may be null; recording then has no known target
                // application.
                return m_frontApplication ? m_frontApplication->frontmostApplication()
                                          : std::optional<RunningApplication>();
            },
            [this] { return account() ? std::optional<QString>(account()->userId) : std::nullopt; },
        },
        DictationController::Recognition{
            [this](bool lightFormatting, QStringList words, std::function<void(const QString&)> onText,
                   std::function<void()> onUnavailable, std::function<void()> onReady) {
                // Each transcription gets its own socket and takes ownership of it, so ending one
                // can't affect the connection of the next.
                auto socket = std::make_unique<SpeechWebSocket>(m_api->realtimeSpeechSocket(lightFormatting), m_clock);
                return std::make_unique<RealtimeTranscription>(std::move(socket), std::move(words), std::move(onText),
                                                               std::move(onUnavailable), std::move(onReady), m_clock);
            },
            [this](QString wavPath, QStringList commonWords, QList<CorrectionEntry> corrections, bool lightFormatting,
                   CancellationToken cancellation) {
                return m_api->recognize(std::move(wavPath), std::move(commonWords), std::move(corrections),
                                        lightFormatting, std::move(cancellation));
            },
        },
        DictationController::Effects{
            [this] { m_systemContent->request(SystemContentController::Reason::use); },
            [this] { presentLoginRequired(); },
            [this](const QString& message) { setTransientMessage(message); },
            [this](const QString& section) { openPrivacySettings(section); },
            [this](std::optional<QString> failure) {
                // The optional carries the failure text, and an empty one means success: a present
                // value becomes recognitionFailed with that text, nullopt becomes
                // recognitionSucceeded.
                m_serviceStatus->recordRecognitionOutcome(failure ? OnlineASRHealth::recognitionFailed(*failure)
                                                                  : OnlineASRHealth::recognitionSucceeded());
            },
            [this](const QString& text) { setLastResult(text); },
            [this](const QString& text) { addHistory(text); },
            [this](std::optional<RunningApplication> application) {
                m_textInjector->setTargetApplication(std::move(application));
            },
            // Not awaited: the paste uses the reading once it is there.
            [this] { m_textInjector->prepareClipboardRestore(); },
            [this](QString text, bool restoreClipboard, CancellationToken cancellation,
                   std::function<void()> beforePaste) {
                return m_textInjector->inject(std::move(text), restoreClipboard, std::move(cancellation),
                                              std::move(beforePaste));
            },
            [this](const QString& text) { return m_textInjector->copyToClipboard(text); },
        },
        DictationController::AIReply{
            [this] { prepareAIContext(); },
            [this](DoverevidRequest request, CancellationToken cancellation) {
                return m_api->generateDoverevid(std::move(request), std::move(cancellation));
            },
            [this](const ChatWindowTarget& target) { m_chatCapture->validate(target); },
            [this](bool succeeded) {
                // The status is copied, changed in one field and set again, so whatever the other
                // fields last held survives a reply's outcome.
                AIModelStatus status = aiModelStatus();
                status.replySucceeded = succeeded;
                setAIModelStatus(status);
            },
            [](const QString& wavPath) { return SpeechPresenceGate::hasSpeech(wavPath); },
        });
    // Start, stop and cancel go through the store's own methods, so a hotkey and a direct caller
    // of the store take the same path into the dictation controller. Stopping after a permission
    // question has no such method and goes to the controller directly.
    m_hotkeyGestures = std::make_unique<HotkeyGestureController>(
        *m_hotkeyService, *m_permissions, m_frontApplication.get(), *m_chatCapture,
        HotkeyGestureController::RecordingOperations{
            [this](bool ai, std::optional<RunningApplication> application, std::optional<ChatWindowTarget> chat) {
                return startRecording(ai, std::move(application), std::move(chat));
            },
            [this](bool ai) { return stopRecording(ai); },
            [this] { cancelRecording(); },
            [this](bool ai) { m_dictation->stopAfterPermission(ai); },
        },
        HotkeyGestureController::Readings{
            [this] { return account().has_value(); },
            [this] { return recordingState(); },
            [this] { return settings().hotkey; },
        });
    // Set before forwardSignals() makes its connections, so these first values are not announced
    // through the store's systemPermissionsChanged.
    m_hotkeyGestures->setInitialPermissions(permissions);
    // The stored settings are not loaded yet. Passing a function instead of the current value lets
    // the controller see the user's choice later rather than the default; the input mode reading
    // of the vocabulary below works the same way.
    m_updates = std::make_unique<UpdateController>(*m_api, m_clock,
                                                   UpdateController::Environment{environment.localAcceptanceBuild,
                                                                                 environment.installRoot,
                                                                                 std::move(environment.terminate)},
                                                   [this] { return settings().autoUpdateEnabled; });
    // Reads "glossary.json", "corrections.json" and "statistics.json".
    m_vocabulary = std::make_unique<VocabularyController>(
        *m_storage, m_clock, [this] { return settings().inputMode; }, std::move(environment.vocabularyWrites));
    // All the controllers exist now, and nothing has been restored yet. Connecting here means that
    // what the restoring steps announce, such as a new library owner, reaches its receivers.
    forwardSignals();

    // Stored files, the hotkey label repair and the microphone restore.
    loadStoredFiles();
    // Has to follow loadStoredFiles(), because it picks the device from the settings just read.
    restoreMicrophone();

    // The session kept in the keyring (the helper is waited for here), the hotkey, the update checks
    // and the start-up task.
    restoreCredentials();
    // By now the settings and the kept session are in place, so the gesture controller's readings
    // of the hotkey and the account return restored values instead of defaults.
    configureHotkey();
    startAutomaticUpdateChecks();
    startStartupTask();
}

// The controllers go before the services they hold references to.
AppStore::~AppStore()
{
    // Cancelled before the controllers go, since the task's steps call into them; its token then
    // tells a waiting step not to continue with the next one.
    if (m_startupTask)
        m_startupTask->cancel();
    // The exact reverse of the order of construction. The dictation controller goes before the
    // account session, for example, because its readings ask the store for the account.
    m_vocabulary.reset();
    m_updates.reset();
    m_hotkeyGestures.reset();
    m_dictation.reset();
    m_accountSession.reset();
    m_serviceStatus.reset();
}

// The store keeps no copy of the values announced here. A listener that reads one back through the
// store gets the controller's own value, so the two can't drift apart.
void AppStore::forwardSignals()
{
    connect(m_dictation.get(), &DictationController::recordingStateChanged, this, &AppStore::recordingStateChanged);
    connect(m_dictation.get(), &DictationController::aiGestureActiveChanged, this, &AppStore::aiGestureActiveChanged);
    connect(m_serviceStatus.get(), &ServiceStatusController::onlineASRHealthChanged, this,
            &AppStore::onlineASRHealthChanged);
    connect(m_serviceStatus.get(), &ServiceStatusController::aiModelStatusChanged, this,
            &AppStore::aiModelStatusChanged);
    connect(m_hotkeyGestures.get(), &HotkeyGestureController::hotkeyStatusChanged, this,
            &AppStore::hotkeyStatusChanged);
    connect(m_hotkeyGestures.get(), &HotkeyGestureController::systemPermissionsChanged, this,
            &AppStore::systemPermissionsChanged);
    // The gesture controller has no reference to the account session; the store carries its
    // request for a login across.
    connect(m_hotkeyGestures.get(), &HotkeyGestureController::loginRequired, this, &AppStore::presentLoginRequired);
    connect(m_updates.get(), &UpdateController::updateStatusChanged, this, &AppStore::updateStatusChanged);
    connect(m_updates.get(), &UpdateController::isUpdatingChanged, this, &AppStore::isUpdatingChanged);
    connect(m_vocabulary.get(), &VocabularyController::glossaryChanged, this, &AppStore::glossaryChanged);
    connect(m_vocabulary.get(), &VocabularyController::correctionsChanged, this, &AppStore::correctionsChanged);
    connect(m_vocabulary.get(), &VocabularyController::statisticsChanged, this, &AppStore::statisticsChanged);
    const AccountSessionController* account = m_accountSession.get();
    connect(account, &AccountSessionController::accountChanged, this, &AppStore::accountChanged);
    connect(account, &AccountSessionController::loginStartChanged, this, &AppStore::loginStartChanged);
    connect(account, &AccountSessionController::loginStatusTextChanged, this, &AppStore::loginStatusTextChanged);
    connect(account, &AccountSessionController::loginIsCompletingChanged, this, &AppStore::loginIsCompletingChanged);
    connect(account, &AccountSessionController::loginFailedChanged, this, &AppStore::loginFailedChanged);
    connect(account, &AccountSessionController::showingLoginChanged, this, &AppStore::showingLoginChanged);
    connect(account, &AccountSessionController::showingLoginRequiredChanged, this,
            &AppStore::showingLoginRequiredChanged);
    connect(account, &AccountSessionController::sessionNoticeChanged, this, &AppStore::sessionNoticeChanged);
    connect(account, &AccountSessionController::loginRequiredPulseChanged, this, &AppStore::loginRequiredPulseChanged);
    connect(account, &AccountSessionController::activationRequested, this, &AppStore::activationRequested);
    // The session asks for a stop without knowing the recording state, so the check is made here
    // and an idle dictation is left alone.
    connect(account, &AccountSessionController::activeRecordingMustStop, this, [this] {
        if (recordingState().isBusy())
            cancelRecording();
    });
    // Goes straight to the library, not through the store. The library's owner has to follow the
    // account, because validSession in installLibraryHooks() rejects answers while the two differ.
    connect(account, &AccountSessionController::libraryOwnerChanged, m_library.get(),
            &AccountLibraryController::activate);
    // This tests the exact kind, not isBusy() as above: during a recording the gesture is kept,
    // while in a state of any other kind, busy or not, it is dropped.
    connect(account, &AccountSessionController::loginRequiredDismissed, this, [this] {
        if (recordingState().kind() != RecordingState::Kind::recording)
            m_hotkeyService->discardPendingGesture();
    });
}

void AppStore::save(const QJsonValue& value, const QString& file) const
{
    // A failed write is dropped on purpose of this signature: the method returns nothing, so a
    // caller can't learn of it and the value in memory stays as it is.
    try {
        m_storage->save(value, file);
    } catch (const StorageError&) {
    }
}

void AppStore::loadStoredFiles()
{
    // The settings are a few short values; 1 MiB is far beyond any file this application wrote.
    AppSettings settings =
        loadStoredFile(QStringLiteral("settings.json"), 1024 * 1024, AppSettings(), &AppSettings::fromJson);
    // Older builds stored other labels for the right Command key; its modifier flags mean nothing.
    if (settings.hotkey.keyCode == HotkeyChoice::rightCommandKeyCode && settings.hotkey.label != rightCommandLabel)
        settings.hotkey = HotkeyChoice::presets().first();
    // The repaired hotkey is put in memory without a call to save(), so loading by itself doesn't
    // ask for the file to be rewritten.
    m_settings.initialize(settings);
}

// The settings can name the microphone by UID or by a device number kept as text. The UID wins
// when both are there. A number is used only without a UID, and if it finds its device the UID is
// added to the settings. With neither, or with text that isn't a number, the recorder's own choice
// stands.
void AppStore::restoreMicrophone()
{
    if (settings().selectedMicrophoneUID) {
        m_audioRecorder->selectInputDevice(*settings().selectedMicrophoneUID);
        return;
    }
    if (!settings().selectedMicrophoneID)
        return;
    const std::optional<quint32> number = parseDeviceNumber(*settings().selectedMicrophoneID);
    if (!number)
        return;
    // The explicit optional picks the overload for numbers; the UID above uses the one for
    // strings.
    m_audioRecorder->selectInputDevice(std::optional<quint32>(*number));
    AppSettings updated = settings();
    // Only the device asked for counts: when it is gone the recorder keeps its preferred device,
    // which is not the user's choice and must not be stored as one.
    const std::optional<AudioInputDevice> device = m_audioRecorder->selectedDevice();
    // With "57" stored, a selected device with id 57 has its UID recorded. If the recorder reports
    // id 41 instead, the UID stays empty and the stored number is kept, so the user's choice isn't
    // lost while the device is absent.
    updated.selectedMicrophoneUID =
        device && device->id == *number ? std::optional<QString>(device->uid) : std::nullopt;
    setSettings(updated);
}

void AppStore::setInputDevice(quint32 id)
{
    // The recorder ignores a device it doesn't know, or any change while it records or tests; the
    // settings follow what it actually selected.
    m_audioRecorder->selectInputDevice(std::optional<quint32>(id));
    AppSettings updated = settings();
    const std::optional<quint32> selected = m_audioRecorder->selectedInputDeviceID();
    // Asking for device 5 while the recorder stays on 3 stores "3". This plain decimal text is the
    // form parseDeviceNumber() reads back in restoreMicrophone().
    updated.selectedMicrophoneID = selected ? std::optional<QString>(QString::number(*selected)) : std::nullopt;
    setSettings(updated);
    // Read again because the first setSettings() may have set off other changes; writing the
    // earlier copy back would undo them.
    updated = settings();
    const std::optional<AudioInputDevice> device = m_audioRecorder->selectedDevice();
    updated.selectedMicrophoneUID = device ? std::optional<QString>(device->uid) : std::nullopt;
    setSettings(updated);
}

void AppStore::startStartupTask()
{
    // Nothing cancels it while the store lives: each step decides for itself whether it has anything
    // to do. Kept only so that a store destroyed while a step waits on the network (in tests; the
    // application's store lives as long as the process) ends the step instead of leaving it behind.
    m_startupTask = AsyncTask::startDeferred(this, [this](CancellationToken token) -> QCoro::Task<> {
        // The three steps run one after another. The token is tested after each wait, before
        // `this` is used again, because the task may have been cancelled while it was suspended.
        co_await refreshAIModelStatus(token);
        if (token.isCancelled())
            co_return;
        co_await refreshOnlineStatus(token);
        if (token.isCancelled())
            co_return;
        // This step takes no token, so a cancellation can't reach into it; the test after it is
        // what keeps a cancelled task from announcing the end of the start-up work.
        co_await restoreAccount();
        if (!token.isCancelled())
            Q_EMIT startupWorkEnded();
    });
}

LibraryWorkspaceModel* AppStore::libraryWorkspace()
{
    // Created on first use and then kept, so repeated calls return the same model. The caller only
    // borrows the pointer.
    if (!m_libraryWorkspace)
        m_libraryWorkspace = std::make_unique<LibraryWorkspaceModel>(m_library.get(), m_systemContent.get(), m_clock);
    return m_libraryWorkspace.get();
}

ClientSessionMonitor* AppStore::sessionMonitor()
{
    return m_accountSession->sessionMonitor();
}

void AppStore::shutdown()
{
    // Pending input is handed over first, while the library can still take it;
    // m_library->shutdown() below comes too late for that. Nothing is destroyed in this method, so
    // the getters still have their controllers behind them until the store itself goes.
    m_library->handOverPendingInput();
    // Tests the member instead of calling libraryWorkspace(), which would create a workspace just
    // to cancel its import.
    if (m_libraryWorkspace)
        m_libraryWorkspace->cancelImport();
    m_systemContent->shutdown();
    m_library->shutdown();
    // The recording is cancelled before the gestures and the dictation controller are shut down,
    // while both can still react to it.
    cancelRecording();
    m_hotkeyGestures->shutdown();
    m_dictation->shutdown();
    m_updates->shutdown();
    m_accountSession->shutdown();
    m_vocabulary->shutdown();
}

// --- forwards to the controllers ---

const QList<GlossaryEntry>& AppStore::glossary() const
{
    // Like the other getters that return a reference, this shows the controller's live state. A
    // caller that needs the value as it was before a later change must copy it.
    return m_vocabulary->glossary();
}

void AppStore::setGlossary(const QList<GlossaryEntry>& glossary)
{
    m_vocabulary->setGlossary(glossary);
}

const QList<CorrectionEntry>& AppStore::corrections() const
{
    return m_vocabulary->corrections();
}

void AppStore::setCorrections(const QList<CorrectionEntry>& corrections)
{
    // The store emits nothing itself; a change is announced by the controller and arrives through
    // forwardSignals().
    m_vocabulary->setCorrections(corrections);
}

const UsageStatistics& AppStore::statistics() const
{
    return m_vocabulary->statistics();
}

void AppStore::setStatistics(const UsageStatistics& statistics)
{
    m_vocabulary->setStatistics(statistics);
}

std::optional<QString> AppStore::addGlossaryWord(const QString& word)
{
    return m_vocabulary->addGlossaryWord(word);
}

QCoro::Task<> AppStore::importGlossary(QUrl url)
{
    // Returns the controller's task without awaiting it, so this method has no coroutine frame of
    // its own and the URL moves straight into the controller's call. The other forwards that
    // return a task without co_await work the same way.
    return m_vocabulary->importGlossary(std::move(url));
}

QCoro::Task<qsizetype> AppStore::importCorrectionFile(QUrl url)
{
    return m_vocabulary->importCorrectionFile(std::move(url));
}

std::optional<QString> AppStore::addCorrection(const QString& heard, const QString& replacement)
{
    return m_vocabulary->addCorrection(heard, replacement);
}

void AppStore::addHistory(const QString& text)
{
    m_vocabulary->addHistory(text);
}

const RecordingState& AppStore::recordingState() const
{
    return m_dictation->recordingState();
}

void AppStore::setRecordingState(const RecordingState& state)
{
    m_dictation->setRecordingState(state);
}

const OnlineASRHealth& AppStore::onlineASRHealth() const
{
    return m_serviceStatus->onlineASRHealth();
}

void AppStore::setOnlineASRHealth(const OnlineASRHealth& health)
{
    m_serviceStatus->setOnlineASRHealth(health);
}

const AIModelStatus& AppStore::aiModelStatus() const
{
    return m_serviceStatus->aiModelStatus();
}

void AppStore::setAIModelStatus(const AIModelStatus& status)
{
    m_serviceStatus->setAIModelStatus(status);
}

const QString& AppStore::hotkeyStatus() const
{
    return m_hotkeyGestures->hotkeyStatus();
}

void AppStore::setHotkeyStatus(const QString& status)
{
    m_hotkeyGestures->setHotkeyStatus(status);
}

const SystemPermissions& AppStore::systemPermissions() const
{
    return m_hotkeyGestures->systemPermissions();
}

void AppStore::setSystemPermissions(const SystemPermissions& permissions)
{
    m_hotkeyGestures->setSystemPermissions(permissions);
}

const QString& AppStore::updateStatus() const
{
    return m_updates->updateStatus();
}

void AppStore::setUpdateStatus(const QString& status)
{
    m_updates->setUpdateStatus(status);
}

bool AppStore::isUpdating() const
{
    return m_updates->isUpdating();
}

void AppStore::setIsUpdating(bool updating)
{
    m_updates->setIsUpdating(updating);
}

const std::optional<ClientUser>& AppStore::account() const
{
    // An empty optional means that nobody is logged in: the dictation and gesture controllers are
    // given its has_value() as their login check, and library answers are refused while it is
    // empty.
    return m_accountSession->account();
}

void AppStore::setAccount(const std::optional<ClientUser>& account)
{
    m_accountSession->setAccount(account);
}

const std::optional<WeChatLoginStart>& AppStore::loginStart() const
{
    return m_accountSession->loginStart();
}

const QString& AppStore::loginStatusText() const
{
    return m_accountSession->loginStatusText();
}

void AppStore::setLoginStatusText(const QString& text)
{
    m_accountSession->setLoginStatusText(text);
}

bool AppStore::loginIsCompleting() const
{
    return m_accountSession->loginIsCompleting();
}

void AppStore::setLoginIsCompleting(bool completing)
{
    m_accountSession->setLoginIsCompleting(completing);
}

bool AppStore::loginFailed() const
{
    return m_accountSession->loginFailed();
}

void AppStore::setLoginFailed(bool failed)
{
    m_accountSession->setLoginFailed(failed);
}

bool AppStore::showingLogin() const
{
    return m_accountSession->showingLogin();
}

void AppStore::setShowingLogin(bool showing)
{
    m_accountSession->setShowingLogin(showing);
}

bool AppStore::showingLoginRequired() const
{
    return m_accountSession->showingLoginRequired();
}

void AppStore::setShowingLoginRequired(bool showing)
{
    m_accountSession->setShowingLoginRequired(showing);
}

const std::optional<QString>& AppStore::sessionNotice() const
{
    return m_accountSession->sessionNotice();
}

void AppStore::setSessionNotice(const std::optional<QString>& notice)
{
    m_accountSession->setSessionNotice(notice);
}

int AppStore::loginRequiredPulse() const
{
    return m_accountSession->loginRequiredPulse();
}

void AppStore::setLoginRequiredPulse(int pulse)
{
    m_accountSession->setLoginRequiredPulse(pulse);
}

QCoro::Task<> AppStore::startRecording(bool aiRequested, std::optional<RunningApplication> targetApplication,
                                       std::optional<ChatWindowTarget> chatTarget)
{
    return m_dictation->startRecording(aiRequested, std::move(targetApplication), std::move(chatTarget));
}

QCoro::Task<> AppStore::stopRecording(bool aiRequested)
{
    return m_dictation->stopRecording(aiRequested);
}

void AppStore::cancelRecording()
{
    // shutdown() and the gesture controller's cancel callback come here without testing the state
    // first, so the dictation controller has to accept the call when nothing is being recorded.
    m_dictation->cancelRecording();
}

bool AppStore::aiGestureActive() const
{
    return m_dictation->aiGestureActive();
}

void AppStore::setAIGestureActive(bool active)
{
    m_dictation->setAIGestureActive(active);
}

const std::optional<ChatWindowTarget>& AppStore::recordingChatTarget() const
{
    return m_dictation->recordingChatTarget();
}

DoverevidSession* AppStore::aiSession() const
{
    // The session stays owned by the controller's smart pointer; the caller borrows it and must
    // not delete it.
    return m_dictation->aiSession().get();
}

void AppStore::stopRealtimeTranscription()
{
    m_dictation->stopRealtimeTranscription();
}

void AppStore::syncFloatingOverlay()
{
    m_dictation->syncFloatingOverlay();
}

void AppStore::configureHotkey()
{
    m_hotkeyGestures->configureHotkey();
}

void AppStore::refreshHotkey()
{
    m_hotkeyGestures->refreshHotkey();
}

void AppStore::installLibraryHooks()
{
    QPointer<AppStore> self(this);
    // An answer for an account or activation that is no longer current is never handed back.
    const auto validSession = [self](const QString& owner, const QUuid& generation) {
        // Owner and generation are copied when the request starts and compared with the live
        // values when the check is called. An answer requested for generation G1 is refused once
        // the library is at G2, even if the same user is logged in. The order matters: the store
        // and the account are tested before they are dereferenced.
        return std::function<bool()>([self, owner, generation] {
            return self && self->account() && self->account()->userId == owner && self->m_library->owner() == owner &&
                   self->m_library->generation() == generation;
        });
    };
    m_library->setFetch([self, validSession](QString owner, QUuid generation, CancellationToken cancellation) {
        return fetchLibrary(self, validSession(owner, generation), std::move(cancellation));
    });
    m_library->setPut(
        [self, validSession](LibraryChange change, QString owner, QUuid generation, CancellationToken cancellation) {
            return putLibrary(self, std::move(change), validSession(owner, generation), std::move(cancellation));
        });
    // Templates are still available without a store: the packaged snapshot answers instead of the
    // current system content.
    m_library->setTemplateProvider([self](const QString& base, const QString& document) {
        return self ? self->m_systemContent->templateFor(base, document)
                    : SystemRoleSnapshot::packaged().templateFor(base, document);
    });
}

// The list is built anew on each call, hence the return by value, and it follows a change of role
// or of system content without any cache to clear. Without a current role base, "none" is looked
// up.
QList<CorrectionEntry> AppStore::roleReplacements() const
{
    // The rules come from the system content of the built-in role the current role is based on.
    const QString base = m_library->currentRoleBase().value_or(QStringLiteral("none"));
    const std::optional<QString> document = m_systemContent->read(base, QStringLiteral("违禁词替换.md"));
    // A document that can't be read becomes an empty text for the parser rather than an error, so
    // recording doesn't depend on the rules being there.
    return ReplacementRuleParser::parse(document.value_or(QString()));
}

const QList<CorrectionEntry>& AppStore::recordingReplacements() const
{
    // This is the list the dictation controller holds; unlike roleReplacements() it is not looked
    // up and parsed again.
    return m_dictation->recordingReplacements();
}

void AppStore::presentLoginRequired()
{
    m_accountSession->presentLoginRequired();
}

void AppStore::clearLoginBlockedHotkeyGesture()
{
    m_hotkeyGestures->clearLoginBlockedHotkeyGesture();
}

void AppStore::restoreCredentials()
{
    m_accountSession->restoreCredentials();
}

QCoro::Task<> AppStore::restoreAccount()
{
    return m_accountSession->restoreAccount();
}

void AppStore::clearClientSession()
{
    m_accountSession->clearClientSession();
}

void AppStore::beginLogin()
{
    m_accountSession->beginLogin();
}

void AppStore::logout()
{
    m_accountSession->logout();
}

QCoro::Task<> AppStore::submitFeedback(QString text)
{
    // The store may be destroyed while the request is on its way. The guarded pointer is taken
    // before the wait because `this` can't be tested afterwards, and the message is shown only if
    // the store still exists.
    const QPointer<AppStore> self(this);
    const QString message = co_await m_accountSession->submitFeedback(std::move(text));
    if (self)
        setTransientMessage(message);
}

void AppStore::cancelLogin()
{
    m_accountSession->cancelLogin();
}

void AppStore::loginCallbackStarted(const QString& sessionID)
{
    m_accountSession->loginCallbackStarted(sessionID);
}

void AppStore::loginPageFailed(const QString& message, const QString& sessionID)
{
    m_accountSession->loginPageFailed(message, sessionID);
}

QCoro::Task<> AppStore::refreshAIModelStatus(CancellationToken cancellation)
{
    return m_serviceStatus->refreshAIModelStatus(std::move(cancellation));
}

QCoro::Task<> AppStore::refreshOnlineStatus(CancellationToken cancellation)
{
    return m_serviceStatus->refreshOnlineStatus(std::move(cancellation));
}

void AppStore::recordRecognitionOutcome(const OnlineASRHealth& outcome)
{
    m_serviceStatus->recordRecognitionOutcome(outcome);
}

int AppStore::onlineASRRevision() const
{
    return m_serviceStatus->onlineASRRevision();
}

void AppStore::startAutomaticUpdateChecks()
{
    m_updates->startAutomaticUpdateChecks();
}

QCoro::Task<> AppStore::checkForUpdates()
{
    return m_updates->checkForUpdates();
}

bool AppStore::isLocalAcceptanceBuild() const
{
    return m_updates->isLocalAcceptanceBuild();
}

bool AppStore::isVersion(QStringView candidate, QStringView reference)
{
    return UpdateController::isVersion(candidate, reference);
}

// --- product web site ---

namespace {

// Strict: a build setting that is not a well-formed web link opens nothing rather than a guess.
std::optional<QUrl> websiteLink(const QString& address)
{
    // QUrl returns the scheme in lower case, so an address written with "HTTPS" still passes the
    // comparison. A bare host name without a scheme parses as a relative URL and is turned down,
    // as are other schemes and links without a host.
    const QUrl link(address, QUrl::StrictMode);
    const QString scheme = link.scheme();
    if (!link.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        link.host().isEmpty())
        return std::nullopt;
    return link;
}

} // namespace

void AppStore::openProductWebsite()
{
    if (const std::optional<QUrl> link = websiteLink(m_productWebsite))
        m_urlOpener->open(*link);
}

bool AppStore::hasProductWebsite() const
{
    // Uses the same test as openProductWebsite(), so the answer is true exactly when that method
    // would hand a link to the opener.
    return websiteLink(m_productWebsite).has_value();
}

// --- main window ---

void AppStore::dismissAccountModals()
{
    // While the login-required notice is showing, nothing is closed at all: the login, profile and
    // help flags keep their values too, not just the notice.
    if (showingLoginRequired())
        return;
    setShowingLogin(false);
    setShowingProfile(false);
    setShowingHelp(false);
}
