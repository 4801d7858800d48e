#pragma once

#include "app/store/Published.h"
#include "domain/core/AsyncTask.h"
#include "domain/desktop/ChatWindowTarget.h"
#include "domain/desktop/RunningApplication.h"
#include "domain/library/CorrectionEntry.h"
#include "domain/library/GlossaryEntry.h"
#include "domain/recognition/RecordingState.h"
#include "domain/settings/AppSettings.h"

#include <QObject>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AudioRecorder;
class Clock;
class DoverevidSession;
class PcmRelay;
class RealtimeTranscription;
class RecordingOverlayPresenter;

// One dictation at a time, from the start of the recording to the text pasted into the application
// that was in front: the recording, its streaming and batch recognition, the clean-up of the text
// and its delivery, and what the overlay shows of it. Runs that a newer start, stop or cancel has
// replaced are recognised by their request identifier after every wait and end without a trace.
// Main thread.
class DictationController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DictationController)
public:
    // What a dictation reads of the rest of the application, each time it needs it.
    struct Readings
    {
        std::function<bool()> isSignedIn;
        std::function<AppSettings()> settings;
        std::function<QList<GlossaryEntry>()> glossary;
        std::function<QList<CorrectionEntry>()> corrections;
        // The replacement rules of the account's current role, parsed; empty without one.
        std::function<QList<CorrectionEntry>()> roleReplacements;
        std::function<std::optional<RunningApplication>()> frontApplication;
    };

    // The service's recognition: the streaming session and the batch upload.
    struct Recognition
    {
        std::function<std::unique_ptr<RealtimeTranscription>(
            bool lightFormatting, QStringList words, std::function<void(const QString&)> onText,
            std::function<void()> onUnavailable, std::function<void()> onReady)>
            openStream;
        std::function<QCoro::Task<QString>(QString wavPath, QStringList commonWords, QList<CorrectionEntry> corrections,
                                           bool lightFormatting, CancellationToken cancellation)>
            upload;
    };

    // What a dictation changes elsewhere.
    struct Effects
    {
        std::function<void()> requestSystemContentCheck;
        std::function<void()> presentLoginRequired;
        std::function<void(const QString&)> showAlert;
        std::function<void(const QString& section)> openPrivacySettings;
        // Whether the recognition gave text (nothing) or failed (its description).
        std::function<void(std::optional<QString> failure)> recognitionOutcome;
        std::function<void(const QString&)> setLastResult;
        std::function<void(const QString&)> addHistory;
        std::function<void(std::optional<RunningApplication>)> setTargetApplication;
        // Pastes into the target application; throws with a user-facing description.
        std::function<QCoro::Task<>(QString text, bool restoreClipboard, CancellationToken cancellation)> inject;
        // Leaves the text on the clipboard (after a failed paste); false when that failed too.
        std::function<bool(const QString&)> copyToClipboard;
    };

    static constexpr double streamTimeoutSeconds = 12.0;

    // Without an overlay nothing is shown over other applications.
    DictationController(AudioRecorder& recorder, RecordingOverlayPresenter* overlay, Clock& clock, Readings readings,
                        Recognition recognition, Effects effects, QObject* parent = nullptr);
    ~DictationController() override;

    const RecordingState& recordingState() const { return m_recordingState.get(); }
    // Publishes, then syncs the overlay (every time, also for an equal value).
    void setRecordingState(const RecordingState& state) { m_recordingState.set(state); }

    QCoro::Task<> startRecording(bool aiRequested, std::optional<RunningApplication> targetApplication,
                                 std::optional<ChatWindowTarget> chatTarget);
    QCoro::Task<> stopRecording(bool aiRequested);
    // Ends whatever runs (recording, recognition, AI reply) and publishes `cancelled`.
    void cancelRecording();
    void stopRealtimeTranscription();
    void syncFloatingOverlay();

    // The role's rules loaded at the latest start, applied to what that recording delivers.
    const QList<CorrectionEntry>& recordingReplacements() const { return m_recordingReplacements; }
    bool hasRealtimeTranscription() const { return m_realtimeTranscription != nullptr; }

    // A stop asked for while the microphone permission is being requested, carried out once the
    // recording has started; a failed start or a cancellation forgets it.
    void stopAfterPermission(bool aiRequested);
    bool isStopAfterPermissionPending() const { return m_stopAfterPermission; }
    bool isStopAfterPermissionWithAI() const { return m_stopAfterPermissionWithAI; }

    // Cancels the recognition task.
    void shutdown();

Q_SIGNALS:
    void recordingStateChanged();

private:
    QCoro::Task<> recognize(QString url, bool aiRequested, QUuid requestID, bool hasVoiceInstruction,
                            CancellationToken cancellation);
    QString postProcess(QString text) const;
    void captureFailed(const QString& message);
    // The microphone went away mid-recording: what was captured is still recognised.
    void inputLost();
    qint64 elapsedMs() const;

    AudioRecorder& m_recorder;
    RecordingOverlayPresenter* m_overlay;
    Clock& m_clock;
    Readings m_readings;
    Recognition m_recognition;
    Effects m_effects;
    Published<RecordingState> m_recordingState{RecordingState::idle(), [this] {
                                                   Q_EMIT recordingStateChanged();
                                                   syncFloatingOverlay();
                                               }};
    std::shared_ptr<RealtimeTranscription> m_realtimeTranscription;
    std::shared_ptr<PcmRelay> m_pcmRelay;
    std::unique_ptr<DoverevidSession> m_aiSession;
    std::optional<AsyncTask> m_recognitionTask;
    std::optional<ChatWindowTarget> m_recordingChatTarget;
    QList<CorrectionEntry> m_recordingReplacements;
    bool m_recordingIsAI = false;
    bool m_stopAfterPermission = false;
    bool m_stopAfterPermissionWithAI = false;
    std::optional<QUuid> m_recordingStartRequestID;
    std::optional<QUuid> m_recognitionRequestID;
    std::chrono::nanoseconds m_startedAt{0};
};
