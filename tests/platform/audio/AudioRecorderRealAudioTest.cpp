#include "platform/audio/AudioRecorder.h"

#include "platform/audio/PulseAudioCaptureBackend.h"
#include "support/TestSupport.h"

#include "platform/audio/PulseTestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <sndfile.h>

namespace {
struct WavContents
{
    SF_INFO info{};
    std::vector<qint16> samples;
};

std::optional<WavContents> readWav(const QString& path)
{
    WavContents wav;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &wav.info);
    if (!file)
        return std::nullopt;
    wav.samples.resize(size_t(wav.info.frames * wav.info.channels));
    const sf_count_t read = sf_readf_short(file, wav.samples.data(), wav.info.frames);
    sf_close(file);
    if (read != wav.info.frames)
        return std::nullopt;
    return wav;
}
} // namespace

// The whole capture path on a real audio system: a tone played into the virtual speaker comes out
// of the recorder as 16 kHz mono PCM, in the file and in the chunks handed to its PCM sink alike.
TEST(AudioRecorderRealAudio, RecordsAPlayedToneToTheFileAndTheChunkHandler)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    pulsetest::writeSine(tone, 440, 0.5, 1.0);

    // The system clock: the audio arrives in real time.
    AudioRecorder recorder(std::make_unique<PulseAudioCaptureBackend>(),
                           std::make_unique<GrantedMicrophoneAuthorization>(), Clock::system());
    ASSERT_TRUE(recorder.selectedDevice().has_value());
    EXPECT_EQ(recorder.selectedDevice()->uid, QStringLiteral("vmic"));

    std::mutex mutex;
    QByteArray chunks;
    recorder.start([&](const QByteArray& chunk) {
        std::lock_guard lock(mutex);
        chunks += chunk;
    });
    ASSERT_TRUE(recorder.isRecording());

    pulsetest::Playback playback;
    playback.start(tone);
    ASSERT_TRUE(waitUntil([&] { return !playback.isRunning(); }, 10000));
    EXPECT_TRUE(playback.succeeded());
    // The tail of the tone is still on its way through the server and the converter.
    const qint64 framesAtEnd = recorder.capturedFrames();
    ASSERT_TRUE(waitUntil([&] { return recorder.capturedFrames() >= framesAtEnd + 3200; }, 3000));
    const std::optional<QString> path = recorder.stop();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(recorder.captureError(), std::nullopt);
    EXPECT_EQ(recorder.recordingProblem(), std::nullopt);

    const std::optional<WavContents> wav = readWav(*path);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->info.samplerate, 16000);
    EXPECT_EQ(wav->info.channels, 1);
    EXPECT_EQ(wav->info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Level updates still on their way when the capture stopped are dropped, so the count may lag
    // the file; it never runs ahead of it.
    EXPECT_LE(recorder.capturedFrames(), qint64(wav->info.frames));

    // The resampler may overshoot a little; it must not lose or halve the tone.
    int peak = 0;
    for (const qint16 sample : wav->samples)
        peak = std::max(peak, std::abs(int(sample)));
    EXPECT_NEAR(peak, 0.5 * 32767, 0.05 * 32767);
    EXPECT_NEAR(recorder.capturePeak(), 0.5f, 0.05f);
    // All of the one-second tone is there: from its first to its last loud sample.
    const auto loud = [](qint16 sample) { return std::abs(int(sample)) > 0.25 * 32767; };
    const auto first = std::find_if(wav->samples.cbegin(), wav->samples.cend(), loud);
    const auto last = std::find_if(wav->samples.crbegin(), wav->samples.crend(), loud);
    ASSERT_NE(first, wav->samples.cend());
    EXPECT_NEAR(double(std::distance(first, last.base())), 16000.0, 160.0);

    std::lock_guard lock(mutex);
    const QByteArray fileData(reinterpret_cast<const char*>(wav->samples.data()), qsizetype(wav->samples.size() * 2));
    EXPECT_EQ(chunks.size(), fileData.size());
    EXPECT_TRUE(chunks == fileData);
    QFile::remove(*path);
}

// A microphone unplugged mid-recording: the recorder says so once, records nothing more (nothing of
// the default microphone either, which hears the same tone twice as loud) and still hands over what
// it captured.
TEST(AudioRecorderRealAudio, AMicrophoneUnpluggedWhileRecordingIsReportedOnceAndKeepsItsAudio)
{
    pulsetest::TemporarySource source(QStringLiteral("zv_unplugged"), QStringLiteral("Unplugged_Mic"),
                                      QStringLiteral("right"));
    ASSERT_TRUE(source.isLoaded());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    // The default microphone hears the left channel, the one to be unplugged the right.
    pulsetest::writeStereoSine(tone, 440, 0.5, 0.25, 3.0);

    AudioRecorder recorder(std::make_unique<PulseAudioCaptureBackend>(),
                           std::make_unique<GrantedMicrophoneAuthorization>(), Clock::system());
    QSignalSpy lost(&recorder, &AudioRecorder::inputLost);
    QSignalSpy failures(&recorder, &AudioRecorder::captureFailed);
    recorder.selectInputDevice(QStringLiteral("zv_unplugged"));
    ASSERT_TRUE(recorder.selectedDevice().has_value());
    ASSERT_EQ(recorder.selectedDevice()->uid, QStringLiteral("zv_unplugged"));
    recorder.start();

    pulsetest::Playback playback;
    playback.start(tone);
    ASSERT_TRUE(waitUntil([&] { return recorder.capturePeak() > 0.2f; }, 3000));
    // A fifth of a second of the tone, then the microphone goes while the tone plays on.
    const qint64 framesAtTone = recorder.capturedFrames();
    ASSERT_TRUE(waitUntil([&] { return recorder.capturedFrames() >= framesAtTone + 3200; }, 3000));
    ASSERT_TRUE(source.unload());
    ASSERT_TRUE(waitUntil([&] { return lost.size() > 0; }, 2000));
    EXPECT_EQ(lost.first().at(0).toString(), QStringLiteral("麦克风“Unplugged_Mic”已断开连接。"));
    EXPECT_TRUE(recorder.isRecording());

    const qint64 framesAtLoss = recorder.capturedFrames();
    EXPECT_FALSE(waitUntil([&] { return recorder.capturedFrames() != framesAtLoss || lost.size() > 1; }, 300));
    EXPECT_EQ(lost.size(), 1);
    EXPECT_EQ(failures.size(), 0);

    const std::optional<QString> path = recorder.stop();
    ASSERT_TRUE(path.has_value());
    const std::optional<WavContents> wav = readWav(*path);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->info.samplerate, 16000);
    EXPECT_EQ(wav->info.channels, 1);
    EXPECT_EQ(wav->info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(qint64(wav->info.frames), framesAtLoss);
    // The unplugged microphone's tone, and nothing of the default microphone's louder one.
    int peak = 0;
    for (const qint16 sample : wav->samples)
        peak = std::max(peak, std::abs(int(sample)));
    EXPECT_NEAR(peak, 0.25 * 32767, 0.025 * 32767);
    QFile::remove(*path);
}
