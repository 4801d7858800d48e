#pragma once

#include <QString>

#include <optional>
#include <vector>

// Decides whether a finished recording holds speech from short-time energy and zero-crossing rate
// alone, without any recogniser. Stateless; runs synchronously on the calling thread.
// Verdicts: true = speech, false = no speech, nullopt = cannot decide (unreadable or unusable
// file, too long, too short, no usable sample rate). Nothing throws.
namespace SpeechPresenceGate {

// Reads any audio file libsndfile can open (1 to 6 291 456 frames, 1 to 8 channels) as 16-bit
// samples and analyses its mono mixdown at the file's sample rate.
std::optional<bool> hasSpeech(const QString& wavPath);

// The decision on samples already in memory (−1…1) at sampleRate samples per second. nullopt
// when sampleRate < 1, when fewer than three 20 ms frames fit, or when a sample is not finite.
std::optional<bool> analyze(const std::vector<double>& samples, int sampleRate);

} // namespace SpeechPresenceGate
