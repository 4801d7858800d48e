#include "app/store/AppStore.h"

#include "api/core/APIClient.h"
#include "api/account/ClientSessionRecovery.h"
#include "api/recognition/RealtimeTranscription.h"
#include "app/library/AccountLibraryCache.h"
#include "app/library/AccountLibraryController.h"
#include "app/account/ClientSessionMonitor.h"
#include "app/dictation/DoverevidSession.h"
#include "app/library/LibraryWorkspaceModel.h"
#include "app/dictation/RecordingOverlayPresenter.h"
#include "app/library/SystemContentController.h"
#include "domain/core/Clock.h"
#include "domain/core/DecodingError.h"
#include "domain/core/JsonDecode.h"
#include "domain/core/Logging.h"
#include "platform/storage/AppDirectories.h"
#include "platform/audio/AudioCaptureBackend.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/keyboard/GlobalHotkeyService.h"
#include "platform/desktop/PermissionProbe.h"
#include "platform/keyboard/TextInjector.h"

#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

const QString rightCommandLabel = QStringLiteral("右 Command");

// A stored file decoded as T, or `fallback` when it is missing, unreadable or doesn't decode.
// Nothing is reported and the file is left as it is.
template<typename T, typename Decode>
T loadStoredFile(const QString& file, T fallback, Decode decode)
{
    const std::optional<QByteArray> bytes = JSONStore::readFile(file);
    if (!bytes)
        return fallback;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fallback;
    try {
        return decode(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()));
    } catch (const DecodingError&) {
        return fallback;
    }
}

// The standard decimal reading of an unsigned 32-bit number: an optional sign, digits only, a
// minus sign only before zero. Anchored at the very end: "$" would also accept a final line end.
std::optional<quint32> parseDeviceNumber(const QString& text)
{
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("([+-]?)0*([0-9]+)")));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch() || match.capturedLength(2) > 10)
        return std::nullopt;
    const qulonglong value = match.captured(2).toULongLong();
    if (value > 0xFFFFFFFFull || (match.captured(1) == QLatin1String("-") && value != 0))
        return std::nullopt;
    return quint32(value);
}

} // namespace

AppStore::AppStore(Environment environment, QObject* parent) : QObject(parent), m_environment(std::move(environment))
{
    // 1. Published defaults; the permission probes are taken now.
    m_screenCaptureAuthorized = m_environment.permissions->screenCaptureAuthorized();
    m_systemPermissions = m_environment.permissions->probe();

    // 2-4. The library and the system content; the workspace waits for its first read.
    m_library = std::make_unique<AccountLibraryController>(
        AccountLibraryCache(QDir(AppDirectories::applicationSupport()).filePath(QStringLiteral("user-library-v1"))));
    m_systemContent = std::make_unique<SystemContentController>();

    // 5-10. Recording, output, the service client and the session services.
    if (!m_environment.microphoneAuthorization)
        m_environment.microphoneAuthorization = std::make_unique<GrantedMicrophoneAuthorization>();
    m_audioRecorder = std::make_unique<AudioRecorder>(
        std::move(m_environment.audioBackend), std::move(m_environment.microphoneAuthorization), Clock::system());
    m_floatingOverlay = std::move(m_environment.overlay);
    m_textInjector = std::make_unique<TextInjector>();
    m_api = std::make_unique<APIClient>();
    m_sessionRecovery = std::make_unique<ClientSessionRecovery>();

    // 11-13. The JSON store creates the folders (a failure is ignored); then the hotkey service.
    m_storage = std::make_unique<JSONStore>();
    m_hotkeyService = std::make_unique<GlobalHotkeyService>(std::move(m_environment.keyEvents));

    // 15-19. Stored files, the hotkey label repair and the microphone restore.
    loadStoredFiles();
    restoreMicrophone();

    // 20-24.
    installBindings();
    installHotkeyRules();
    restoreCredentials();
    configureHotkey();
    startAutomaticUpdateChecks();
    startStartupTask();
}

AppStore::~AppStore()
{
    for (std::optional<AsyncTask>* task : {&m_loginTask, &m_recognitionTask, &m_automaticUpdateTask}) {
        if (*task)
            (*task)->cancel();
    }
}

void AppStore::loadStoredFiles()
{
    AppSettings settings = loadStoredFile(QStringLiteral("settings.json"), AppSettings(), &AppSettings::fromJson);
    // Older builds stored other labels for the right Command key; its modifier flags mean nothing.
    if (settings.hotkey.keyCode == HotkeyChoice::rightCommandKeyCode && settings.hotkey.label != rightCommandLabel)
        settings.hotkey = HotkeyChoice::presets().first();
    m_settings = settings;

    m_glossary =
        loadStoredFile(QStringLiteral("glossary.json"), QList<GlossaryEntry>(), &JsonDecode::listOf<GlossaryEntry>);
    m_corrections = loadStoredFile(QStringLiteral("corrections.json"), QList<CorrectionEntry>(),
                                   &JsonDecode::listOf<CorrectionEntry>);
    m_statistics = loadStoredFile(QStringLiteral("statistics.json"), UsageStatistics(), &UsageStatistics::fromJson);
}

void AppStore::restoreMicrophone()
{
    if (m_settings.selectedMicrophoneUID) {
        m_audioRecorder->selectInputDevice(*m_settings.selectedMicrophoneUID);
        return;
    }
    if (!m_settings.selectedMicrophoneID)
        return;
    const std::optional<quint32> number = parseDeviceNumber(*m_settings.selectedMicrophoneID);
    if (!number)
        return;
    m_audioRecorder->selectInputDevice(std::optional<quint32>(*number));
    AppSettings updated = m_settings;
    // Only the device asked for counts: when it is gone the recorder keeps its preferred device,
    // which is not the user's choice and must not be stored as one.
    const std::optional<AudioInputDevice> device = m_audioRecorder->selectedDevice();
    updated.selectedMicrophoneUID =
        device && device->id == *number ? std::optional<QString>(device->uid) : std::nullopt;
    setSettings(updated);
}

void AppStore::installBindings()
{
    connect(m_audioRecorder.get(), &AudioRecorder::captureFailed, this, [this](const QString& message) {
        if (recordingState().kind() != RecordingState::Kind::recording)
            return;
        cancelRecording();
        setRecordingState(RecordingState::failure(message));
        syncFloatingOverlay();
    });
}

void AppStore::startStartupTask()
{
    // Not kept and never cancelled: each step decides for itself whether it has anything to do.
    AsyncTask::startDeferred(this, [this](CancellationToken) -> QCoro::Task<> {
        co_await refreshAIModelStatus();
        co_await refreshOnlineStatus();
        co_await restoreAccount();
    });
}

LibraryWorkspaceModel* AppStore::libraryWorkspace()
{
    if (!m_libraryWorkspace)
        m_libraryWorkspace = std::make_unique<LibraryWorkspaceModel>(m_library.get(), m_systemContent.get());
    return m_libraryWorkspace.get();
}

ClientSessionMonitor* AppStore::sessionMonitor()
{
    if (!m_sessionMonitor)
        m_sessionMonitor = std::make_unique<ClientSessionMonitor>();
    return m_sessionMonitor.get();
}

void AppStore::shutdown()
{
    if (m_library->beforeAccountSwitch)
        m_library->beforeAccountSwitch();
    m_systemContent->stopped = true;
    if (m_systemContent->worker)
        m_systemContent->worker->cancel();
    for (std::optional<AsyncTask>* task : {&m_library->loop, &m_library->worker}) {
        if (*task)
            (*task)->cancel();
    }
    cancelRecording();
    m_hotkeyService->uninstall();
    for (std::optional<AsyncTask>* task : {&m_loginTask, &m_recognitionTask, &m_automaticUpdateTask}) {
        if (*task)
            (*task)->cancel();
    }
    sessionMonitor()->stop();
}
