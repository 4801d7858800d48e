#include "app/AppTestSupport.h"

#include "platform/audio/AudioRecorder.h"

#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;

TEST(AppStoreRecording, CancelEndsInCancelledFromEveryState)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    for (const RecordingState& before : everyRecordingState()) {
        SCOPED_TRACE(kindName(before.kind()));
        store.setRecordingState(before);
        store.audioRecorder()->onPCM = [](const QByteArray&) {};
        QSignalSpy changed(&store, &AppStore::recordingStateChanged);

        store.cancelRecording();

        EXPECT_EQ(store.recordingState(), RecordingState::cancelled());
        EXPECT_EQ(changed.count(), 1);
        EXPECT_FALSE(store.audioRecorder()->onPCM) << "the stream's audio sink is dropped";
    }
}

TEST(AppStoreRecording, CaptureFailureEndsOnlyARunningRecording)
{
    const QString message = u"麦克风没有声音输入，请检查输入设备。"_s;
    StoreHarness harness;
    AppStore& store = harness.start();
    ASSERT_TRUE(store.audioRecorder()->onCaptureFailure);
    for (const RecordingState& before : everyRecordingState()) {
        SCOPED_TRACE(kindName(before.kind()));
        store.setRecordingState(before);
        QSignalSpy changed(&store, &AppStore::recordingStateChanged);

        store.audioRecorder()->onCaptureFailure(message);

        if (before.kind() == RecordingState::Kind::recording) {
            EXPECT_EQ(store.recordingState(), RecordingState::failure(message));
            EXPECT_EQ(changed.count(), 2) << "cancelled first, then the failure";
        } else {
            EXPECT_EQ(store.recordingState(), before);
            EXPECT_EQ(changed.count(), 0);
        }
    }
}

TEST(AppStoreRecording, CaptureFailureAfterTheStoreIsGoneDoesNothing)
{
    std::function<void(const QString&)> handler;
    {
        StoreHarness harness;
        AppStore& store = harness.start();
        handler = store.audioRecorder()->onCaptureFailure;
        store.setRecordingState(RecordingState::recording());
    }
    ASSERT_TRUE(handler);
    // Holds the store weakly: nothing is touched, nothing crashes.
    handler(u"无法写入录音文件"_s);
}
