#pragma once

#include "app/store/Published.h"
#include "domain/core/AsyncTask.h"
#include "domain/desktop/ChatWindowTarget.h"
#include "domain/desktop/RunningApplication.h"
#include "domain/recognition/RecordingState.h"

#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AudioRecorder;
class DoverevidSession;
class RealtimeTranscription;
class RecordingOverlayPresenter;

// One dictation at a time: the recording, its streaming recognition and what the overlay shows of
// it. Main thread.
class DictationController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DictationController)
public:
    // Without an overlay nothing is shown over other applications.
    DictationController(AudioRecorder& recorder, RecordingOverlayPresenter* overlay, QObject* parent = nullptr);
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
    void captureFailed(const QString& message);

    AudioRecorder& m_recorder;
    RecordingOverlayPresenter* m_overlay;
    Published<RecordingState> m_recordingState{RecordingState::idle(), [this] {
                                                   Q_EMIT recordingStateChanged();
                                                   syncFloatingOverlay();
                                               }};
    std::unique_ptr<RealtimeTranscription> m_realtimeTranscription;
    std::unique_ptr<DoverevidSession> m_aiSession;
    std::optional<AsyncTask> m_recognitionTask;
    std::optional<ChatWindowTarget> m_recordingChatTarget;
    bool m_recordingIsAI = false;
    bool m_stopAfterPermission = false;
    bool m_stopAfterPermissionWithAI = false;
    std::optional<QUuid> m_recordingStartRequestID;
    std::optional<QUuid> m_recognitionRequestID;
};
