#pragma once

#include "platform/audio/AudioCaptureStream.h"

#include <QtGlobal>

#include <vector>

// Converts the device's interleaved float input to 16 000 Hz mono signed 16-bit PCM: channel
// average, libsoxr resampling (its state carries over from one buffer to the next), then
// rounding with clipping. Used on the capture thread only.
class AudioConverter
{
public:
    static constexpr double outputSampleRate = 16000;

    // Throws AudioRecorderError(cannotStart) for a format without channels or rate, or when the
    // resampler can't be made.
    explicit AudioConverter(const AudioInputFormat& input);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    // Converts one input buffer into `output` (resized to the frames produced, possibly none
    // while the resampler fills). Throws AudioSystemError with the resampler's text.
    void convert(const float* interleaved, qsizetype frames, std::vector<qint16>& output);

private:
    AudioInputFormat m_input;
    void* m_resampler = nullptr; // soxr_t, kept out of the header
    std::vector<float> m_mono;
    std::vector<float> m_resampled;
};
