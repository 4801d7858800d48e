#pragma once

#include "platform/audio/AudioCaptureStream.h"

#include <QAudioDevice>
#include <QAudioFormat>

#include <chrono>
#include <memory>

class QThread;

// One PulseAudio source captured through a QAudioSource that lives on a thread of its own: the
// source is made, started, read and stopped there, and the buffer handler runs there.
// Thread affinity: start(), stop() and the destructor are called from one thread (the main thread),
// never from the buffer handler.
class PulseAudioCaptureStream : public AudioCaptureStream
{
public:
    static constexpr qsizetype framesPerBuffer = 1024;

    // `answerTimeout` bounds the check, at start, that the source still exists.
    PulseAudioCaptureStream(const QAudioDevice& device, std::chrono::milliseconds answerTimeout);
    ~PulseAudioCaptureStream() override;
    PulseAudioCaptureStream(const PulseAudioCaptureStream&) = delete;
    PulseAudioCaptureStream& operator=(const PulseAudioCaptureStream&) = delete;

    // The device's preferred rate and channel count. Samples come as float when the device accepts
    // that format (the server converts), otherwise as 16-bit integers converted here.
    AudioInputFormat format() const override;
    // Returns once the source runs. Throws AudioSystemError when the device is gone, the audio system
    // refuses it or does not answer. Restarts a running stream. Once the source is removed, the
    // stream ended by the server or the server gone, it delivers nothing more and calls `onLost`.
    void start(BufferHandler handler, LossHandler onLost) override;
    void stop() override;

private:
    class Capture;

    QAudioDevice m_device;
    QAudioFormat m_format;
    std::chrono::milliseconds m_answerTimeout;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<Capture> m_capture;
};
