/*
 * Tests HotkeyGestureController on its own: fake key events pass through a real
 * GlobalHotkeyService to the controller, which reads sign-in, recording state and hotkey through
 * callbacks and answers through others. GestureRig owns the fakes and records each operation in
 * calls, with the chat window of each start in chatTargets. Starts and stops run later from the
 * event loop, so a test calls settle() before it looks at them, and it moves state by hand because
 * the recorded operations do nothing else. A press, its release and the state set between them
 * decide what is noted.
 */
#include "app/hotkey/HotkeyGestureController.h"

#include "app/AppTestSupport.h"

#include "platform/desktop/ChatWindowCapture.h"
#include "platform/keyboard/GlobalHotkeyService.h"

#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr quint16 kKey = 40;
constexpr quint64 ctrlAlt = KeyEvent::control | KeyEvent::option;
const SystemPermissions trusted{true, InputMonitoringAccess::granted, true};

// The gesture rules over a fake keyboard and desktop, with the recording operations written down
// instead of run and the state they read set by the test.
struct GestureRig
{
    FakeDesktopKeyboard keys;
    FakePermissionProbe probe;
    FakeFrontApplication front;
    FakeDesktopWindowList windows;
    // Members are built in the order they are declared and destroyed in reverse, so the fakes have
    // to stand above the objects that keep their addresses, and the controller comes last.
    ChatWindowCapture chatCapture{&windows, &front, &probe};
    GlobalHotkeyService service{&keys};
    QStringList calls;
    // The chat window each start was given.
    QList<std::optional<ChatWindowTarget>> chatTargets;
    bool signedIn = true;
    // Read afresh through a callback, so a change made between two key events counts for the next
    // one.
    RecordingState state = RecordingState::idle();
    HotkeyChoice hotkey;
    std::unique_ptr<HotkeyGestureController> controller;

    explicit GestureRig(const HotkeyChoice& choice = HotkeyChoice::presets().first(), bool isSignedIn = true,
                        const SystemPermissions& permissions = trusted)
        : signedIn(isSignedIn), hotkey(choice)
    {
        // Has to precede configureHotkey() below, which decides from it whether the listener may
        // start.
        probe.permissions = permissions;
        RunningApplication application;
        application.processID = 4242;
        application.bundleIdentifier = u"gedit"_s;
        front.front = application;
        controller = std::make_unique<HotkeyGestureController>(
            service, probe, &front, chatCapture,
            HotkeyGestureController::RecordingOperations{
                [this](bool ai, std::optional<RunningApplication> app,
                       std::optional<ChatWindowTarget> chat) -> QCoro::Task<> {
                    calls << u"start ai=%1 app=%2"_s.arg(ai).arg(app ? app->processID : 0);
                    // Grows together with the start entries in calls; nullopt stands for a start
                    // without a chat window.
                    chatTargets.append(chat);
                    co_return;
                },
                [this](bool ai) -> QCoro::Task<> {
                    calls << u"stop ai=%1"_s.arg(ai);
                    co_return;
                },
                [this] { calls << u"cancel"_s; },
                [this](bool ai) { calls << u"stop after permission ai=%1"_s.arg(ai); },
            },
            HotkeyGestureController::Readings{
                [this] { return signedIn; },
                [this] { return state; },
                [this] { return hotkey; },
            });
        // Without this call no hotkey is installed and the fake key events would lead nowhere.
        controller->configureHotkey();
    }

    // Lets the tasks the rules started run.
    void settle() { QCoreApplication::processEvents(); }

    // A messenger in front, its chat window "张三" listed.
    void chatInFront()
    {
        front.front->bundleIdentifier = u"com.tencent.xinwechat"_s;
        // The window is listed under the front application's process, 4242, which is how the two
        // belong together.
        windows.add(4242, 77, u"张三"_s);
    }
};

} // namespace

TEST(HotkeyGestures, TwoTapsStartAndStopADictation)
{
    GestureRig rig;
    rig.keys.rightCommandDown(1000);
    rig.keys.rightCommandUp(1200);
    EXPECT_TRUE(rig.calls.isEmpty()) << "the operations run after the key event's handling";
    rig.settle();
    rig.state = RecordingState::recording();
    rig.keys.rightCommandDown(3000);
    rig.keys.rightCommandUp(3100);
    rig.settle();
    EXPECT_EQ(rig.calls, (QStringList{u"start ai=0 app=4242"_s, u"stop ai=0"_s}));
}

TEST(HotkeyGestures, TheStartReadsTheTargetOfTheLatestPress)
{
    GestureRig rig;
    rig.keys.rightCommandDown(1000);
    rig.keys.rightCommandUp(1100);
    // Both starts are still queued when the front application changes, and neither kept the
    // process of its own press: each reads the target when it runs, so both say 7. The state stays
    // idle throughout, which is why the second press starts instead of stopping.
    rig.front.front->processID = 7;
    rig.keys.rightCommandDown(1200);
    rig.keys.rightCommandUp(1300);
    rig.settle();
    EXPECT_EQ(rig.calls, (QStringList{u"start ai=0 app=7"_s, u"start ai=0 app=7"_s}));
}

// Two things have to hold for the AI stop in these cases: the press began the recording, and it
// lasted 450 ms or more. The first case meets both exactly on the limit, 1450 - 1000; the second
// lasts 2000 ms but found the recording already running.
TEST(HotkeyGestures, OnlyTheStartingPressHeldLongAsksForAnAiReply)
{
    {
        SCOPED_TRACE("held exactly 0.45 s");
        GestureRig rig;
        rig.keys.rightCommandDown(1000);
        rig.settle();
        rig.state = RecordingState::recording();
        rig.keys.rightCommandUp(1450);
        rig.settle();
        EXPECT_EQ(rig.calls, (QStringList{u"start ai=0 app=4242"_s, u"stop ai=1"_s}));
    }
    {
        SCOPED_TRACE("second press held 2 s");
        GestureRig rig;
        rig.state = RecordingState::recording();
        rig.keys.rightCommandDown(1000);
        rig.keys.rightCommandUp(3000);
        rig.settle();
        EXPECT_EQ(rig.calls, QStringList{u"stop ai=0"_s});
    }
}

TEST(HotkeyGestures, RightCommandUsedAsAModifierCancelsTheRecordingItStarted)
{
    GestureRig rig;
    rig.keys.rightCommandDown(1000);
    rig.settle();
    // The state is still idle here, so this cancel rests on the press having begun a recording,
    // unlike Escape, which goes by the state.
    rig.keys.keyDown(8, KeyEvent::command, 1100);
    rig.keys.rightCommandUp(1200);
    rig.settle();
    EXPECT_EQ(rig.calls, (QStringList{u"start ai=0 app=4242"_s, u"cancel"_s}));

    // Pressed while recording and then used as a modifier: the recording goes on.
    rig.calls.clear();
    rig.state = RecordingState::recording();
    rig.keys.rightCommandDown(2000);
    rig.keys.keyDown(8, KeyEvent::command, 2100);
    rig.keys.rightCommandUp(2200);
    rig.settle();
    EXPECT_TRUE(rig.calls.isEmpty());
}

TEST(HotkeyGestures, StopsDuringThePermissionRequestAreHandedToTheDictation)
{
    {
        SCOPED_TRACE("the starting press held 1 s");
        GestureRig rig;
        rig.keys.rightCommandDown(1000);
        rig.settle();
        rig.state = RecordingState::requestingPermission();
        // Passed on as an operation of its own with the AI wish of the 1000 ms hold, since a
        // recording that has not begun cannot be stopped.
        rig.keys.rightCommandUp(2000);
        rig.settle();
        EXPECT_EQ(rig.calls, (QStringList{u"start ai=0 app=4242"_s, u"stop after permission ai=1"_s}));
    }
    {
        SCOPED_TRACE("a second tap");
        GestureRig rig;
        rig.state = RecordingState::requestingPermission();
        rig.keys.rightCommandDown(1000);
        rig.keys.rightCommandUp(1100);
        rig.settle();
        EXPECT_EQ(rig.calls, QStringList{u"stop after permission ai=0"_s});
    }
    {
        SCOPED_TRACE("a chord release is not remembered");
        GestureRig rig(HotkeyChoice::presets().at(2));
        rig.state = RecordingState::requestingPermission();
        // A chord goes another way than right Command: in this state its press is still handed to
        // start and its release to stop, with no stop after permission noted. The 1000 ms hold
        // stays a dictation because no chat window is in front.
        rig.keys.keyDown(kKey, ctrlAlt, 1000);
        rig.keys.keyUp(kKey, ctrlAlt, 2000);
        rig.settle();
        EXPECT_EQ(rig.calls, (QStringList{u"start ai=0 app=4242"_s, u"stop ai=0"_s}));
    }
}

TEST(HotkeyGestures, PressesWhileRecognizingOrReplyingAreIgnored)
{
    for (const RecordingState& state : {RecordingState::recognizing(), RecordingState::generatingReply()}) {
        GestureRig rig;
        rig.state = state;
        rig.keys.rightCommandDown(1000);
        rig.keys.rightCommandUp(2000);
        rig.settle();
        EXPECT_TRUE(rig.calls.isEmpty());
    }
}

TEST(HotkeyGestures, EscapeCancelsOnlyWhileBusy)
{
    for (const RecordingState& state : everyRecordingState()) {
        SCOPED_TRACE(kindName(state.kind()));
        GestureRig rig;
        rig.state = state;
        // Sent without a hotkey gesture and without settle(): Escape works by itself and its
        // cancel is called during the event.
        rig.keys.keyDown(KeyEvent::escapeKey, 0, 10);
        // Takes the expectation from isBusy(), so the Escape rule is checked against that method
        // and not against a second list of states.
        EXPECT_EQ(rig.calls, state.isBusy() ? QStringList{u"cancel"_s} : QStringList{});
    }
}

TEST(HotkeyGestures, SignedOutPressAsksForSignInAndItsReleaseDoesNothing)
{
    for (const HotkeyChoice& hotkey : {HotkeyChoice::presets().first(), HotkeyChoice::presets().at(2)}) {
        SCOPED_TRACE(hotkey.label.toStdString());
        GestureRig rig(hotkey, false);
        // Attached before the press, as a spy counts just the signals sent after it was made.
        QSignalSpy loginRequired(rig.controller.get(), &HotkeyGestureController::loginRequired);
        if (hotkey.isRightCommand())
            rig.keys.rightCommandDown(1000);
        else
            rig.keys.keyDown(kKey, ctrlAlt, 1000);
        EXPECT_EQ(loginRequired.count(), 1);
        // Between press and release the gesture is marked as blocked by the missing sign-in; the
        // release clears the mark and, even after 1000 ms, neither stops anything nor asks again.
        EXPECT_TRUE(rig.controller->loginBlockedHotkeyGesture());
        if (hotkey.isRightCommand())
            rig.keys.rightCommandUp(2000);
        else
            rig.keys.keyUp(kKey, ctrlAlt, 2000);
        rig.settle();
        EXPECT_FALSE(rig.controller->loginBlockedHotkeyGesture());
        EXPECT_EQ(loginRequired.count(), 1);
        EXPECT_TRUE(rig.calls.isEmpty());
    }
}

TEST(HotkeyGestures, ChordIsHoldToTalk)
{
    GestureRig rig(HotkeyChoice::presets().at(2));
    rig.keys.keyDown(kKey, ctrlAlt, 1000);
    rig.settle();
    rig.state = RecordingState::recording();
    // A chord has no tap mode: letting go after 300 ms ends the recording.
    rig.keys.keyUp(kKey, ctrlAlt, 1300);
    rig.settle();
    // A long hold outside a chat window is still a dictation.
    rig.keys.keyDown(kKey, ctrlAlt, 2000);
    rig.keys.keyUp(kKey, ctrlAlt, 5000);
    rig.settle();
    EXPECT_EQ(rig.calls, (QStringList{u"start ai=0 app=4242"_s, u"stop ai=0"_s, u"stop ai=0"_s}));
}

TEST(HotkeyGestures, AChordLongInAChatAsksForAnAIReply)
{
    GestureRig rig(HotkeyChoice::presets().at(2));
    rig.chatInFront();
    rig.keys.keyDown(kKey, ctrlAlt, 1000);
    rig.settle();
    rig.state = RecordingState::recording();
    // Exactly 450 ms again, but for a chord the long hold turns into an AI request because the
    // press found a chat window.
    rig.keys.keyUp(kKey, ctrlAlt, 1450);
    rig.settle();
    EXPECT_EQ(rig.calls, (QStringList{u"start ai=0 app=4242"_s, u"stop ai=1"_s}));
    EXPECT_EQ(rig.chatTargets,
              (QList<std::optional<ChatWindowTarget>>{ChatWindowTarget{4242, 77, u"微信"_s, u"张三"_s}}));
}

// The chat window belongs to the press that began the gesture being ended: a chord pressed while a
// recording runs is turned away and notes none, so an earlier gesture's window must not make its long
// release an AI request.
TEST(HotkeyGestures, AChordReleaseDecidesFromItsOwnPressOnly)
{
    GestureRig rig(HotkeyChoice::presets().at(2));
    rig.chatInFront();
    // A short chord in the chat: a dictation, whose press found the chat window.
    rig.keys.keyDown(kKey, ctrlAlt, 1000);
    rig.settle();
    rig.state = RecordingState::recording();
    rig.keys.keyUp(kKey, ctrlAlt, 1200);
    rig.settle();
    // A recording started elsewhere runs; a long chord during it stops it as a dictation.
    rig.state = RecordingState::recording();
    rig.keys.keyDown(kKey, ctrlAlt, 5000);
    // Held for 2000 ms with the chat still in front, which would be enough for AI had this press
    // begun the recording.
    rig.keys.keyUp(kKey, ctrlAlt, 7000);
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
    const QString notStarted = u"右 Super 全局监听未启动。若系统开关已打开，请按下方权限修复步骤重新关联当前应用。"_s;
    const Row rows[] = {
        {"chord installed", chord, {}, true, u"组合快捷键已配置。"_s},
        {"chord without a keyboard", chord, {}, false, u"全局快捷键不可用；可使用语音按钮。"_s},
        {"restart needed",
         right,
         {false, InputMonitoringAccess::granted, false},
         true,
         u"系统已保存输入监控授权，请重启当前应用以启动右 Super 全局监听。"_s},
        {"right Command installed", right, trusted, true,
         u"右 Super 全局监听已启动；左 Super 和组合键保持系统原有行为。"_s},
        {"right Command without permission", right, {false, InputMonitoringAccess::denied, false}, true, notStarted},
        {"right Command without a keyboard", right, trusted, false, notStarted},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeDesktopKeyboard keys;
        keys.startSucceeds = row.keyboard;
        FakePermissionProbe probe;
        probe.permissions = row.permissions;
        // No window list or front application is needed, since no key is pressed; for the same
        // reason the operations passed to the controller are left empty.
        ChatWindowCapture chatCapture(nullptr, nullptr, &probe);
        GlobalHotkeyService service(&keys);
        HotkeyGestureController controller(
            service, probe, nullptr, chatCapture, {},
            {[] { return true; }, [] { return RecordingState::idle(); }, [&] { return row.hotkey; }});
        // Both spies have to exist before configureHotkey(), or the first publication would be
        // missed.
        QSignalSpy statusChanges(&controller, &HotkeyGestureController::hotkeyStatusChanged);
        QSignalSpy permissionChanges(&controller, &HotkeyGestureController::systemPermissionsChanged);

        controller.configureHotkey();

        EXPECT_EQ(controller.hotkeyStatus(), row.expected);
        EXPECT_EQ(controller.systemPermissions(), row.permissions);
        EXPECT_EQ(statusChanges.count(), 1);
        EXPECT_EQ(permissionChanges.count(), 1) << "published on every configuration, changed or not";
    }
}

TEST(HotkeyGestures, RefreshReinstallsOnlyWhenNeededAndNeverDuringAGesture)
{
    // The constructor has already tried to install right Command with access denied, which leaves
    // the keyboard unstarted.
    GestureRig rig(HotkeyChoice::presets().first(), true, {false, InputMonitoringAccess::denied, false});
    EXPECT_FALSE(rig.keys.isListening());

    // Permission granted later: installed at the next refresh.
    rig.probe.permissions = trusted;
    rig.controller->refreshHotkey();
    EXPECT_TRUE(rig.keys.isListening());
    // isListening() would stay true through a restart, so the count of starts is what shows one.
    const int starts = rig.keys.starts;

    // Nothing changed: left alone.
    rig.controller->refreshHotkey();
    EXPECT_EQ(rig.keys.starts, starts);

    // A change while right Command is held is published, but nothing is reinstalled.
    rig.keys.rightCommandDown(10);
    rig.probe.permissions = {true, InputMonitoringAccess::denied, false};
    rig.controller->refreshHotkey();
    EXPECT_EQ(rig.controller->systemPermissions(), rig.probe.permissions);
    EXPECT_EQ(rig.keys.starts, starts);
}

TEST(HotkeyGestures, ShutdownStopsListening)
{
    GestureRig rig;
    // Makes sure the silence checked below comes from the shutdown and not from a listener that
    // never ran.
    ASSERT_TRUE(rig.keys.isListening());
    rig.controller->shutdown();
    EXPECT_FALSE(rig.keys.isListening());
    rig.keys.rightCommandDown(10);
    rig.keys.rightCommandUp(20);
    rig.settle();
    EXPECT_TRUE(rig.calls.isEmpty());
}
