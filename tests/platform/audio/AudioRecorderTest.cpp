/*
 * Drives the recorder through whole captures with a scripted backend, a hand-moved clock and a
 * settable permission, and checks the files, signals and figures that result. Samples pass on a
 * capture thread to the file and the PCM handler, while level, peak and frame count reach the
 * recorder through queued calls, so tests must run the event loop before reading those. Scripts
 * are set before start(), and the clock is advanced only after the expected frames have arrived.
 * Failure cases also check that no file is left behind and that a later capture still works.
 */
#include "platform/storage/AppDirectories.h"
#include "platform/audio/AudioConversionSizing.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/audio/AudioRecorderError.h"

#include "platform/audio/ScriptedCaptureBackend.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <sndfile.h>

#include <csignal>

#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

// A capture without frames reports this same text through its signal and three getters, so the
// checks share one copy.
const QString noAudioMessage =
    QStringLiteral("麦克风录音失败：设备已启动但 3 秒内没有收到音频，请检查设备、麦克风权限或重新连接后再试。");

using Rig = RecorderRig;

// The default is a single physical device marked as default, so a selection exists from the
// outset. Passing an empty list gives a recorder with nothing to select.
Rig makeRig(QList<AudioInputDevice> devices = {makeDevice(7, QStringLiteral("USB Mic"), "usb ", true)})
{
    return makeRecorderRig(std::move(devices));
}

// One entry per emission, in order: comparing the whole list checks the text and the number of
// signals together.
QStringList messagesOf(const QSignalSpy& spy)
{
    QStringList messages;
    for (const QList<QVariant>& arguments : spy)
        messages << arguments.at(0).toString();
    return messages;
}

// A folder that does not exist also lists as empty, so the result says "no files", not "folder
// present".
QStringList recordings()
{
    return QDir(AppDirectories::recordings()).entryList(QDir::Files);
}

// The samples of a 16-bit mono WAVE file, as little-endian bytes.
QByteArray wavData(const QString& path, SF_INFO* info)
{
    // A file that cannot be opened yields an empty array.
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, info);
    if (!file)
        return {};
    // Two bytes per frame is right for one channel. The read below writes one short per channel
    // and frame, so the file must be mono.
    QByteArray data(qsizetype(info->frames) * 2, '\0');
    sf_readf_short(file, reinterpret_cast<short*>(data.data()), info->frames);
    sf_close(file);
    return data;
}

// An exception of another type passes through to the test framework. If nothing is thrown, the
// recorded failure fails the test even when the caller expected cannotStart, which is returned
// just to have a value.
AudioRecorderError::Code errorOfStart(AudioRecorder& recorder)
{
    try {
        recorder.start();
    } catch (const AudioRecorderError& error) {
        return error.code();
    }
    ADD_FAILURE() << "start() did not fail";
    return AudioRecorderError::Code::cannotStart;
}

} // namespace

TEST(AudioConversionSizing, OutputCapacity)
{
    struct Row
    {
        double inputRate, outputRate;
        quint32 expected;
    };
    // The rows agree with the converted frame count plus 2, but no less than 1024. From 8000 to
    // 16000 that is 2048 + 2 = 2050, and at equal rates 1024 + 2 = 1026. From 48000 it is about
    // 344, so 1024 holds. A rate of zero also gives 1024 instead of a division by zero.
    for (const Row& row : {Row{48000, 16000, 1024}, Row{44100, 16000, 1024}, Row{16000, 16000, 1026},
                           Row{8000, 16000, 2050}, Row{0, 16000, 1024}, Row{48000, 0, 1024}}) {
        SCOPED_TRACE(row.inputRate);
        EXPECT_EQ(AudioConversionSizing::outputFrameCapacity(1024, row.inputRate, row.outputRate), row.expected);
    }
}

TEST(AudioRecorder, RecordsTheFileAndHandsTheSameSamplesToThePcmHandler)
{
    Rig rig = makeRig();
    rig.backend->script.buffers = toneBuffers(5, 0.5f);
    // Written on the capture thread, read after stop() has joined it.
    QByteArray chunks;
    int chunkCount = 0;
    rig.recorder->start([&](const QByteArray& chunk) {
        chunks += chunk;
        ++chunkCount;
    });
    EXPECT_TRUE(rig.recorder->isRecording());
    // The count arrives through the event loop, so this wait covers both the capture thread's work
    // and the queued updates that capturePeak() depends on below.
    ASSERT_TRUE(waitUntil([&] { return rig.recorder->capturedFrames() == 5 * 1024; }));
    const std::optional<QString> path = rig.recorder->stop();
    ASSERT_TRUE(path);
    EXPECT_TRUE(QFileInfo(*path).fileName().startsWith(QStringLiteral("recording-")));
    EXPECT_EQ(QFileInfo(*path).absolutePath(), QDir(AppDirectories::recordings()).absolutePath());

    SF_INFO info = {};
    const QByteArray data = wavData(*path, &info);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // In this scripted format each of the five buffers reaches the handler as one chunk.
    EXPECT_EQ(chunkCount, 5);
    EXPECT_EQ(chunks, data);
    EXPECT_NEAR(rig.recorder->capturePeak(), 0.5f, 0.001f);
    EXPECT_FALSE(rig.recorder->isRecording());
    EXPECT_FALSE(rig.recorder->recordingProblem());
}

TEST(AudioRecorder, ResamplesStereoInputToSixteenKilohertzMono)
{
    Rig rig = makeRig();
    rig.backend->script.format = {48000, 2};
    rig.backend->script.buffers = toneBuffers(30, 0.25f, 2);
    rig.recorder->start();
    // Waits for delivered buffers, not captured frames, because the resampler may hold some back
    // and the exact output count is not known beforehand.
    ASSERT_TRUE(waitUntil([&] { return *rig.backend->delivered == 30; }));
    const std::optional<QString> path = rig.recorder->stop();
    ASSERT_TRUE(path);
    SF_INFO info = {};
    wavData(*path, &info);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 1);
    // 30 × 1024 frames at 48 kHz are 10 240 frames at 16 kHz, less what the resampler still holds.
    EXPECT_GT(info.frames, 9000);
    EXPECT_LE(info.frames, 10240);
}

TEST(AudioRecorder, LevelFollowsTheChunkPeakInDecibels)
{
    struct Row
    {
        float peak;
        float level;
    };
    // The level maps -60 dB to 0 dB onto 0 to 1. A peak of 0.01 is -40 dB, so (60 - 40) / 60 =
    // 1/3, and 0.1 is -20 dB, so 2/3. Zero has no decibel value and must still read as level 0.
    for (const Row& row :
         {Row{0.0f, 0.0f}, Row{0.001f, 0.0f}, Row{0.01f, 1.0f / 3}, Row{0.1f, 2.0f / 3}, Row{1.0f, 1.0f}}) {
        SCOPED_TRACE(row.peak);
        Rig rig = makeRig(); // its clock stands still: no meter tick lowers the level
        rig.backend->script.buffers = toneBuffers(1, row.peak);
        rig.recorder->start();
        ASSERT_TRUE(waitUntil([&] { return rig.recorder->capturedFrames() == 1024; }));
        // The tolerance leaves room for rounding the tone to 16-bit samples.
        EXPECT_NEAR(rig.recorder->level(), row.level, 0.002f);
        rig.recorder->cancel();
    }
}

TEST(AudioRecorder, MeterTicksEveryEightyMillisecondsWithAFallingLevel)
{
    Rig rig = makeRig();
    rig.backend->script.buffers = toneBuffers(1, 1.0f);
    rig.recorder->start();
    ASSERT_TRUE(waitUntil([&] { return rig.recorder->capturedFrames() == 1024; }));
    const float loud = rig.recorder->level();
    EXPECT_NEAR(loud, 1.0f, 0.002f);
    EXPECT_EQ(rig.recorder->duration(), 0.0);

    // Level and duration change on ticks, so one millisecond short of the first tick both still
    // hold their starting values.
    rig.clock->advance(79ms);
    EXPECT_EQ(rig.recorder->level(), loud) << "no tick yet";
    EXPECT_EQ(rig.recorder->duration(), 0.0);
    rig.clock->advance(1ms);
    EXPECT_NEAR(rig.recorder->duration(), 0.08, 1e-9);
    // Without new audio each tick multiplies the level by 0.84: 1.0 becomes 0.84, then about
    // 0.706.
    EXPECT_NEAR(rig.recorder->level(), loud * 0.84f, 1e-6f);
    rig.clock->advance(80ms);
    EXPECT_NEAR(rig.recorder->duration(), 0.16, 1e-9);
    EXPECT_NEAR(rig.recorder->level(), loud * 0.84f * 0.84f, 1e-6f);

    // Stopping between ticks takes the duration up to that moment and ends the ticks.
    rig.clock->advance(30ms);
    QFile::remove(*rig.recorder->stop());
    // 79 + 1 + 80 + 30 ms make 0.19 s, although the last tick was at 0.16 s.
    EXPECT_NEAR(rig.recorder->duration(), 0.19, 1e-9);
    EXPECT_EQ(rig.recorder->level(), 0.0f);
    // A timer left over here could act on a capture that has already ended.
    EXPECT_EQ(rig.clock->pendingTimers(), 0);
}

// Each block builds its own rig and breaks one condition, so the error code shows which check
// refused. The permission block has to come first because it expects the recordings folder not to
// exist yet.
TEST(AudioRecorder, StartRefusalsComeInTheirOrder)
{
    {
        SCOPED_TRACE("not authorised: nothing is created on disk (checked first, before any capture made folders)");
        Rig rig = makeRig();
        rig.authorization->current = MicrophoneAuthorization::Status::notDetermined;
        EXPECT_EQ(errorOfStart(*rig.recorder), AudioRecorderError::Code::permissionRequired);
        EXPECT_FALSE(QFileInfo::exists(AppDirectories::recordings()));
        // start() refuses when the permission is undecided; it does not open the system prompt
        // itself.
        EXPECT_EQ(rig.authorization->requests, 0);
    }
    {
        SCOPED_TRACE("already recording");
        Rig rig = makeRig();
        rig.recorder->start();
        EXPECT_EQ(errorOfStart(*rig.recorder), AudioRecorderError::Code::alreadyRecording);
        // The refused second start must leave the running capture untouched.
        EXPECT_TRUE(rig.recorder->isRecording());
        rig.recorder->cancel();
    }
    {
        SCOPED_TRACE("no device");
        Rig rig = makeRig({});
        EXPECT_EQ(errorOfStart(*rig.recorder), AudioRecorderError::Code::noInputDevice);
    }
    {
        SCOPED_TRACE("device gone when opened");
        Rig rig = makeRig();
        rig.backend->openFails = true;
        EXPECT_EQ(errorOfStart(*rig.recorder), AudioRecorderError::Code::cannotSelectInput);
    }
    {
        SCOPED_TRACE("input without channels");
        Rig rig = makeRig();
        // The device opens but offers zero channels, so the refusal comes later than in the block
        // above and must still leave no file.
        rig.backend->script.format = {48000, 0};
        EXPECT_EQ(errorOfStart(*rig.recorder), AudioRecorderError::Code::cannotStart);
        EXPECT_TRUE(recordings().isEmpty());
    }
}

TEST(AudioRecorder, AFailedDeviceStartLeavesNoFileAndTheNextCaptureWorks)
{
    Rig rig = makeRig();
    rig.backend->script.startFailure = QStringLiteral("device busy");
    // The backend's own text has to reach the caller unchanged, so this checks the description and
    // not a code.
    try {
        rig.recorder->start();
        ADD_FAILURE() << "start() did not fail";
    } catch (const AppError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("device busy"));
    }
    EXPECT_FALSE(rig.recorder->isRecording());
    EXPECT_TRUE(recordings().isEmpty());

    // The same recorder is used again on purpose: state left by the failed start would make this
    // one refuse or fail.
    rig.backend->script.startFailure.reset();
    rig.backend->script.buffers = toneBuffers(1, 0.5f);
    rig.recorder->start();
    ASSERT_TRUE(waitUntil([&] { return rig.recorder->capturedFrames() == 1024; }));
    EXPECT_TRUE(rig.recorder->stop());
}

TEST(AudioRecorder, StopWhenIdleReturnsNothingAndKeepsTheLastCaptureFacts)
{
    Rig rig = makeRig();
    EXPECT_FALSE(rig.recorder->stop());
    rig.backend->script.buffers = toneBuffers(2, 0.5f);
    rig.recorder->start();
    ASSERT_TRUE(waitUntil([&] { return rig.recorder->capturedFrames() == 2048; }));
    ASSERT_TRUE(rig.recorder->stop());
    // A second stop has no capture to end and returns nothing, yet the figures of the finished one
    // stay readable.
    EXPECT_FALSE(rig.recorder->stop());
    EXPECT_EQ(rig.recorder->capturedFrames(), 2048);
    EXPECT_GT(rig.recorder->capturePeak(), 0.4f);
    EXPECT_GE(rig.recorder->duration(), 0.0);

    // The next start, not the stop, resets the figures. With no buffers scripted, nothing can
    // raise them again before the checks.
    rig.backend->script.buffers.clear();
    rig.recorder->start();
    EXPECT_EQ(rig.recorder->capturedFrames(), 0);
    EXPECT_EQ(rig.recorder->capturePeak(), 0.0f);
    rig.recorder->cancel();
}

TEST(AudioRecorder, ADeviceThatDeliversNothingEndsTheCaptureOnce)
{
    Rig rig = makeRig();
    QSignalSpy failures(rig.recorder.get(), &AudioRecorder::captureFailed);
    rig.recorder->start();
    // The script has no buffers, so just the clock decides. 2.9 s is inside the three-second
    // limit, and the next step reaches 3.1 s.
    rig.clock->advance(2900ms);
    EXPECT_TRUE(rig.recorder->isRecording()) << "not yet three seconds";
    rig.clock->advance(200ms);
    EXPECT_FALSE(rig.recorder->isRecording());
    EXPECT_GE(rig.recorder->duration(), 3.0);
    EXPECT_EQ(messagesOf(failures), QStringList{noAudioMessage});
    EXPECT_EQ(rig.recorder->captureError(), noAudioMessage);
    EXPECT_EQ(rig.recorder->testMessage(), noAudioMessage);
    EXPECT_EQ(rig.recorder->recordingProblem(), noAudioMessage);
    EXPECT_TRUE(recordings().isEmpty());
    // The timeout has ended the capture, so more time must not produce a second signal.
    rig.clock->advance(10s);
    EXPECT_EQ(failures.size(), 1);
}

// Here the backend reports no loss; the buffers just stop. The no-audio limit asks whether frames
// ever came, not how long ago the last one did.
TEST(AudioRecorder, ADeviceThatVanishesMidwayKeepsWhatWasCaptured)
{
    Rig rig = makeRig();
    rig.backend->script.buffers = toneBuffers(3, 0.5f); // then silence from a device that is gone
    rig.recorder->start();
    ASSERT_TRUE(waitUntil([&] { return rig.recorder->capturedFrames() == 3072; }));
    rig.clock->advance(10s); // past the no-audio time: frames did arrive, so the capture goes on
    EXPECT_TRUE(rig.recorder->isRecording());
    const std::optional<QString> path = rig.recorder->stop();
    ASSERT_TRUE(path);
    SF_INFO info = {};
    wavData(*path, &info);
    EXPECT_EQ(info.frames, 3072);
}

TEST(AudioRecorder, ALostInputIsReportedOnceAndStopReturnsWhatWasCaptured)
{
    Rig rig = makeRig();
    const QString reason = QStringLiteral("麦克风“USB Mic”已断开连接。");
    rig.backend->script.buffers = toneBuffers(3, 0.5f);
    // The backend reports this loss itself after the third buffer, unlike a device that merely
    // falls silent.
    rig.backend->script.lossAfterBuffers = reason;
    QSignalSpy lost(rig.recorder.get(), &AudioRecorder::inputLost);
    QSignalSpy failures(rig.recorder.get(), &AudioRecorder::captureFailed);
    rig.recorder->start();
    ASSERT_TRUE(waitUntil([&] { return lost.size() > 0; }));

    EXPECT_EQ(messagesOf(lost), QStringList{reason});
    EXPECT_TRUE(rig.recorder->isRecording()) << "the caller stops it";
    // The clock has not moved since the 0.5 peak, so the zero comes from the loss and not from
    // falling meter ticks.
    EXPECT_EQ(rig.recorder->level(), 0.0f);
    EXPECT_EQ(recordings().size(), 1);
    // Neither the no-audio limit nor a repeated report may follow while the caller has yet to
    // stop.
    rig.clock->advance(10s);
    EXPECT_EQ(lost.size(), 1);
    EXPECT_EQ(failures.size(), 0);

    const std::optional<QString> path = rig.recorder->stop();
    ASSERT_TRUE(path);
    SF_INFO info = {};
    wavData(*path, &info);
    EXPECT_EQ(info.frames, 3072);
    EXPECT_EQ(rig.recorder->capturedFrames(), 3072);
    // A lost input is not a capture error: the 3 × 1024 frames already written are a usable
    // recording.
    EXPECT_EQ(rig.recorder->captureError(), std::nullopt);
    EXPECT_EQ(rig.recorder->recordingProblem(), std::nullopt);
}

TEST(AudioRecorder, ResultsOfAnEarlierCaptureNeverReachTheNextOne)
{
    Rig rig = makeRig();
    rig.backend->script.buffers = toneBuffers(4, 1.0f);
    rig.recorder->start();
    // Wait without running the event loop: the level hops of the first capture stay queued.
    QDeadlineTimer deadline(2000);
    // The delivered counter can be read without running the event loop, which waitUntil() would do
    // and so use up the queued updates too early.
    while (*rig.backend->delivered < 4 && !deadline.hasExpired())
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(*rig.backend->delivered, 4);
    QFile::remove(*rig.recorder->stop());
    rig.backend->script.buffers.clear();
    // The second capture must be running before the events are processed, so that stale updates
    // meet an active recorder.
    rig.recorder->start();
    // The first capture's level hops were all posted before its thread was joined.
    QCoreApplication::processEvents();
    // If updates were not tied to their own capture, the four old buffers would show up here as
    // 4096 frames with a peak near 1.0.
    EXPECT_EQ(rig.recorder->capturedFrames(), 0);
    EXPECT_EQ(rig.recorder->capturePeak(), 0.0f);
    rig.recorder->cancel();
}

TEST(AudioRecorder, AFileThatCannotBeWrittenEndsTheCapture)
{
    Rig rig = makeRig();
    // 20 × 1024 samples of two bytes are 40,960 bytes, well past the 8192-byte limit set below.
    rig.backend->script.buffers = toneBuffers(20, 0.5f);
    QSignalSpy failures(rig.recorder.get(), &AudioRecorder::captureFailed);

    // Files of this process may not grow past 8 KiB for the moment: the WAVE data can't be written.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit original = {};
    getrlimit(RLIMIT_FSIZE, &original);
    rlimit limited = original;
    // Only the soft limit is lowered. The hard limit stays, which lets the process raise the soft
    // one again afterwards.
    limited.rlim_cur = 8192;
    setrlimit(RLIMIT_FSIZE, &limited);
    rig.recorder->start();
    const bool ended = waitUntil([&] { return !rig.recorder->isRecording(); });
    // Restored before the assertions, because a failed ASSERT leaves the function and the limit
    // would go on affecting the process.
    setrlimit(RLIMIT_FSIZE, &original);

    ASSERT_TRUE(ended);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(messagesOf(failures).first().startsWith(QStringLiteral("麦克风录音失败：")));
    EXPECT_TRUE(recordings().isEmpty());

    // A write failure must not stick: the same recorder has to capture normally once files can
    // grow again.
    rig.backend->script.buffers = toneBuffers(1, 0.5f);
    rig.recorder->start();
    ASSERT_TRUE(waitUntil([&] { return rig.recorder->capturedFrames() == 1024; }));
    EXPECT_TRUE(rig.recorder->stop());
}

TEST(AudioRecorder, RecordingProblemTexts)
{
    struct Row
    {
        const char* name;
        const char* transport;
        float peak;
        int buffers;
        std::optional<QString> expected;
    };
    // Missing frames are judged before silence, and the transport matters just for silent
    // captures: "virt" and "grup" share a text, while a virtual device with sound has no problem.
    const Row rows[] = {
        {"no frames", "bltn", 0.5f, 0, QStringLiteral("没有收到麦克风音频，请检查设备连接和麦克风权限。")},
        {"silent virtual", "virt", 0.0f, 2, QStringLiteral("所选虚拟声卡没有声音。直接对电脑说话请改选内置麦克风。")},
        {"silent aggregate", "grup", 0.0f, 2, QStringLiteral("所选虚拟声卡没有声音。直接对电脑说话请改选内置麦克风。")},
        {"silent physical", "bltn", 0.0f, 2,
         QStringLiteral("录到的是静音，请检查系统输入音量、静音开关，并对着所选麦克风说话。")},
        {"sound", "virt", 0.2f, 2, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig = makeRig({makeDevice(3, QStringLiteral("Mic"), row.transport, true)});
        rig.backend->script.buffers = toneBuffers(row.buffers, row.peak);
        rig.recorder->start();
        // For the row without buffers this holds at once, so that capture is stopped with zero
        // frames.
        ASSERT_TRUE(waitUntil([&] { return *rig.backend->delivered == row.buffers; }));
        // Each buffer's level hop is posted before the buffer counts as delivered.
        QCoreApplication::processEvents();
        // The path is dereferenced in the row without frames too: stop() hands over a file for a
        // running capture even if nothing arrived.
        QFile::remove(*rig.recorder->stop());
        EXPECT_EQ(rig.recorder->recordingProblem(), row.expected);
    }
}
