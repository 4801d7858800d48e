#pragma once

#include <QString>

class AudioRecorder;

// Shows the state of a dictation over every application: one call per change of the recording
// state, also for an equal one. The recorder's live values (level, duration, transcript) are read
// by the presentation itself while it is shown. Main thread.
class RecordingOverlayPresenter
{
public:
    virtual ~RecordingOverlayPresenter() = default;

    virtual void showStarting(const AudioRecorder* recorder) = 0;
    virtual void showRecording(const AudioRecorder* recorder) = 0;
    virtual void showProcessing(const AudioRecorder* recorder, const QString& message) = 0;
    // Goes away by itself after a while unless another show or hide comes first.
    virtual void showFailure(const AudioRecorder* recorder, const QString& message) = 0;
    virtual void hide() = 0;
};
