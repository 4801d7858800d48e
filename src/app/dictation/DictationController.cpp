#include "app/dictation/DictationController.h"

#include "api/recognition/RealtimeTranscription.h"
#include "app/dictation/DoverevidSession.h"
#include "app/dictation/RecordingOverlayPresenter.h"
#include "platform/audio/AudioRecorder.h"

DictationController::DictationController(AudioRecorder& recorder, RecordingOverlayPresenter* overlay, QObject* parent)
    : QObject(parent), m_recorder(recorder), m_overlay(overlay)
{
    connect(&m_recorder, &AudioRecorder::captureFailed, this, &DictationController::captureFailed);
}

DictationController::~DictationController()
{
    if (m_recognitionTask)
        m_recognitionTask->cancel();
}

QCoro::Task<> DictationController::startRecording(bool, std::optional<RunningApplication>,
                                                  std::optional<ChatWindowTarget>)
{
    co_return;
}

QCoro::Task<> DictationController::stopRecording(bool)
{
    co_return;
}

void DictationController::cancelRecording()
{
    stopRealtimeTranscription();
    m_stopAfterPermission = false;
    m_stopAfterPermissionWithAI = false;
    m_recordingStartRequestID.reset();
    if (m_recognitionTask)
        m_recognitionTask->cancel();
    if (m_aiSession) {
        m_aiSession->cancel();
        m_aiSession.reset();
    }
    m_recordingChatTarget.reset();
    m_recordingIsAI = false;
    m_recognitionRequestID.reset();
    m_recorder.cancel();
    setRecordingState(RecordingState::cancelled());
}

void DictationController::stopRealtimeTranscription()
{
    if (m_realtimeTranscription) {
        m_realtimeTranscription->cancel();
        m_realtimeTranscription.reset();
    }
}

void DictationController::stopAfterPermission(bool aiRequested)
{
    m_stopAfterPermission = true;
    m_stopAfterPermissionWithAI = aiRequested;
}

void DictationController::shutdown()
{
    if (m_recognitionTask)
        m_recognitionTask->cancel();
}

void DictationController::captureFailed(const QString& message)
{
    if (recordingState().kind() != RecordingState::Kind::recording)
        return;
    cancelRecording();
    setRecordingState(RecordingState::failure(message));
    syncFloatingOverlay();
}

void DictationController::syncFloatingOverlay()
{
    if (!m_overlay)
        return;
    const AudioRecorder* recorder = &m_recorder;
    switch (recordingState().kind()) {
    case RecordingState::Kind::idle:
    case RecordingState::Kind::success:
    case RecordingState::Kind::cancelled:
        m_overlay->hide();
        return;
    case RecordingState::Kind::requestingPermission:
        m_overlay->showStarting(recorder);
        return;
    case RecordingState::Kind::recording:
        m_overlay->showRecording(recorder);
        return;
    case RecordingState::Kind::recognizing:
        m_overlay->showProcessing(recorder, QStringLiteral("正在识别"));
        return;
    case RecordingState::Kind::generatingReply:
        m_overlay->showProcessing(recorder, QStringLiteral("AI 正在生成回复"));
        return;
    case RecordingState::Kind::failure:
        m_overlay->showFailure(recorder, recordingState().text());
        return;
    }
}
