#include "platform/audio/AudioConverter.h"

#include "platform/audio/AudioConversionSizing.h"
#include "platform/audio/AudioRecorderError.h"
#include "platform/audio/AudioSystemError.h"

#include <algorithm>
#include <cmath>

#include <soxr.h>

AudioConverter::AudioConverter(const AudioInputFormat& input) : m_input(input)
{
    if (input.channels < 1 || !(input.sampleRate > 0))
        throw AudioRecorderError(AudioRecorderError::Code::cannotStart);
    if (input.sampleRate != outputSampleRate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        // The high-quality filter: flat to 7.3 kHz, aliases more than 130 dB down. Linear phase: the
        // minimum-phase variant delays less (3 ms against 12 ms at 48 kHz) but overshoots a sudden
        // onset by up to 20 % (linear: 7 %), and the file and the meter must keep the microphone's
        // peaks.
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        // libsoxr filters in DFT blocks of up to 2^17 points by default; at 48 kHz a block then spans
        // about 1470 input frames, so a third of the 1024-frame buffers gave no output and the first
        // chunk waited for the second buffer. Blocks of 2^10 points give every buffer its chunk, from
        // the first on, at every rate from 8 to 48 kHz (above that, libsoxr's first halving stage
        // still works in larger blocks), with the same filter, for a little more CPU (well under
        // 0.1 % of one core).
        soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        runtime.log2_min_dft_size = 10;
        runtime.log2_large_dft_size = 10;
        m_resampler = soxr_create(input.sampleRate, outputSampleRate, 1, &error, &io, &quality, &runtime);
        if (error || !m_resampler)
            throw AudioRecorderError(AudioRecorderError::Code::cannotStart);
    }
}

AudioConverter::~AudioConverter()
{
    if (m_resampler)
        soxr_delete(static_cast<soxr_t>(m_resampler));
}

void AudioConverter::convert(const float* interleaved, qsizetype frames, std::vector<qint16>& output)
{
    const int channels = m_input.channels;
    m_mono.resize(size_t(frames));
    for (qsizetype i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += interleaved[i * channels + c];
        m_mono[size_t(i)] = sum / float(channels);
    }

    const float* converted = m_mono.data();
    size_t produced = size_t(frames);
    if (m_resampler) {
        m_resampled.resize(
            AudioConversionSizing::outputFrameCapacity(quint32(frames), m_input.sampleRate, outputSampleRate));
        size_t consumed = 0;
        const soxr_error_t error = soxr_process(static_cast<soxr_t>(m_resampler), m_mono.data(), size_t(frames),
                                                &consumed, m_resampled.data(), m_resampled.size(), &produced);
        if (error)
            throw AudioSystemError(QString::fromUtf8(error));
        converted = m_resampled.data();
    }

    output.resize(produced);
    for (size_t i = 0; i < produced; ++i) {
        const float scaled = std::nearbyint(converted[i] * 32768.0f);
        output[i] = qint16(std::clamp(scaled, -32768.0f, 32767.0f));
    }
}
