#include "app/dictation/DictationController.h"

#include "app/AppTestSupport.h"

#include "platform/audio/AudioRecorder.h"

#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;
using Call = FakeOverlayPresenter::Call;

inline void PrintTo(const Call& call, std::ostream* os)
{
    *os << call.kind.toStdString() << "(\"" << call.message.toStdString() << "\")";
}

namespace {

// The controller over a recorder with a scripted audio system and an overlay that writes down what
// it is asked to show.
struct DictationRig
{
    ManualClock clock;
    AudioRecorder recorder{std::make_unique<FakeAudioBackend>(), std::make_unique<FakeMicrophoneAuthorization>(),
                           clock};
    FakeOverlayPresenter overlay;
    DictationController controller{recorder, &overlay};
};

} // namespace

TEST(Dictation, EveryStateMapsToItsPresentation)
{
    DictationRig rig;
    const AudioRecorder* recorder = &rig.recorder;
    struct Row
    {
        RecordingState state;
        Call shown;
    };
    const Row rows[] = {
        {RecordingState::success(u"你好"_s), {u"hide"_s, {}, nullptr}},
        {RecordingState::failure(u"录音未生成可用音频。"_s), {u"failure"_s, u"录音未生成可用音频。"_s, recorder}},
        {RecordingState::idle(), {u"hide"_s, {}, nullptr}},
        {RecordingState::requestingPermission(), {u"starting"_s, {}, recorder}},
        {RecordingState::recording(), {u"recording"_s, {}, recorder}},
        {RecordingState::recognizing(), {u"processing"_s, u"正在识别"_s, recorder}},
        {RecordingState::generatingReply(), {u"processing"_s, u"AI 正在生成回复"_s, recorder}},
        {RecordingState::cancelled(), {u"hide"_s, {}, nullptr}},
    };
    // Every state from every state: the presentation depends on the new state alone, and an equal
    // state is presented again.
    for (const Row& before : rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(::testing::PrintToString(before.state) + " -> " + ::testing::PrintToString(row.state));
            rig.controller.setRecordingState(before.state);
            rig.overlay.calls.clear();
            QSignalSpy changed(&rig.controller, &DictationController::recordingStateChanged);

            rig.controller.setRecordingState(row.state);

            EXPECT_EQ(rig.overlay.calls, QList<Call>{row.shown});
            EXPECT_EQ(changed.count(), 1);
        }
    }
}

TEST(Dictation, WithoutAnOverlayNothingIsShown)
{
    ManualClock clock;
    AudioRecorder recorder(std::make_unique<FakeAudioBackend>(), std::make_unique<FakeMicrophoneAuthorization>(),
                           clock);
    DictationController controller(recorder, nullptr);
    controller.setRecordingState(RecordingState::recording());
    EXPECT_EQ(controller.recordingState(), RecordingState::recording());
}

TEST(Dictation, CancelEndsInCancelledFromEveryStateAndForgetsAStopAfterPermission)
{
    DictationRig rig;
    for (const RecordingState& before : everyRecordingState()) {
        SCOPED_TRACE(kindName(before.kind()));
        rig.controller.setRecordingState(before);
        rig.controller.stopAfterPermission(true);
        QSignalSpy changed(&rig.controller, &DictationController::recordingStateChanged);

        rig.controller.cancelRecording();

        EXPECT_EQ(rig.controller.recordingState(), RecordingState::cancelled());
        EXPECT_EQ(changed.count(), 1);
        EXPECT_FALSE(rig.controller.isStopAfterPermissionPending());
        EXPECT_FALSE(rig.controller.isStopAfterPermissionWithAI());
    }
}

TEST(Dictation, AStopAfterPermissionIsRememberedWithItsKind)
{
    DictationRig rig;
    rig.controller.stopAfterPermission(false);
    EXPECT_TRUE(rig.controller.isStopAfterPermissionPending());
    EXPECT_FALSE(rig.controller.isStopAfterPermissionWithAI());
    rig.controller.stopAfterPermission(true);
    EXPECT_TRUE(rig.controller.isStopAfterPermissionWithAI());
}

TEST(Dictation, CaptureFailureEndsOnlyARunningRecording)
{
    const QString message = u"麦克风没有声音输入，请检查输入设备。"_s;
    DictationRig rig;
    for (const RecordingState& before : everyRecordingState()) {
        SCOPED_TRACE(kindName(before.kind()));
        rig.controller.setRecordingState(before);
        rig.overlay.calls.clear();
        QSignalSpy changed(&rig.controller, &DictationController::recordingStateChanged);

        Q_EMIT rig.recorder.captureFailed(message);

        if (before.kind() == RecordingState::Kind::recording) {
            EXPECT_EQ(rig.controller.recordingState(), RecordingState::failure(message));
            EXPECT_EQ(changed.count(), 2) << "cancelled first, then the failure";
            ASSERT_FALSE(rig.overlay.calls.isEmpty());
            EXPECT_EQ(rig.overlay.calls.last(), (Call{u"failure"_s, message, &rig.recorder}));
        } else {
            EXPECT_EQ(rig.controller.recordingState(), before);
            EXPECT_EQ(changed.count(), 0);
            EXPECT_TRUE(rig.overlay.calls.isEmpty());
        }
    }
}

TEST(Dictation, CaptureFailureAfterTheControllerIsGoneDoesNothing)
{
    ManualClock clock;
    AudioRecorder recorder(std::make_unique<FakeAudioBackend>(), std::make_unique<FakeMicrophoneAuthorization>(),
                           clock);
    {
        DictationController controller(recorder, nullptr);
        controller.setRecordingState(RecordingState::recording());
    }
    Q_EMIT recorder.captureFailed(u"无法写入录音文件"_s);
}
