#pragma once

#include "app/dictation/DoverevidSession.h"
#include "app/store/Published.h"
#include "domain/core/AsyncTask.h"
#include "domain/desktop/ChatWindowTarget.h"
#include "domain/desktop/RunningApplication.h"
#include "domain/dictation/TextPostProcessing.h"
#include "domain/library/CorrectionEntry.h"
#include "domain/library/GlossaryEntry.h"
#include "domain/recognition/RecordingState.h"
#include "domain/settings/AppSettings.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AudioRecorder;
class Clock;
class PcmRelay;
class RealtimeTranscription;
class RecordingOverlayPresenter;

// One dictation at a time, from the start of the recording to the text pasted into the application
// that was in front: the recording, its streaming and batch recognition, the clean-up of the text
// and its delivery, and what the overlay shows of it. A recording stopped as an AI request turns its
// words into the instruction of an AI reply for the chat window it was made in, and the reply is
// delivered in the dictated text's place. Runs that a newer start, stop or cancel has replaced are
// recognised by their request identifier after every wait and end without a trace. Main thread.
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
        // The signed-in account's user id; nothing when signed out.
        std::function<std::optional<QString>()> accountUserID;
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
        // Reads the clipboard for the coming paste's restore while the recognition runs, so the paste need
        // not wait for it.
        std::function<void()> prepareClipboardRestore;
        // Pastes into the target application; throws with a user-facing description. `beforePaste`, when
        // given, runs right before the keystroke and throws to keep the text from being pasted.
        std::function<QCoro::Task<>(QString text, bool restoreClipboard, CancellationToken cancellation,
                                    std::function<void()> beforePaste)>
            inject;
        // Leaves the text on the clipboard (after a failed paste); false when that failed too.
        std::function<bool(const QString&)> copyToClipboard;
    };

    // What an AI request needs beyond a dictation.
    struct AIReply
    {
        // Makes sure everything the reply needs is in place and prepares its session, through
        // setRecordingChatTarget() and setAISession(); throws with a user-facing description.
        std::function<void()> prepareContext;
        // Sends a finished request; gives the reply text.
        DoverevidSession::Send send;
        // Throws with a user-facing description unless the chat window is still the one replied to.
        std::function<void(const ChatWindowTarget&)> validateChat;
        // Whether the last AI reply worked.
        std::function<void(bool)> setReplySucceeded;
        // Whether the recording holds speech; nothing when that cannot be told.
        std::function<std::optional<bool>(const QString& wavPath)> hasSpeech;
    };

    static constexpr double streamTimeoutSeconds = 12.0;
    // An AI request shorter than this holds no instruction, whatever it recorded.
    static constexpr double shortestInstructionSeconds = 0.12;
    // The loudness that counts as speech when the speech gate cannot tell (0 to 1).
    static constexpr float instructionPeak = 0.012f;

    // Without an overlay nothing is shown over other applications.
    DictationController(AudioRecorder& recorder, RecordingOverlayPresenter* overlay, Clock& clock, Readings readings,
                        Recognition recognition, Effects effects, AIReply aiReply, QObject* parent = nullptr);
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

    // Whether an AI request's recording holds a spoken instruction: not when it lasted under
    // shortestInstructionSeconds; otherwise the speech gate's verdict (asked only then), or, when the
    // gate cannot tell, a peak of at least instructionPeak.
    static bool hasVoiceInstruction(double durationSeconds, const std::function<std::optional<bool>()>& speechGate,
                                    float capturePeak);

    // The chat window of the current recording: given at the start or found by the AI context.
    const std::optional<ChatWindowTarget>& recordingChatTarget() const { return m_recordingChatTarget; }
    void setRecordingChatTarget(const std::optional<ChatWindowTarget>& target) { m_recordingChatTarget = target; }
    // The prepared AI reply of the current recording; a new one replaces the old without cancelling it.
    const std::shared_ptr<DoverevidSession>& aiSession() const { return m_aiSession; }
    void setAISession(std::shared_ptr<DoverevidSession> session) { m_aiSession = std::move(session); }
    bool recordingIsAI() const { return m_recordingIsAI; }
    bool aiGestureActive() const { return m_aiGestureActive.get(); }
    void setAIGestureActive(bool active) { m_aiGestureActive.set(active); }

    // Cancels the recognition task and the AI session.
    void shutdown();

Q_SIGNALS:
    void recordingStateChanged();
    void aiGestureActiveChanged();

private:
    QCoro::Task<> recognize(QString url, bool aiRequested, QUuid requestID, bool hasVoiceInstruction,
                            CancellationToken cancellation);
    // Publishes the text as the result, adds it to the history and pastes it; a reply only after its chat
    // window has been checked again. A failed check or paste leaves the text on the clipboard and says so.
    QCoro::Task<> deliver(QString text, std::optional<ChatWindowTarget> chatTarget, CancellationToken cancellation,
                          QPointer<DictationController> self, QUuid requestID);
    // What post-processing starts from: the input mode and the corrections as they are now, the rules of the
    // recording's start.
    TextPostProcessing postProcessing() const;
    // Cancels the AI session, if any, and forgets it.
    void dropAISession();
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
    AIReply m_ai;
    Published<RecordingState> m_recordingState{RecordingState::idle(), [this] {
                                                   Q_EMIT recordingStateChanged();
                                                   syncFloatingOverlay();
                                               }};
    std::shared_ptr<RealtimeTranscription> m_realtimeTranscription;
    std::shared_ptr<PcmRelay> m_pcmRelay;
    std::shared_ptr<DoverevidSession> m_aiSession;
    std::optional<AsyncTask> m_recognitionTask;
    std::optional<ChatWindowTarget> m_recordingChatTarget;
    QList<CorrectionEntry> m_recordingReplacements;
    bool m_recordingIsAI = false;
    Published<bool> m_aiGestureActive{false, [this] { Q_EMIT aiGestureActiveChanged(); }};
    bool m_stopAfterPermission = false;
    bool m_stopAfterPermissionWithAI = false;
    std::optional<QUuid> m_recordingStartRequestID;
    std::optional<QUuid> m_recognitionRequestID;
    std::chrono::nanoseconds m_startedAt{0};
};
