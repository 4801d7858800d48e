#include "platform/audio/SpeechPresenceGate.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include <sndfile.h>

namespace {

// 0x600000 frames: 393.216 s at 16 000 Hz, 48 MiB of mono doubles.
constexpr sf_count_t kMaximumFrames = 6'291'456;
constexpr int kMaximumChannels = 8;
// Frames read per call while mixing down, so the interleaved data never has to be held whole.
constexpr sf_count_t kReadChunkFrames = 16'384;

constexpr int kFrameMilliseconds = 20;
constexpr std::size_t kMinimumFrames = 3;
constexpr double kNoisePercentile = 0.2;
constexpr double kLoudPercentile = 0.9;
constexpr double kMedianPercentile = 0.5;
constexpr double kNoiseCap = 0.012;
constexpr double kThresholdFactor = 2.4;
constexpr double kThresholdOffset = 0.0015;
constexpr double kThresholdMinimum = 0.009;
constexpr double kThresholdMaximum = 0.03;
constexpr double kStrongFactor = 1.3;
constexpr double kVoiceZcrLow = 0.008;
constexpr double kVoiceZcrHigh = 0.42;
constexpr std::size_t kLongRecordingFrames = 40; // 0.8 s
constexpr std::size_t kVoicedFramesLong = 5;
constexpr std::size_t kVoicedFramesShort = 3;
constexpr std::size_t kMinimumRun = 3;
constexpr double kMinimumVoicedShare = 0.08;
constexpr double kMinimumP90 = 0.011;
constexpr double kMinimumSpread = 0.003;
constexpr double kFlatLoudP90 = 0.03;
constexpr double kLoudOverall = 0.024;
constexpr double kLoudP90 = 0.028;
constexpr double kSampleScale = 0x1p-15; // 32767 → 0.999969…, −32768 → −1

struct SndfileCloser
{
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

// Linear interpolation between the neighbours of (n − 1) × q in an ascending array of n ≥ 1 values.
double percentile(const std::vector<double>& ascending, double q)
{
    const double pos = static_cast<double>(ascending.size() - 1) * q;
    const double lo = std::floor(pos);
    const double hi = std::ceil(pos);
    const double low = ascending[static_cast<std::size_t>(lo)];
    const double high = ascending[static_cast<std::size_t>(hi)];
    return low + (pos - lo) * (high - low);
}

std::vector<double> sortedCopy(const std::vector<double>& values)
{
    std::vector<double> copy = values;
    std::sort(copy.begin(), copy.end());
    return copy;
}

// The 16-bit integer a normalised sample (−1…1, integer sources divided by 2^(bits − 1)) stands for.
// libsndfile's own 16-bit reads cannot serve here: they leave floating-point data unscaled (every
// sample becomes −1, 0 or 1) or, on request, scale it to the file's own peak. Exact for 8- and
// 16-bit sources; floating-point data beyond full scale saturates; NaN stays NaN.
double toSixteenBit(double normalised)
{
    return std::clamp(std::round(normalised * 32768.0), -32768.0, 32767.0);
}

bool inVoiceBand(double zcr)
{
    return zcr >= kVoiceZcrLow && zcr <= kVoiceZcrHigh;
}

} // namespace

namespace SpeechPresenceGate {

std::optional<bool> hasSpeech(const QString& wavPath)
{
    SF_INFO info{};
    SndfileHandle file(sf_open(QFile::encodeName(wavPath).constData(), SFM_READ, &info));
    if (!file)
        return std::nullopt;
    if (info.frames < 1 || info.frames > kMaximumFrames)
        return std::nullopt;
    if (info.channels < 1 || info.channels > kMaximumChannels)
        return std::nullopt;
    if (info.samplerate < 1)
        return std::nullopt;
    // Already libsndfile's default; toSixteenBit() depends on it.
    sf_command(file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);

    const auto frames = static_cast<std::size_t>(info.frames);
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<double> mono;
    std::vector<double> chunk;
    try {
        mono.resize(frames);
        chunk.resize(static_cast<std::size_t>(kReadChunkFrames) * channels);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }

    // The whole length must be there: a file that delivers fewer frames than it announces is
    // damaged, and its verdict would be guesswork.
    std::size_t done = 0;
    while (done < frames) {
        const sf_count_t wanted = std::min<sf_count_t>(kReadChunkFrames, static_cast<sf_count_t>(frames - done));
        if (sf_readf_double(file.get(), chunk.data(), wanted) != wanted)
            return std::nullopt;
        for (std::size_t f = 0; f < static_cast<std::size_t>(wanted); ++f) {
            const double* frame = chunk.data() + f * channels;
            double sum = 0.0;
            for (std::size_t c = 0; c < channels; ++c)
                sum += toSixteenBit(frame[c]) * kSampleScale;
            mono[done + f] = sum / static_cast<double>(channels);
        }
        done += static_cast<std::size_t>(wanted);
    }
    return analyze(mono, info.samplerate);
}

std::optional<bool> analyze(const std::vector<double>& samples, int sampleRate)
{
    if (sampleRate < 1)
        return std::nullopt;
    // 64-bit product: sampleRate × 20 overflows an int above 107 MHz.
    const auto w = static_cast<std::size_t>(static_cast<std::int64_t>(sampleRate) * kFrameMilliseconds / 1000);
    const std::size_t frameLength = w == 0 ? 1 : w;
    const std::size_t n = samples.size() / frameLength;
    if (n < kMinimumFrames)
        return std::nullopt;

    std::vector<double> rms(n);
    std::vector<double> zcr(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double* frame = samples.data() + i * frameLength;
        double energy = 0.0;
        std::size_t crossings = 0;
        if (w < 2) {
            energy = frame[0] * frame[0];
        } else {
            for (std::size_t j = 0; j < frameLength; ++j) {
                energy += frame[j] * frame[j];
                if (j > 0 && (frame[j - 1] >= 0.0) != (frame[j] >= 0.0))
                    ++crossings;
            }
        }
        // NaN would break the ordering the sorts rely on; such input has no meaningful verdict.
        if (!std::isfinite(energy))
            return std::nullopt;
        rms[i] = std::sqrt(energy / static_cast<double>(frameLength));
        zcr[i] = static_cast<double>(crossings) / static_cast<double>(frameLength);
    }

    const std::vector<double> sortedRms = sortedCopy(rms);
    const double p20 = percentile(sortedRms, kNoisePercentile);
    const double p90 = percentile(sortedRms, kLoudPercentile);

    double squares = 0.0;
    for (const double r : rms)
        squares += r * r;
    const double overall = std::sqrt(squares / static_cast<double>(n));

    const double threshold = std::clamp(std::min(p20, kNoiseCap) * kThresholdFactor + kThresholdOffset,
                                        kThresholdMinimum, kThresholdMaximum);

    std::size_t voiced = 0;
    std::size_t longestRun = 0;
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool isVoiced = rms[i] >= threshold && (inVoiceBand(zcr[i]) || rms[i] >= kStrongFactor * threshold);
        if (isVoiced) {
            ++voiced;
            longestRun = std::max(longestRun, ++run);
        } else {
            run = 0;
        }
    }

    bool verdict = false;
    const bool enoughVoiced = voiced >= (n >= kLongRecordingFrames ? kVoicedFramesLong : kVoicedFramesShort);
    const bool plausible = enoughVoiced && longestRun >= kMinimumRun &&
                           static_cast<double>(voiced) / static_cast<double>(n) >= kMinimumVoicedShare &&
                           p90 >= kMinimumP90;
    if (!plausible)
        verdict = false;
    else if (p90 - p20 >= kMinimumSpread)
        verdict = true;
    else
        verdict = p90 >= kFlatLoudP90;

    // A loud recording whose typical frame sounds voice-like passes on one long run alone.
    if (overall >= kLoudOverall && p90 >= kLoudP90) {
        const double medianZcr = percentile(sortedCopy(zcr), kMedianPercentile);
        if (inVoiceBand(medianZcr)) {
            const bool longRun = n > 8 ? longestRun >= n / 3 : longestRun >= kMinimumRun;
            verdict = verdict || longRun;
        }
    }
    return verdict;
}

} // namespace SpeechPresenceGate
