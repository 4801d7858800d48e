// The store publishes the dictation's state and wires the recorder, the dictation and the overlay.
#include "app/store/StoreHarness.h"

#include "platform/audio/AudioRecorder.h"

#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;
using Call = FakeOverlayPresenter::Call;

// Assigning an equal state is not filtered out: two identical assignments give two signals and two
// overlay calls. The second call is compared whole, so it must carry the store's own recorder too.
TEST(AppStoreDictation, TheRecordingStateIsPublishedAndShownOnEveryAssignment)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    QSignalSpy changed(&store, &AppStore::recordingStateChanged);
    store.setRecordingState(RecordingState::recording());
    store.setRecordingState(RecordingState::recording());

    EXPECT_EQ(changed.count(), 2);
    ASSERT_EQ(harness.overlay().calls.size(), 2);
    EXPECT_EQ(harness.overlay().calls.at(1), (Call{u"recording"_s, {}, store.audioRecorder()}));
    EXPECT_EQ(store.floatingOverlay(), &harness.overlay());
}

// Emits the recorder's signal directly, so no audio device has to fail. The message must arrive
// unchanged both in the recording state and in the overlay.
TEST(AppStoreDictation, CaptureFailureShowsTheFailure)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    store.setRecordingState(RecordingState::recording());

    Q_EMIT store.audioRecorder()->captureFailed(u"麦克风没有声音输入"_s);

    EXPECT_EQ(store.recordingState(), RecordingState::failure(u"麦克风没有声音输入"_s));
    ASSERT_FALSE(harness.overlay().calls.isEmpty());
    EXPECT_EQ(harness.overlay().calls.last(), (Call{u"failure"_s, u"麦克风没有声音输入"_s, store.audioRecorder()}));
}

// The permissions are granted before start() and no account is set, so the missing sign-in is all
// that stands between the key press and a recording. One press gives one pulse and one request to
// bring the window forward.
TEST(AppStoreDictation, ASignedOutHotkeyPressAsksForSignIn)
{
    StoreHarness harness;
    harness.probe().permissions = {true, InputMonitoringAccess::granted, true};
    AppStore& store = harness.start();
    QSignalSpy activation(&store, &AppStore::activationRequested);

    harness.keyboard().rightCommandDown(1000);

    EXPECT_TRUE(store.showingLoginRequired());
    EXPECT_EQ(store.loginRequiredPulse(), 1);
    EXPECT_EQ(activation.count(), 1);
}

// The device number is stored as text beside the UID, so choosing 7 gives "7" and "uid-7". Both
// are taken from the recorder's selection, which is why the unlisted 99 leaves the pair as it was.
TEST(AppStoreDictation, TheChosenMicrophoneIsKeptInTheSettingsAsTheRecorderSelectedIt)
{
    StoreHarness harness;
    harness.audio().devices = {inputDevice(3, u"uid-3"_s, true), inputDevice(7, u"uid-7"_s)};
    AppStore& store = harness.start();
    store.audioRecorder()->refreshInputDevices();

    store.setInputDevice(7);
    EXPECT_EQ(store.settings().selectedMicrophoneID, u"7"_s);
    EXPECT_EQ(store.settings().selectedMicrophoneUID, u"uid-7"_s);

    // An unknown device changes nothing: the settings keep the recorder's choice.
    store.setInputDevice(99);
    EXPECT_EQ(store.settings().selectedMicrophoneID, u"7"_s);
    EXPECT_EQ(store.settings().selectedMicrophoneUID, u"uid-7"_s);
}
