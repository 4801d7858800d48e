/*
 * Checks how the store leaves a recording state, once through an explicit cancel and once through
 * a capture failure signalled by its audio recorder. Both tests take a single store through the
 * states of everyRecordingState(): a round forces the state, attaches a fresh spy so that the
 * forcing itself isn't counted, and then acts.
 */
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
        QSignalSpy changed(&store, &AppStore::recordingStateChanged);

        store.cancelRecording();

        EXPECT_EQ(store.recordingState(), RecordingState::cancelled());
        EXPECT_EQ(changed.count(), 1);
    }
}

TEST(AppStoreRecording, CaptureFailureEndsOnlyARunningRecording)
{
    const QString message = u"麦克风没有声音输入，请检查输入设备。"_s;
    StoreHarness harness;
    AppStore& store = harness.start();
    for (const RecordingState& before : everyRecordingState()) {
        SCOPED_TRACE(kindName(before.kind()));
        store.setRecordingState(before);
        QSignalSpy changed(&store, &AppStore::recordingStateChanged);

        Q_EMIT store.audioRecorder()->captureFailed(message);

        if (before.kind() == RecordingState::Kind::recording) {
            EXPECT_EQ(store.recordingState(), RecordingState::failure(message));
            EXPECT_EQ(changed.count(), 2) << "cancelled first, then the failure";
        } else {
            // With no recording running the failure is dropped without a signal, so a late report
            // can't replace the state on show.
            EXPECT_EQ(store.recordingState(), before);
            EXPECT_EQ(changed.count(), 0);
        }
    }
}
