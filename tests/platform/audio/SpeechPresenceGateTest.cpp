/*
 * Checks the gate from two sides: sample vectors go straight to `analyze`, and audio files made on
 * the spot go to `hasSpeech` by path. Both answer with an optional bool, where no value means the
 * input could not be judged and false means it was judged to hold no speech. The signal helpers
 * build levels and zero-crossing rates exactly, and the file helpers write those signals in
 * various formats, then cut some of them short. The last test runs a real synthesiser when one is
 * installed and compares its speech with silence of the same length.
 */
#include "platform/audio/SpeechPresenceGate.h"

#include "support/TestEnvironment.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include <sndfile.h>

namespace {

using Samples = std::vector<double>;

// With 320 samples per frame, 50 frames make exactly one second at this rate; the frame counts in
// the tables rest on that.
constexpr int kRate = 16000;
constexpr std::size_t kFrameSamples = 320; // 20 ms at 16 kHz
// The longest recording accepted, counted in sample frames whatever the channels: at 16 kHz about
// 393 seconds. The file test uses exactly this many frames and then one more.
constexpr sf_count_t kFrameLimit = 6'291'456;

// --- Signals, built from whole 20 ms frames at 16 kHz; levels are RMS values. ---

Samples sine(double amplitude, std::size_t count, int rate = kRate)
{
    Samples samples(count);
    // At 16 kHz the wave repeats every 16 samples. The phase of 0.1 keeps samples off zero, where
    // a rounding error could decide the sign: sample 0 is 0.0998 of the amplitude and sample 8 is
    // -0.0998, so the crossings can be counted without doubt.
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate + 0.1);
    return samples;
}

// 1 kHz: about 40 zero crossings per frame (ZCR ≈ 0.12, inside the voice band).
Samples tone(double rms, std::size_t frames)
{
    // A sine's RMS is its peak divided by the square root of 2. Each frame holds 20 whole periods,
    // so every frame has the requested level, not just the signal as a whole. `tone(0.3, n)` peaks
    // near 0.424, while `tone(3.0, n)` peaks near 4.24 and so lies beyond full scale.
    return sine(rms * std::numbers::sqrt2, frames * kFrameSamples);
}

// Alternating ±rms: a crossing at every sample pair (ZCR ≈ 1, far above the voice band).
Samples hiss(double rms, std::size_t frames)
{
    Samples samples(frames * kFrameSamples);
    // Each sample has the magnitude `rms`, so the frame's RMS equals it with no factor for the
    // peak, unlike in `tone`.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = i % 2 == 0 ? rms : -rms;
    return samples;
}

Samples silence(std::size_t frames)
{
    return Samples(frames * kFrameSamples, 0.0);
}

// Pieces made of whole frames keep the frame grid intact, so a frame never mixes two levels. A
// single inserted sample, as in the NaN rows, shifts everything after it by one.
Samples join(std::initializer_list<Samples> pieces)
{
    Samples all;
    for (const Samples& piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

// --- Audio files, written with libsndfile into the test's own folder. ---

struct SndfileCloser
{
    // Closing also completes the header and flushes the data, so a file may be read, measured or
    // cut only once its handle is gone. `unique_ptr` does not call this for a null handle.
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Returns null after recording a failure, so callers must check the handle before writing.
// `ASSERT_` macros can't be used here, since they return without a value.
Sndfile openForWriting(const QString& path, int format, int channels, int rate)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    // The encoded name is a temporary that lives until the end of this statement, long enough for
    // the open call. When opening fails there is no handle to ask, hence the null argument to
    // `sf_strerror` below.
    Sndfile file(sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info));
    if (!file)
        ADD_FAILURE() << "cannot write " << path.toStdString() << ": " << sf_strerror(nullptr);
    return file;
}

// Interleaved samples in −1…1; libsndfile converts them to the file's sample format.
void writeAudio(const QString& path, const Samples& interleaved, int channels = 1, int format = kWav16,
                int rate = kRate)
{
    // The handle closes when this function returns, so callers may cut or read the file straight
    // away.
    const Sndfile file = openForWriting(path, format, channels, rate);
    if (!file)
        return;
    // The `writef` call counts frames, not single values: 32000 interleaved stereo values are
    // 16000 frames. An empty vector writes none and leaves just a header, which one of the file
    // rows needs.
    ASSERT_EQ(sf_writef_double(file.get(), interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels),
              static_cast<sf_count_t>(interleaved.size()) / channels);
}

// The same mono signal on every channel.
void writeOnAllChannels(const QString& path, const Samples& mono, int channels)
{
    Samples interleaved;
    interleaved.reserve(mono.size() * static_cast<std::size_t>(channels));
    // Identical channels average back to the mono signal, so the 8 and 9 channel rows differ in
    // nothing but the channel count.
    for (const double sample : mono)
        interleaved.insert(interleaved.end(), static_cast<std::size_t>(channels), sample);
    writeAudio(path, interleaved, channels);
}

Samples stereo(const Samples& left, const Samples& right)
{
    Samples interleaved;
    // The loop follows the left channel's length, so `right` must be at least as long.
    for (std::size_t i = 0; i < left.size(); ++i)
        interleaved.insert(interleaved.end(), {left[i], right[i]});
    return interleaved;
}

// Digital silence, written in large blocks so that even the length limit is quick to make.
void writeSilentFrames(const QString& path, sf_count_t frames)
{
    const Sndfile file = openForWriting(path, kWav16, 1, kRate);
    if (!file)
        return;
    // A block holds 65536 samples. The limit of 6'291'456 frames is exactly 96 blocks; the file
    // that is one frame longer needs a 97th write of a single frame.
    const std::vector<short> block(1 << 16, 0);
    for (sf_count_t left = frames; left > 0;) {
        // The last block may be partial; without the minimum the file would be rounded up to a
        // whole block and the limit could not be tested to the frame.
        const sf_count_t count = std::min<sf_count_t>(left, static_cast<sf_count_t>(block.size()));
        ASSERT_EQ(sf_writef_short(file.get(), block.data(), count), count);
        left -= count;
    }
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(bytes), bytes.size());
}

// Cuts the file's tail off, as an interrupted write would.
void cutTo(const QString& path, qint64 size)
{
    ASSERT_TRUE(QFile::resize(path, size));
}

void cutBy(const QString& path, qint64 bytes)
{
    // The count is in bytes: in a 16-bit mono file, two of them make one sample.
    cutTo(path, QFileInfo(path).size() - bytes);
}

// Only builds the path; nothing is created, which lets a row test a missing file.
QString fileIn(const char* name)
{
    return QDir(TestEnvironment::currentRoot()).filePath(QString::fromLatin1(name));
}

} // namespace

TEST(SpeechPresenceGate, DecidesOnSamplesInMemory)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Row
    {
        const char* name;
        Samples samples;
        int sampleRate;
        // No value stands for input that can't be judged, such as a zero rate, fewer than three
        // frames or a sample that is not finite.
        std::optional<bool> expected;
    };
    // Percentiles are interpolated over sorted frame levels: p20 of 10 frames sits at 0.2 x 9 =
    // 1.8, hence the 0.8 in its row. With 40 silent and 10 tone frames, p90 sits at 0.9 x 49 =
    // 44.1, among the tone frames, so it equals the tone's level. In the count rows 4 voiced
    // frames of 50 are already 8 %, so the count decides; 7 of 100 have count enough and fail on
    // the share. The hiss at 0.015 stays unvoiced because 1.3 x T is 0.01755 there.
    const Row rows[] = {
        {"no sample rate", tone(0.3, 50), 0, std::nullopt},
        {"negative sample rate", tone(0.3, 50), -kRate, std::nullopt},
        {"no samples", {}, kRate, std::nullopt},
        {"959 samples: two frames", Samples(959, 0.0), kRate, std::nullopt},
        {"960 samples: three frames", Samples(960, 0.0), kRate, false},
        {"digital silence", silence(50), kRate, false},
        {"1 kHz sine of amplitude 0.5 for 1 s", sine(0.5, 16000), kRate, true},

        // Over silence T is held at its floor 0.009; a voiced recording also needs p90 ≥ 0.011.
        {"tone frames between T and 0.011", join({silence(40), tone(0.0100, 10)}), kRate, false},
        {"tone frames above 0.011", join({silence(40), tone(0.0112, 10)}), kRate, true},
        {"hiss between T and 1.3 x T", join({silence(40), hiss(0.0112, 10)}), kRate, false},
        {"hiss above 1.3 x T", join({silence(40), hiss(0.0118, 10)}), kRate, true},
        // A background of 0.005 lifts T to 0.0135 (1.3 x T = 0.01755).
        {"hiss over a noise floor, below 1.3 x T", join({tone(0.005, 40), hiss(0.017, 10)}), kRate, false},
        {"hiss over a noise floor, above 1.3 x T", join({tone(0.005, 40), hiss(0.018, 10)}), kRate, true},
        // A loud floor would push T past its ceiling of 0.03; it is held there.
        {"loud floor, tone just under the 0.03 ceiling", join({tone(0.02, 40), tone(0.029, 10)}), kRate, false},
        {"loud floor, tone just over the 0.03 ceiling", join({tone(0.02, 40), tone(0.0302, 10)}), kRate, true},
        {"steady tone under 0.03: nothing stands out", tone(0.025, 50), kRate, false},
        // p20 lies between the 2nd and 3rd of 10 sorted frames: 0.8 x 0.005, so T = 0.0111.
        {"p20 interpolated between frames", join({silence(2), tone(0.005, 5), tone(0.012, 3)}), kRate, true},
        // Plausible speech whose p90 barely exceeds p20 needs p90 to reach 0.03.
        {"faint run with a flat spread", join({tone(0.01, 27), tone(0.026, 3)}), kRate, false},
        {"steady loud hiss", hiss(0.05, 50), kRate, true},

        // Voiced-frame counts. Unvoiced hiss at 0.015 keeps p90 above 0.011 so only the count decides.
        {"short recording, 3 voiced frames", join({tone(0.005, 27), tone(0.2, 3)}), kRate, true},
        {"short recording, 2 voiced frames", join({tone(0.005, 28), tone(0.2, 2)}), kRate, false},
        {"0.8 s or more, 4 voiced frames", join({tone(0.005, 36), hiss(0.015, 10), tone(0.2, 4)}), kRate, false},
        {"0.8 s or more, 5 voiced frames", join({tone(0.005, 35), hiss(0.015, 10), tone(0.2, 5)}), kRate, true},
        {"7 % voiced", join({tone(0.005, 73), hiss(0.015, 20), tone(0.2, 7)}), kRate, false},
        {"8 % voiced", join({tone(0.005, 72), hiss(0.015, 20), tone(0.2, 8)}), kRate, true},

        // Loud recordings over a voice-band floor, so the second chance is weighed too.
        {"two runs of 2 in 30 frames",
         join({tone(0.005, 5), tone(0.3, 2), tone(0.005, 8), tone(0.3, 2), tone(0.005, 13)}), kRate, false},
        {"two runs of 3 in 30 frames, shorter than a third",
         join({tone(0.005, 5), tone(0.3, 3), tone(0.005, 10), tone(0.3, 3), tone(0.005, 9)}), kRate, true},
        {"one run covering a third of 30 frames", join({tone(0.005, 10), tone(0.3, 10), tone(0.005, 10)}), kRate, true},
        {"8 frames, run of 3", join({tone(0.005, 5), tone(0.3, 3)}), kRate, true},
        {"8 frames, runs of 2 and 2", join({tone(0.005, 3), tone(0.3, 2), tone(0.005, 1), tone(0.3, 2)}), kRate, false},

        // At 50 Hz every frame is a single sample and every ZCR is 0.
        {"50 Hz, two samples", Samples(2, 0.5), 50, std::nullopt},
        {"50 Hz, three silent samples", Samples(3, 0.0), 50, false},
        {"50 Hz, a loud run after silence", join({Samples(80, 0.0), Samples(20, 0.5)}), 50, true},
        {"50 Hz, two loud runs of 2",
         join({Samples(5, 0.0), Samples(2, 0.5), Samples(8, 0.0), Samples(2, -0.5), Samples(13, 0.0)}), 50, false},

        {"a NaN sample", join({tone(0.3, 20), Samples{nan}, tone(0.3, 30)}), kRate, std::nullopt},
        {"an infinite sample", join({tone(0.3, 20), Samples{-infinity}, tone(0.3, 30)}), kRate, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Comparing the optionals themselves keeps "not judged" apart from "no speech"; a test for
        // truth would accept either one for the other.
        EXPECT_EQ(SpeechPresenceGate::analyze(row.samples, row.sampleRate), row.expected);
    }
}

TEST(SpeechPresenceGate, ReadsAnyAudioFileWithinItsLimits)
{
    struct Row
    {
        const char* name;
        // Puts whatever the row needs at the given path, which may be a file, a folder or nothing
        // at all.
        std::function<void(const QString&)> make;
        std::optional<bool> expected;
    };
    // One second of steady tone. Many of the lambdas below hold it by reference, so it has to
    // outlive the loop that runs them.
    const Samples speechLike = tone(0.3, 50);
    const Row rows[] = {
        {"missing file", [](const QString&) {}, std::nullopt},
        {"folder", [](const QString& path) { QDir().mkpath(path); }, std::nullopt},
        {"empty file", [](const QString& path) { writeBytes(path, QByteArray()); }, std::nullopt},
        {"text, not audio", [](const QString& path) { writeBytes(path, QByteArray("RIFF? no, just words.\n")); },
         std::nullopt},
        {"WAVE header without frames", [](const QString& path) { writeAudio(path, {}); }, std::nullopt},
        {"WAVE cut inside its header",
         [&](const QString& path) {
             writeAudio(path, speechLike);
             // The RIFF header takes 12 bytes and the head of the format chunk 8 more, so the cut
             // falls just before the fields that describe the samples.
             cutTo(path, 20);
         },
         std::nullopt},

        {"16-bit tone", [&](const QString& path) { writeAudio(path, speechLike); }, true},
        {"16-bit silence", [](const QString& path) { writeAudio(path, silence(50)); }, false},
        {"8-bit unsigned tone",
         [&](const QString& path) { writeAudio(path, speechLike, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_U8); }, true},
        {"8-bit unsigned silence",
         [](const QString& path) { writeAudio(path, silence(50), 1, SF_FORMAT_WAV | SF_FORMAT_PCM_U8); }, false},
        {"32-bit float tone",
         [&](const QString& path) { writeAudio(path, speechLike, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT); }, true},
        // Floating-point data keeps its level: a quiet steady tone (RMS 0.02) stays below speech.
        {"32-bit float quiet tone",
         [](const QString& path) { writeAudio(path, tone(0.02, 50), 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT); }, false},
        {"32-bit float beyond full scale",
         [](const QString& path) { writeAudio(path, tone(3.0, 50), 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT); }, true},
        {"32-bit float with a NaN sample",
         [&](const QString& path) {
             // The bad sample follows 6400 good ones, so it is met well inside the data. Integer
             // formats have no NaN, so this needs a floating-point file.
             writeAudio(path, join({tone(0.3, 20), Samples{std::numeric_limits<double>::quiet_NaN()}, tone(0.3, 30)}),
                        1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
         },
         std::nullopt},
        {"24-bit tone", [&](const QString& path) { writeAudio(path, speechLike, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24); },
         true},
        {"Ogg Vorbis tone",
         [&](const QString& path) { writeAudio(path, speechLike, 1, SF_FORMAT_OGG | SF_FORMAT_VORBIS); }, true},
        {"FLAC tone", [&](const QString& path) { writeAudio(path, speechLike, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16); },
         true},

        // The file's own rate sets the frame length: 20 ms is 320 samples at 16 kHz, 160 at 8 kHz.
        {"16 kHz, 959 frames", [](const QString& path) { writeAudio(path, Samples(959, 0.0)); }, std::nullopt},
        {"16 kHz, 960 frames", [](const QString& path) { writeAudio(path, Samples(960, 0.0)); }, false},
        {"8 kHz, 479 frames", [](const QString& path) { writeAudio(path, Samples(479, 0.0), 1, kWav16, 8000); },
         std::nullopt},
        {"8 kHz, 480 frames", [](const QString& path) { writeAudio(path, Samples(480, 0.0), 1, kWav16, 8000); }, false},

        {"6 291 456 frames", [](const QString& path) { writeSilentFrames(path, kFrameLimit); }, false},
        {"6 291 457 frames", [](const QString& path) { writeSilentFrames(path, kFrameLimit + 1); }, std::nullopt},
        {"8 channels", [&](const QString& path) { writeOnAllChannels(path, speechLike, 8); }, true},
        {"9 channels", [&](const QString& path) { writeOnAllChannels(path, speechLike, 9); }, std::nullopt},

        // Channels are averaged: a steady tone of RMS 0.04 is speech-like, half of it (0.02) is not.
        {"stereo, tone on both channels",
         [](const QString& path) { writeAudio(path, stereo(tone(0.04, 50), tone(0.04, 50)), 2); }, true},
        {"stereo, tone on one channel only",
         [](const QString& path) { writeAudio(path, stereo(tone(0.04, 50), silence(50)), 2); }, false},
        {"stereo, channels in opposite phase",
         [&](const QString& path) { writeAudio(path, stereo(speechLike, tone(-0.3, 50)), 2); }, false},

        // A WAVE file whose data stops early is read as far as it goes (the reader takes the
        // length from the data present); a file that announces more frames than it delivers is refused.
        {"WAVE data cut to half a second",
         [&](const QString& path) {
             writeAudio(path, speechLike);
             // Removes 8000 samples of two bytes each and leaves 8000, which is 25 frames and
             // ample for a decision.
             cutBy(path, 8000 * 2);
         },
         true},
        {"WAVE data cut to two frames",
         [&](const QString& path) {
             writeAudio(path, speechLike);
             // Leaves 640 samples, two whole frames, one short of the three a decision needs.
             cutBy(path, (16000 - 2 * kFrameSamples) * 2);
         },
         std::nullopt},
        {"WAVE data cut in the middle of a sample",
         [&](const QString& path) {
             writeAudio(path, speechLike);
             // An odd byte count leaves 15999 whole samples and half of another; the stray byte
             // must not spoil the rest.
             cutBy(path, 1);
         },
         true},
        {"FLAC cut short",
         [&](const QString& path) {
             writeAudio(path, speechLike, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
             // The compressed size is not known beforehand, so the cut is relative to what was
             // written.
             cutTo(path, QFileInfo(path).size() / 2);
         },
         std::nullopt},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The running number gives each row a path of its own. The name has no extension, so it
        // tells nothing about the format.
        const QString path = fileIn("sound-") + QString::number(index++);
        // A failed assertion inside a helper ends that helper alone; the row still runs and its
        // failures appear under the same trace.
        row.make(path);
        EXPECT_EQ(SpeechPresenceGate::hasSpeech(path), row.expected);
        // Keeps the two files of about 12.6 MB from piling up. The row's folder is not removed by
        // this call, but no later row uses its name.
        QFile::remove(path);
    }
}

TEST(SpeechPresenceGate, HearsSynthesisedSpeech)
{
    const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    // Without the synthesiser the test counts as skipped, not passed or failed.
    if (espeak.isEmpty())
        GTEST_SKIP() << "espeak-ng is not installed";

    const QString speech = fileIn("speech.wav");
    QProcess process;
    // The arguments go to the program as a list, without a shell, so the path and the sentence
    // need no quoting.
    process.start(espeak, {QStringLiteral("-w"), speech,
                           QStringLiteral("Please write a short and friendly reply to this message.")});
    // False both when the program could not start and when 30 seconds ran out. The exit code means
    // something only after a normal exit, so the checks keep this order.
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

    EXPECT_EQ(SpeechPresenceGate::hasSpeech(speech), true);

    // The same length of silence at espeak's own rate is no speech.
    SF_INFO info{};
    // Opening fills `info` with the frame count and rate that the quiet file copies.
    const Sndfile file(sf_open(QFile::encodeName(speech).constData(), SFM_READ, &info));
    ASSERT_TRUE(file);
    const QString quiet = fileIn("quiet.wav");
    // One zero per frame at the same rate gives the same duration, so length can't explain the
    // different answers.
    writeAudio(quiet, Samples(static_cast<std::size_t>(info.frames), 0.0), 1, kWav16, info.samplerate);
    EXPECT_EQ(SpeechPresenceGate::hasSpeech(quiet), false);
}
