/*
 * Drives a real store through its recording states and checks what its floating overlay then
 * shows. A call to setRecordingState picks the overlay's mode or hides it, and the tests read the
 * result from the overlay's visibility, content and presentation identifier. The harness must be
 * started first, since that call hands out the store, and it has to outlive the reference. Hiding
 * after a failure runs on real time, so those checks use a short delay and turn the event loop.
 */
#include "AppTestSupport.h"

#include "platform/AudioRecorder.h"
#include "platform/FloatingRecordingOverlay.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using Mode = RecordingOverlayContent::Mode;

namespace {

// Runs the event loop until every timer started before this call with at most `delay` has fired.
void letTimersOf(std::chrono::milliseconds delay)
{
    bool passed = false;
    // Twice the delay leaves a margin: for 30 ms the flag is set after 60 ms, well past a 30 ms
    // timer that was started earlier.
    QTimer::singleShot(delay * 2, [&passed] { passed = true; });
    ASSERT_TRUE(waitUntil([&] { return passed; }));
}

} // namespace

TEST(AppStoreOverlay, EveryStateMapsToItsOverlay)
{
    struct Row
    {
        RecordingState state;
        std::optional<Mode> shown; // nothing: hidden
    };
    const Row rows[] = {
        {RecordingState::success(u"你好"_s), std::nullopt},
        {RecordingState::failure(u"录音未生成可用音频。"_s), Mode::failure(u"录音未生成可用音频。"_s)},
        {RecordingState::idle(), std::nullopt},
        {RecordingState::requestingPermission(), Mode::starting()},
        {RecordingState::recording(), Mode::recording()},
        {RecordingState::recognizing(), Mode::processing(u"正在识别"_s)},
        {RecordingState::generatingReply(), Mode::processing(u"AI 正在生成回复"_s)},
        {RecordingState::cancelled(), std::nullopt},
    };
    StoreHarness harness;
    AppStore& store = harness.start();
    FloatingRecordingOverlay* overlay = store.floatingOverlay();
    ASSERT_TRUE(overlay);
    EXPECT_FALSE(overlay->panel()) << "nothing is made before the first show";
    // Every state from every state: the overlay depends on the new state alone.
    for (const Row& before : rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(::testing::PrintToString(before.state) + " -> " + ::testing::PrintToString(row.state));
            store.setRecordingState(before.state);
            store.setRecordingState(row.state);

            EXPECT_EQ(overlay->isVisible(), row.shown.has_value());
            if (row.shown) {
                // Content is read only for a visible overlay, and this check stops the test before
                // a null content is dereferenced.
                ASSERT_TRUE(overlay->content());
                EXPECT_EQ(overlay->content()->mode(), *row.shown);
                EXPECT_EQ(overlay->content()->recorder(), store.audioRecorder());
            }
        }
    }
}

TEST(AppStoreOverlay, EqualStateStartsANewPresentation)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    store.setRecordingState(RecordingState::recording());
    // Kept as a copy, because the next call replaces the identifier inside the overlay.
    const QUuid first = store.floatingOverlay()->presentationID();

    // Setting an equal state is not skipped as "no change": recording after recording must still
    // begin a new presentation.
    store.setRecordingState(RecordingState::recording());

    EXPECT_NE(store.floatingOverlay()->presentationID(), first);
    EXPECT_TRUE(store.floatingOverlay()->isVisible());
}

TEST(AppStoreOverlay, FailureStaysUntilItsDelayOrTheNextState)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    // Set before the first failure is shown, so that the hide timer started by that failure uses
    // 30 ms.
    store.floatingOverlay()->setFailureHideDelay(30ms);
    const RecordingState failure = RecordingState::failure(u"麦克风录音失败"_s);

    store.setRecordingState(failure);
    EXPECT_TRUE(waitUntil([&] { return !store.floatingOverlay()->isVisible(); })) << "hidden after the delay";
    EXPECT_EQ(store.recordingState(), failure) << "only the overlay goes; the state stays";

    store.setRecordingState(failure);
    store.setRecordingState(RecordingState::requestingPermission());
    // The failure's timer would have fired within this wait of 60 ms. If the next state did not
    // call it off, the overlay would be gone by the check below.
    letTimersOf(30ms);
    EXPECT_TRUE(store.floatingOverlay()->isVisible()) << "a new recording outlives the failure's delay";

    store.setRecordingState(failure);
    store.setRecordingState(RecordingState::idle());
    // Checked without turning the event loop, so the hiding has to happen inside setRecordingState
    // itself.
    EXPECT_FALSE(store.floatingOverlay()->isVisible()) << "idle hides at once";
}

TEST(AppStoreOverlay, CaptureFailureShowsTheFailure)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    store.setRecordingState(RecordingState::recording());

    // The recorder's callback is called directly, so no audio device is needed. Its message has to
    // reach the overlay word for word.
    store.audioRecorder()->onCaptureFailure(u"麦克风没有声音输入"_s);

    EXPECT_TRUE(store.floatingOverlay()->isVisible());
    EXPECT_EQ(store.floatingOverlay()->content()->mode(), Mode::failure(u"麦克风没有声音输入"_s));
}
