/*
 * Checks how the store turns a recording state into calls of the overlay. The harness puts in a
 * fake presenter that records each call with its kind, message and recorder, and the tests compare
 * those records after assigning states. The presentation follows from the new state alone, an
 * equal state is presented again, and a capture failure reported by the recorder takes the same
 * path through the recording state.
 */
#include "app/AppTestSupport.h"

#include "platform/audio/AudioRecorder.h"

using namespace Qt::Literals::StringLiterals;
using Call = FakeOverlayPresenter::Call;

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. The recorder
// is not printed, so two calls that differ only there look alike in the output although they
// compare unequal.
inline void PrintTo(const Call& call, std::ostream* os)
{
    *os << call.kind.toStdString() << "(\"" << call.message.toStdString() << "\")";
}

TEST(AppStoreOverlay, EveryStateMapsToItsPresentation)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    const AudioRecorder* recorder = store.audioRecorder();
    struct Row
    {
        RecordingState state;
        // The call that must be made, compared whole. Hiding carries no recorder, while the
        // visible presentations carry the store's own.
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
    // Every state from every state: the presentation depends on the new state alone.
    for (const Row& before : rows) {
        // With eight states this makes 64 transitions, including each state to itself. The calls
        // made by the first assignment are cleared, so exactly one call must come from the second.
        for (const Row& row : rows) {
            SCOPED_TRACE(::testing::PrintToString(before.state) + " -> " + ::testing::PrintToString(row.state));
            store.setRecordingState(before.state);
            harness.overlay().calls.clear();

            store.setRecordingState(row.state);

            EXPECT_EQ(harness.overlay().calls, QList<Call>{row.shown});
        }
    }
}

// A presenter that has closed or changed by itself gets the current state again, because the store
// does not drop an assignment for being equal.
TEST(AppStoreOverlay, EqualStateIsPresentedAgain)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    store.setRecordingState(RecordingState::recording());
    store.setRecordingState(RecordingState::recording());

    ASSERT_EQ(harness.overlay().calls.size(), 2);
    EXPECT_EQ(harness.overlay().calls.at(1).kind, u"recording"_s);
}

// The recorder's signal is emitted by hand while the state is recording. The last call is
// examined, as the assignment before it made a call too.
TEST(AppStoreOverlay, CaptureFailureShowsTheFailure)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    store.setRecordingState(RecordingState::recording());

    Q_EMIT store.audioRecorder()->captureFailed(u"麦克风没有声音输入"_s);

    ASSERT_FALSE(harness.overlay().calls.isEmpty());
    EXPECT_EQ(harness.overlay().calls.last(), (Call{u"failure"_s, u"麦克风没有声音输入"_s, store.audioRecorder()}));
    EXPECT_EQ(store.recordingState(), RecordingState::failure(u"麦克风没有声音输入"_s));
}
