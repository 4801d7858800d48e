/*
 * Drives the hotkey rules through a whole AppStore: fake key events go in, and the start, stop and
 * cancel calls they lead to are compared as text. GestureRig prepares saved settings, permissions
 * and the application in front before it starts the store, then swaps the recording operations for
 * ones that write to calls. Since those do not move the recording state, a test sets the state
 * itself, and it calls settle() before reading calls whenever a start or stop is due. The last two
 * tests use StoreHarness directly, to look at the status text and at when the keyboard listener is
 * installed again.
 */
#include "app/AppTestSupport.h"

#include "platform/keyboard/GlobalHotkeyService.h"

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr quint16 kKey = 40;
// kKey with these modifiers is the chord that the tests press for presets().at(2); the two must
// stay in step.
constexpr quint64 ctrlAlt = KeyEvent::control | KeyEvent::option;
const SystemPermissions trusted{true, InputMonitoringAccess::granted, true};

// A signed-in store whose recording operations are written down instead of run.
struct GestureRig
{
    StoreHarness harness;
    QStringList calls;

    explicit GestureRig(const HotkeyChoice& hotkey = HotkeyChoice::presets().first(), bool signedIn = true)
    {
        // Right Command is not written out, so the rig counts on the store choosing it when no
        // settings file exists.
        if (!hotkey.isRightCommand()) {
            AppSettings settings;
            settings.hotkey = hotkey;
            SupportFiles::write(u"settings.json"_s, QJsonDocument(settings.toJson()).toJson());
        }
        // Set before start(), because the store decides while starting whether right Command can
        // be listened to.
        harness.probe().permissions = trusted;
        RunningApplication front;
        front.processID = 4242;
        front.bundleIdentifier = u"gedit"_s;
        harness.front().front = front;
        AppStore& store = harness.start();
        if (signedIn)
            store.setAccount(ClientUser{1, u"u-1"_s, u"active"_s, u"Tester"_s, std::nullopt});
        // Replaced after start() and before any key event, so no press reaches the real recording.
        store.setRecordingOperationsForTesting({
            [this](bool ai, std::optional<RunningApplication> app, std::optional<ChatWindowTarget>) -> QCoro::Task<> {
                // A missing application is written as app=0; the chat window, the third argument,
                // is not noted here.
                calls << QStringLiteral("start ai=%1 app=%2").arg(ai).arg(app ? app->processID : 0);
                co_return;
            },
            [this](bool ai) -> QCoro::Task<> {
                calls << QStringLiteral("stop ai=%1").arg(ai);
                co_return;
            },
            [this] { calls << u"cancel"_s; },
        });
    }

    AppStore& store() { return harness.store(); }
    FakeKeyEventSource& keys() { return harness.keys(); }
    // Lets the tasks the rules started run.
    void settle() { QCoreApplication::processEvents(); }
};

} // namespace

TEST(HotkeyGestures, TwoTapsStartAndStopADictation)
{
    GestureRig rig;
    rig.keys().rightCommandDown(1000);
    rig.keys().rightCommandUp(1200);
    rig.settle();
    // The noted start changes no state, so without this line the second tap would be taken for
    // another start.
    rig.store().setRecordingState(RecordingState::recording());
    rig.keys().rightCommandDown(3000);
    rig.keys().rightCommandUp(3100);
    rig.settle();
    EXPECT_EQ(rig.calls, (QStringList{u"start ai=0 app=4242"_s, u"stop ai=0"_s}));
    EXPECT_EQ(rig.store().gestureApplication()->processID, 4242);
}

// The limit is inclusive and counted from press to release: 1450 - 1000 = 450 ms turns the stop
// into an AI request. A press that finds a recording running stops it as a dictation, even when
// held for 3000 - 1000 = 2000 ms.
TEST(HotkeyGestures, OnlyTheStartingPressHeldLongAsksForAnAiReply)
{
    {
        SCOPED_TRACE("held exactly 0.45 s");
        GestureRig rig;
        rig.keys().rightCommandDown(1000);
        rig.settle();
        rig.store().setRecordingState(RecordingState::recording());
        rig.keys().rightCommandUp(1450);
        rig.settle();
        EXPECT_EQ(rig.calls, (QStringList{u"start ai=0 app=4242"_s, u"stop ai=1"_s}));
    }
    {
        SCOPED_TRACE("second press held 2 s");
        GestureRig rig;
        rig.store().setRecordingState(RecordingState::recording());
        rig.keys().rightCommandDown(1000);
        rig.keys().rightCommandUp(3000);
        rig.settle();
        EXPECT_EQ(rig.calls, QStringList{u"stop ai=0"_s});
    }
}

TEST(HotkeyGestures, RightCommandUsedAsAModifierCancelsTheRecordingItStarted)
{
    GestureRig rig;
    rig.keys().rightCommandDown(1000);
    rig.settle();
    // Another key with the command modifier, while right Command is down, turns the press into an
    // ordinary shortcut: the recording it began is cancelled and the release that follows adds no
    // stop.
    rig.keys().keyDown(8, KeyEvent::command, 1100);
    rig.keys().rightCommandUp(1200);
    rig.settle();
    EXPECT_EQ(rig.calls, (QStringList{u"start ai=0 app=4242"_s, u"cancel"_s}));

    // Pressed while recording and then used as a modifier: the recording goes on.
    rig.calls.clear();
    // With a recording already running, the press did not start it and may not end it here: the
    // stop waits for the release, and the other key takes that stop away.
    rig.store().setRecordingState(RecordingState::recording());
    rig.keys().rightCommandDown(2000);
    rig.keys().keyDown(8, KeyEvent::command, 2100);
    rig.keys().rightCommandUp(2200);
    rig.settle();
    EXPECT_TRUE(rig.calls.isEmpty());
}

TEST(HotkeyGestures, StopsDuringThePermissionRequestAreRemembered)
{
    {
        SCOPED_TRACE("the starting press held 1 s");
        GestureRig rig;
        rig.keys().rightCommandDown(1000);
        rig.settle();
        // The start has been handed over but the permission request is still open, so there is
        // nothing to stop yet; the release is kept as two flags, and its 1000 ms hold sets the AI
        // one too.
        rig.store().setRecordingState(RecordingState::requestingPermission());
        rig.keys().rightCommandUp(2000);
        rig.settle();
        EXPECT_TRUE(rig.store().stopAfterPermission());
        EXPECT_TRUE(rig.store().stopAfterPermissionWithAI());
    }
    {
        SCOPED_TRACE("a second tap");
        GestureRig rig;
        rig.store().setRecordingState(RecordingState::requestingPermission());
        rig.keys().rightCommandDown(1000);
        rig.keys().rightCommandUp(1100);
        rig.settle();
        EXPECT_TRUE(rig.store().stopAfterPermission());
        EXPECT_FALSE(rig.store().stopAfterPermissionWithAI());
        EXPECT_TRUE(rig.calls.isEmpty());
    }
}

TEST(HotkeyGestures, PressesWhileRecognizingOrReplyingAreIgnored)
{
    for (const RecordingState& state : {RecordingState::recognizing(), RecordingState::generatingReply()}) {
        GestureRig rig;
        rig.store().setRecordingState(state);
        rig.keys().rightCommandDown(1000);
        rig.keys().rightCommandUp(2000);
        rig.settle();
        EXPECT_TRUE(rig.calls.isEmpty());
    }
}

TEST(HotkeyGestures, EscapeCancelsOnlyWhileBusy)
{
    for (const RecordingState& state : everyRecordingState()) {
        SCOPED_TRACE(kindName(state.kind()));
        GestureRig rig;
        rig.store().setRecordingState(state);
        // No settle() follows: the cancel has to happen while the key event itself is handled.
        rig.keys().keyDown(KeyEvent::escapeKey, 0, 10);
        EXPECT_EQ(rig.calls, state.isBusy() ? QStringList{u"cancel"_s} : QStringList{});
    }
}

TEST(HotkeyGestures, SignedOutPressAsksForSignInAndItsReleaseDoesNothing)
{
    for (const HotkeyChoice& hotkey : {HotkeyChoice::presets().first(), HotkeyChoice::presets().at(2)}) {
        SCOPED_TRACE(hotkey.label.toStdString());
        GestureRig rig(hotkey, false);
        // Read after the rig is built and before the press, so that pulse + 1 proves one prompt
        // for press and release together.
        const int pulse = rig.store().loginRequiredPulse();
        if (hotkey.isRightCommand()) {
            rig.keys().rightCommandDown(1000);
            rig.keys().rightCommandUp(2000);
        } else {
            rig.keys().keyDown(kKey, ctrlAlt, 1000);
            rig.keys().keyUp(kKey, ctrlAlt, 2000);
        }
        rig.settle();
        EXPECT_TRUE(rig.store().showingLoginRequired());
        EXPECT_EQ(rig.store().loginRequiredPulse(), pulse + 1);
        EXPECT_FALSE(rig.store().loginBlockedHotkeyGesture());
        EXPECT_TRUE(rig.calls.isEmpty());
    }
}

TEST(HotkeyGestures, ChordIsHoldToTalk)
{
    GestureRig rig(HotkeyChoice::presets().at(2));
    rig.keys().keyDown(kKey, ctrlAlt, 1000);
    rig.settle();
    rig.store().setRecordingState(RecordingState::recording());
    rig.keys().keyUp(kKey, ctrlAlt, 1300);
    rig.settle();
    // A long hold outside a chat window is still a dictation.
    rig.keys().keyDown(kKey, ctrlAlt, 2000);
    // The press finds the state still recording and starts nothing; its release after 3000 ms adds
    // the second stop.
    rig.keys().keyUp(kKey, ctrlAlt, 5000);
    rig.settle();
    EXPECT_EQ(rig.calls, (QStringList{u"start ai=0 app=4242"_s, u"stop ai=0"_s, u"stop ai=0"_s}));
}

TEST(HotkeyGestures, StatusTexts)
{
    struct Row
    {
        const char* name;
        HotkeyChoice hotkey;
        SystemPermissions permissions;
        bool keyboard;
        QString expected;
    };
    const HotkeyChoice right = HotkeyChoice::presets().first();
    const HotkeyChoice chord = HotkeyChoice::presets().at(1);
    // A chord's text depends on the keyboard alone, as its empty permissions show. For right
    // Command, access granted with the other two flags false asks for a restart, and a keyboard
    // that fails to start reads the same as denied access.
    const Row rows[] = {
        {"chord installed", chord, {}, true, u"组合快捷键已配置。"_s},
        {"chord without a keyboard", chord, {}, false, u"全局快捷键不可用；可使用语音按钮。"_s},
        {"restart needed",
         right,
         {false, InputMonitoringAccess::granted, false},
         true,
         u"系统已保存输入监控授权，请重启当前应用以启动右 Command 全局监听。"_s},
        {"right Command installed", right, trusted, true,
         u"右 Command 全局监听已启动；左 Command 和组合键保持系统原有行为。"_s},
        {"right Command without permission",
         right,
         {false, InputMonitoringAccess::denied, false},
         true,
         u"右 Command 全局监听未启动。若系统开关已打开，请按下方权限修复步骤重新关联当前应用。"_s},
        {"right Command without a keyboard", right, trusted, false,
         u"右 Command 全局监听未启动。若系统开关已打开，请按下方权限修复步骤重新关联当前应用。"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StoreHarness harness;
        AppSettings settings;
        settings.hotkey = row.hotkey;
        SupportFiles::write(u"settings.json"_s, QJsonDocument(settings.toJson()).toJson());
        harness.probe().permissions = row.permissions;
        harness.keys().startSucceeds = row.keyboard;
        AppStore& store = harness.start();
        EXPECT_EQ(store.hotkeyStatus(), row.expected);
        EXPECT_EQ(store.systemPermissions(), row.permissions);
    }
}

TEST(HotkeyGestures, RefreshReinstallsOnlyWhenNeededAndNeverDuringAGesture)
{
    StoreHarness harness;
    harness.probe().permissions = {false, InputMonitoringAccess::denied, false};
    AppStore& store = harness.start();
    EXPECT_FALSE(harness.keys().isListening());

    // Permission granted later: installed at the next refresh.
    harness.probe().permissions = trusted;
    store.refreshHotkey();
    EXPECT_TRUE(harness.keys().isListening());
    // starts counts the installations; comparing it later shows a needless restart that
    // isListening() would hide.
    const int starts = harness.keys().starts;

    // Nothing changed: left alone.
    store.refreshHotkey();
    EXPECT_EQ(harness.keys().starts, starts);

    // A change while right Command is held is published, but nothing is reinstalled.
    harness.keys().rightCommandDown(10);
    harness.probe().permissions = {true, InputMonitoringAccess::denied, false};
    store.refreshHotkey();
    EXPECT_EQ(store.systemPermissions(), harness.probe().permissions);
    EXPECT_EQ(harness.keys().starts, starts);
}
