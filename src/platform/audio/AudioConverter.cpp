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
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        m_resampler = soxr_create(input.sampleRate, outputSampleRate, 1, &error, &io, &quality, nullptr);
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
