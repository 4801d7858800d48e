#pragma once

#include "platform/audio/AudioCaptureStream.h"
#include "platform/audio/PulseSourceList.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

// One PulseAudio source recorded through a stream on a connection of its own, served by libpulse's
// thread: the capture thread, where the buffer and loss handlers run. The stream is pinned to its
// source, so the server can't move it elsewhere (a mixer's request, or the rescue of the streams of
// a source that goes away): the capture records the chosen microphone or nothing.
// Thread affinity: start(), stop() and the destructor are called from one thread (the main thread),
// never from the handlers.
class PulseAudioCaptureStream : public AudioCaptureStream
{
public:
    static constexpr qsizetype framesPerBuffer = 1024;

    // The source as the server listed it. `answerTimeout` bounds the connection to the server at start.
    PulseAudioCaptureStream(const PulseSourceList::Source& source, std::chrono::milliseconds answerTimeout);
    ~PulseAudioCaptureStream() override;
    PulseAudioCaptureStream(const PulseAudioCaptureStream&) = delete;
    PulseAudioCaptureStream& operator=(const PulseAudioCaptureStream&) = delete;

    // The source's own rate and channel count; the server delivers float samples.
    AudioInputFormat format() const override;
    // Returns once the stream runs. Throws AudioSystemError when the source is gone, the server
    // refuses the stream or does not answer. Restarts a running stream. Once the source is removed,
    // the stream ended by the server or the server gone, it delivers nothing more and calls `onLost`.
    void start(BufferHandler handler, LossHandler onLost) override;
    void stop() override;

private:
    class Capture;

    QByteArray m_sourceName;
    QString m_label;
    int m_sampleRate;
    int m_channels;
    std::chrono::milliseconds m_answerTimeout;
    std::unique_ptr<Capture> m_capture;
};
