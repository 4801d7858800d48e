#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// The input format a device delivers: interleaved 32-bit float samples.
struct AudioInputFormat
{
    double sampleRate = 0;
    int channels = 0;
};

// One opened input device. Thread affinity: made, started and stopped on the main thread; the
// buffer handler runs on the capture thread.
class AudioCaptureStream
{
public:
    // Interleaved float samples of `frames` frames (1024 per call, the tap size), capture thread.
    using BufferHandler = std::function<void(const float* samples, qsizetype frames)>;
    // Why the device stopped delivering for good while capturing (unplugged, the audio system gone,
    // the stream ended), as a sentence for the user. Capture thread.
    using LossHandler = std::function<void(const QString& reason)>;

    virtual ~AudioCaptureStream() = default;

    virtual AudioInputFormat format() const = 0;
    // Starts delivering buffers to `handler`; throws AppError when the device does not start.
    // `onLost` is called at most once, after the last buffer, and never after stop() has returned.
    virtual void start(BufferHandler handler, LossHandler onLost) = 0;
    // Stops delivering and joins the capture thread: `handler` is never called after this returns.
    // Safe to call more than once, and on a stream that never started.
    virtual void stop() = 0;
};
