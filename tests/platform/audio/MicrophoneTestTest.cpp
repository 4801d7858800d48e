/*
 * Checks the microphone test, a short capture that judges the input and then deletes its
 * recording. runMicrophoneTest() is a coroutine that settles the permission and starts the
 * capture; the verdict comes later, when the rig's clock reaches five seconds. The test shares the
 * recorder's single capture, so start(), cancel() and the no-audio limit all affect it. Progress
 * and outcome are read from testMessage(), and cases that record also check that no file stays
 * behind.
 */
#include "platform/storage/AppDirectories.h"
#include "platform/audio/AudioRecorder.h"

#include "platform/audio/ScriptedCaptureBackend.h"
#include "support/TestSupport.h"

#include <QDir>

using namespace std::chrono_literals;

namespace {

using Rig = RecorderRig;

Rig makeRig(QList<AudioInputDevice> devices = {makeDevice(7, QStringLiteral("USB Mic"), "usb ", true)})
{
    return makeRecorderRig(std::move(devices));
}

// Also true when the recordings folder was never created.
bool noRecordingsLeft()
{
    return QDir(AppDirectories::recordings()).entryList(QDir::Files).isEmpty();
}

} // namespace

TEST(MicrophoneTest, VerdictAfterTheTestTime)
{
    struct Row
    {
        const char* name;
        const char* transport;
        float peak;
        int buffers;
        QString expected;
    };
    // The peak picks the text: 0.0005 is under the 0.001 threshold but not silent, so it counts as
    // quiet. Zero on a "virt" device gets the advice to switch to the built-in microphone.
    const Row rows[] = {
        {"sound", "usb ", 0.3f, 3, QStringLiteral("已检测到声音，麦克风采集正常（此测试不上传音频）。")},
        // 33 / 32767 is just over 0.001: exactly at the threshold counts as sound.
        {"just over the threshold", "usb ", 33.0f / 32768, 3,
         QStringLiteral("已检测到声音，麦克风采集正常（此测试不上传音频）。")},
        {"quiet", "usb ", 0.0005f, 3, QStringLiteral("收到音频但声音很轻，请提高系统输入音量或靠近麦克风重试。")},
        {"silent virtual device", "virt", 0.0f, 3,
         QStringLiteral("所选虚拟声卡没有声音。直接对电脑说话请改选内置麦克风。")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig = makeRig({makeDevice(7, QStringLiteral("Desk Mic"), row.transport, true)});
        rig.backend->script.buffers = toneBuffers(row.buffers, row.peak);

        // The task completes once the capture is running, not when the test ends, so the state
        // during the test can be checked next.
        runTask(rig.recorder->runMicrophoneTest());
        EXPECT_TRUE(rig.recorder->isTesting());
        EXPECT_TRUE(rig.recorder->isRecording());
        EXPECT_EQ(rig.recorder->testMessage(), QStringLiteral("请对着Desk Mic说话，测试将在 5 秒后结束。"));
        const QString during = rig.recorder->testMessage();
        // The frames must be in before the clock moves; otherwise the no-audio limit would end the
        // test before its verdict.
        ASSERT_TRUE(waitUntil([&] { return rig.recorder->capturedFrames() == row.buffers * 1024; }));
        // One millisecond short of five seconds nothing has changed yet. The final millisecond
        // brings the verdict and ends the capture.
        rig.clock->advance(5s - 1ms);
        EXPECT_TRUE(rig.recorder->isTesting());
        EXPECT_EQ(rig.recorder->testMessage(), during);
        rig.clock->advance(1ms);
        EXPECT_FALSE(rig.recorder->isTesting());
        EXPECT_EQ(rig.recorder->testMessage(), row.expected);
        EXPECT_FALSE(rig.recorder->isRecording());
        EXPECT_TRUE(noRecordingsLeft());
    }
}

TEST(MicrophoneTest, PermissionFlows)
{
    {
        SCOPED_TRACE("denied: never records");
        Rig rig = makeRig();
        rig.authorization->current = MicrophoneAuthorization::Status::denied;
        runTask(rig.recorder->runMicrophoneTest());
        EXPECT_FALSE(rig.recorder->isTesting());
        EXPECT_EQ(rig.recorder->testMessage(), QStringLiteral("未获得麦克风权限，请在系统设置中允许声笺使用麦克风。"));
        EXPECT_EQ(rig.recorder->permissionRevision(), 1);
        // With permission denied the device is never opened, so the refusal comes before any
        // capture work.
        EXPECT_EQ(rig.backend->opened, 0);
    }
    {
        SCOPED_TRACE("asked, then granted");
        Rig rig = makeRig();
        rig.authorization->current = MicrophoneAuthorization::Status::notDetermined;
        auto outcome = std::make_shared<TaskOutcome<void>>();
        // The task waits for the answer to the prompt. Running it to its end here would block, so
        // a callback records completion while the test goes on to answer.
        QCoro::connect(rig.recorder->runMicrophoneTest(), rig.recorder.get(), [outcome] { outcome->finished = true; });
        EXPECT_EQ(rig.recorder->testMessage(), QStringLiteral("等待系统麦克风授权，请在弹出的提示中选择允许…"));
        rig.authorization->answer(true);
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
        EXPECT_TRUE(rig.recorder->isRecording());
        rig.recorder->cancelMicrophoneTest();
    }
    {
        SCOPED_TRACE("stopped while the prompt is open; the late answer changes nothing");
        Rig rig = makeRig();
        rig.authorization->current = MicrophoneAuthorization::Status::notDetermined;
        auto outcome = std::make_shared<TaskOutcome<void>>();
        QCoro::connect(rig.recorder->runMicrophoneTest(), rig.recorder.get(), [outcome] { outcome->finished = true; });
        // Cancelling sets the final message at once, while the task is still waiting for the
        // answer.
        rig.recorder->cancelMicrophoneTest();
        EXPECT_EQ(rig.recorder->testMessage(), QStringLiteral("麦克风测试已停止"));
        rig.authorization->answer(true);
        // The task must still finish after the late answer. The checks below then show that it
        // neither started a capture nor replaced the message.
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
        EXPECT_FALSE(rig.recorder->isRecording());
        EXPECT_FALSE(rig.recorder->isTesting());
        EXPECT_EQ(rig.recorder->testMessage(), QStringLiteral("麦克风测试已停止"));
    }
}

TEST(MicrophoneTest, FailuresEndTheTestWithTheirText)
{
    {
        SCOPED_TRACE("no device");
        Rig rig = makeRig({});
        runTask(rig.recorder->runMicrophoneTest());
        EXPECT_FALSE(rig.recorder->isTesting());
        EXPECT_EQ(rig.recorder->testMessage(),
                  QStringLiteral("没有检测到可用麦克风。请检查麦克风连接和系统输入设置。"));
    }
    {
        SCOPED_TRACE("a device that delivers nothing ends the test at the no-audio time, before the verdict");
        const QString noAudio =
            QStringLiteral("麦克风录音失败：设备已启动但 3 秒内没有收到音频，请检查设备、麦克风权限或重新连接后再试。");
        Rig rig = makeRig();
        runTask(rig.recorder->runMicrophoneTest());
        // 3.1 s is past the no-audio limit but before the five-second verdict, so the failure text
        // is what ends the test.
        rig.clock->advance(3100ms);
        EXPECT_FALSE(rig.recorder->isTesting());
        EXPECT_EQ(rig.recorder->testMessage(), noAudio);
        EXPECT_TRUE(noRecordingsLeft());
        // The clock now stands at 8.1 s. A verdict still pending from this test would have
        // overwritten the message.
        rig.clock->advance(5s);
        EXPECT_EQ(rig.recorder->testMessage(), noAudio) << "no verdict follows";
    }
}

TEST(MicrophoneTest, NoSecondTestOrCaptureMeanwhile)
{
    Rig rig = makeRig(); // its clock stands still: the test neither ends nor fails on its own
    runTask(rig.recorder->runMicrophoneTest());
    ASSERT_TRUE(rig.recorder->isTesting());
    const QString message = rig.recorder->testMessage();
    // The second request returns without touching the message or opening the device again, as the
    // count of one shows.
    runTask(rig.recorder->runMicrophoneTest());
    EXPECT_EQ(rig.recorder->testMessage(), message);
    EXPECT_EQ(rig.backend->opened, 1);
    // A dictation cannot take over the capture that the test is using.
    EXPECT_THROW(rig.recorder->start(), AppError);

    // Cancelling a dictation also stops the test.
    rig.recorder->cancel();
    EXPECT_FALSE(rig.recorder->isTesting());
    EXPECT_EQ(rig.recorder->testMessage(), QStringLiteral("麦克风测试已停止"));
    EXPECT_TRUE(noRecordingsLeft());
}
