#include "platform/audio/AudioConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

constexpr qsizetype tapFrames = 1024;

// One second of a sine of `amplitude` at `frequency`, the same on every channel.
std::vector<float> sine(double rate, int channels, double frequency, double amplitude)
{
    const auto frames = size_t(rate);
    std::vector<float> samples(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i) {
        const auto value = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
        for (int c = 0; c < channels; ++c)
            samples[i * size_t(channels) + size_t(c)] = value;
    }
    return samples;
}

// The converter's output for `input`, fed in tap-sized buffers; the frames of each chunk in `chunkFrames`.
std::vector<qint16> convert(const AudioInputFormat& format, const std::vector<float>& input,
                            std::vector<size_t>* chunkFrames = nullptr)
{
    AudioConverter converter(format);
    std::vector<qint16> output;
    std::vector<qint16> chunk;
    const qsizetype frames = qsizetype(input.size()) / format.channels;
    for (qsizetype at = 0; at + tapFrames <= frames; at += tapFrames) {
        converter.convert(input.data() + at * format.channels, tapFrames, chunk);
        if (chunkFrames)
            chunkFrames->push_back(chunk.size());
        output.insert(output.end(), chunk.cbegin(), chunk.cend());
    }
    return output;
}

// RMS relative to full scale, leaving out the first 0.1 s, where the filter starts.
double rmsAfterStart(const std::vector<qint16>& samples)
{
    double squares = 0;
    size_t count = 0;
    for (size_t i = 1600; i < samples.size(); ++i, ++count)
        squares += double(samples[i]) * double(samples[i]);
    return count ? std::sqrt(squares / double(count)) / 32768.0 : 0.0;
}

} // namespace

// The first chunk leaves with the first buffer, and a live stream of buffers is a live stream of
// chunks: the streaming session and the meter see audio every tap, not in bursts.
TEST(AudioConverter, EveryTappedBufferGivesAChunkFromTheFirstOn)
{
    struct Row
    {
        double rate;
        int channels;
    };
    for (const Row row : {Row{48000, 2}, Row{48000, 1}, Row{44100, 2}, Row{32000, 1}, Row{22050, 1}, Row{8000, 1}}) {
        SCOPED_TRACE(row.rate);
        std::vector<size_t> chunkFrames;
        convert(AudioInputFormat{row.rate, row.channels}, sine(row.rate, row.channels, 440, 0.5), &chunkFrames);
        for (size_t i = 0; i < chunkFrames.size(); ++i)
            EXPECT_GT(chunkFrames[i], 0u) << "buffer " << i;
    }
}

// 16 kHz speech keeps its band up to 7 kHz; what lies above 8 kHz in the device's audio must not
// fold back into it.
TEST(AudioConverter, KeepsTheSpeechBandAndRejectsWhatWouldAlias)
{
    struct Row
    {
        double rate;
        double frequency;
        double minimumDb; // the output's level against the input's
        double maximumDb;
    };
    const Row rows[] = {
        {48000, 300, -0.2, 0.2},   {48000, 1000, -0.2, 0.2},  {48000, 3400, -0.2, 0.2},  {48000, 7000, -0.5, 0.2},
        {44100, 1000, -0.2, 0.2},  {44100, 7000, -0.5, 0.2},  {48000, 9000, -999, -80},  {48000, 12000, -999, -80},
        {48000, 16000, -999, -80}, {48000, 20000, -999, -80}, {48000, 23500, -999, -80}, {44100, 9000, -999, -80},
        {44100, 15000, -999, -80}, {44100, 21500, -999, -80},
    };
    constexpr double amplitude = 0.9;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.frequency << " Hz at " << row.rate);
        const std::vector<qint16> output =
            convert(AudioInputFormat{row.rate, 1}, sine(row.rate, 1, row.frequency, amplitude));
        const double rms = rmsAfterStart(output);
        const double db = rms > 0 ? 20 * std::log10(rms / (amplitude / std::sqrt(2.0))) : -999;
        EXPECT_GE(db, row.minimumDb);
        EXPECT_LE(db, row.maximumDb);
    }
}

// A sound that starts at once (a word after silence) keeps its peak: the file and the meter must not
// report more than the microphone gave.
TEST(AudioConverter, ASuddenOnsetHardlyOvershoots)
{
    constexpr double rate = 48000;
    constexpr double amplitude = 0.5;
    for (int step = 0; step < 16; ++step) {
        const double phase = 2 * std::numbers::pi * step / 16;
        SCOPED_TRACE(phase);
        // 0.4 s of silence, then the tone.
        std::vector<float> input(size_t(rate), 0.0f);
        for (size_t i = size_t(rate * 0.4); i < input.size(); ++i)
            input[i] = float(amplitude * std::sin(2 * std::numbers::pi * 440 * double(i) / rate + phase));
        int peak = 0;
        for (const qint16 sample : convert(AudioInputFormat{rate, 1}, input))
            peak = std::max(peak, std::abs(int(sample)));
        EXPECT_LE(double(peak) / 32767, amplitude * 1.1);
    }
}
