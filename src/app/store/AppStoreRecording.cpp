/*
 * Cancels a dictation in progress and mirrors the recording state in the floating overlay.
 * Cancelling tears down the store's realtime transcription, recognition task and AI session, then
 * publishes the cancelled state, for which the overlay is hidden.
 */
#include "app/store/AppStore.h"

#include "api/recognition/RealtimeTranscription.h"
#include "app/dictation/DoverevidSession.h"
#include "platform/audio/AudioRecorder.h"
#include "app/dictation/RecordingOverlayPresenter.h"

QCoro::Task<> AppStore::startRecording(bool, std::optional<RunningApplication>, std::optional<ChatWindowTarget>)
{
    co_return;
}

QCoro::Task<> AppStore::stopRecording(bool)
{
    co_return;
}

void AppStore::cancelRecording()
{
    stopRealtimeTranscription();
    m_stopAfterPermission = false;
    m_stopAfterPermissionWithAI = false;
    m_recordingStartRequestID.reset();
    // Cancelled but kept, unlike the AI session below, which is also released.
    if (m_recognitionTask)
        m_recognitionTask->cancel();
    if (m_aiSession) {
        m_aiSession->cancel();
        m_aiSession.reset();
    }
    m_recordingChatTarget.reset();
    m_recordingIsAI = false;
    m_recognitionRequestID.reset();
    m_audioRecorder->cancel();
    // Comes last, so whoever reacts to the cancelled state finds the session's fields already
    // cleared.
    setRecordingState(RecordingState::cancelled());
}

void AppStore::stopRealtimeTranscription()
{
    if (m_realtimeTranscription) {
        m_realtimeTranscription->cancel();
        m_realtimeTranscription.reset();
    }
}

void AppStore::syncFloatingOverlay()
{
    // Without an overlay there is nothing to mirror, and the recording state stands on its own.
    if (!m_floatingOverlay)
        return;
    const AudioRecorder* recorder = m_audioRecorder.get();
    // There is no default label, so a compiler that checks enum switches can point out a new kind
    // not handled here.
    switch (m_recordingState.kind()) {
    case RecordingState::Kind::idle:
    case RecordingState::Kind::success:
    case RecordingState::Kind::cancelled:
        m_floatingOverlay->hide();
        return;
    case RecordingState::Kind::requestingPermission:
        m_floatingOverlay->showStarting(recorder);
        return;
    case RecordingState::Kind::recording:
        m_floatingOverlay->showRecording(recorder);
        return;
    case RecordingState::Kind::recognizing:
        m_floatingOverlay->showProcessing(recorder, QStringLiteral("正在识别"));
        return;
    case RecordingState::Kind::generatingReply:
        m_floatingOverlay->showProcessing(recorder, QStringLiteral("AI 正在生成回复"));
        return;
    case RecordingState::Kind::failure:
        // Only a failure takes its wording from the state itself.
        m_floatingOverlay->showFailure(recorder, m_recordingState.text());
        return;
    }
}
