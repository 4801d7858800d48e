/*
 * Drives GlobalHotkeyService with made-up key events and checks which gestures it reports. Events
 * enter through FakeDesktopKeyboard with a time in milliseconds, the service turns them into
 * signals, and Rig writes each signal down as a string, so one list comparison covers content,
 * order and number. The tests cover two kinds of hotkey, the right Command key held alone and a
 * chord of modifiers and a key, which differ in the permissions they need and in how they treat
 * Escape.
 */
#include "platform/keyboard/GlobalHotkeyService.h"

#include "support/FakeDesktopKeyboard.h"
#include "support/TestSupport.h"

namespace {

// Has to be the key of the chord that chordK returns, or the chord tests would press a key the
// service ignores.
constexpr quint16 kKey = 40;
constexpr quint16 cKey = 8;

// Grants everything, so that an install that fails with it has failed for another reason.
const SystemPermissions trusted{true, InputMonitoringAccess::granted, true};

// The service over a fake listener, with every callback written down in order.
struct Rig
{
    // Declared before the service, which holds a plain pointer to it: members are destroyed in
    // reverse order, so the listener outlives the service.
    std::unique_ptr<FakeDesktopKeyboard> keys = std::make_unique<FakeDesktopKeyboard>();
    std::unique_ptr<GlobalHotkeyService> service = std::make_unique<GlobalHotkeyService>(keys.get());
    QStringList calls;

    explicit Rig(const HotkeyChoice& choice = HotkeyChoice::presets().first(), SystemPermissions permissions = trusted)
    {
        // Connected before install, so no signal can be missed. The lambdas capture this, so a Rig
        // has to stay where it was built. The flag prints as 1 for the right Command key and 0 for
        // a chord.
        QObject::connect(service.get(), &GlobalHotkeyService::pressed, service.get(),
                         [this](bool right) { calls << QStringLiteral("press %1").arg(right); });
        QObject::connect(service.get(), &GlobalHotkeyService::released, service.get(), [this](double held, bool right) {
            // Three decimals fixed, so a held time compares as text: 0.45 s is written 0.450.
            calls << QStringLiteral("release %1 %2").arg(held, 0, 'f', 3).arg(right);
        });
        QObject::connect(service.get(), &GlobalHotkeyService::gestureCancelled, service.get(),
                         [this] { calls << QStringLiteral("cancelled"); });
        QObject::connect(service.get(), &GlobalHotkeyService::escapePressed, service.get(),
                         [this] { calls << QStringLiteral("escape"); });
        // Kept instead of asserted, because some tests expect the install to fail.
        installed = service->install(choice, permissions);
    }
    bool installed = false;
};

HotkeyChoice chordK()
{
    // Taken by position, as is the right Command choice with first(): a new order of the presets
    // would change what these tests press.
    return HotkeyChoice::presets().at(2); // ⌃⌥K
}

} // namespace

// Events carry milliseconds and the report seconds: 1450 - 1000 is 450 ms, written as 0.450.
TEST(GlobalHotkeyService, RightCommandPressAndReleaseReportTheHeldTime)
{
    Rig rig;
    ASSERT_TRUE(rig.installed);
    rig.keys->rightCommandDown(1000);
    rig.keys->rightCommandUp(1450);
    EXPECT_EQ(rig.calls, (QStringList{u"press 1"_qs, u"release 0.450 1"_qs}));
}

TEST(GlobalHotkeyService, RightCommandWithAnotherModifierDownIsNoGesture)
{
    struct Row
    {
        const char* name;
        quint64 flags;
        bool reported;
    };
    // Caps lock is a state, not a key being held, so it alone doesn't spoil the gesture. The left
    // Command key has to be told apart by its device flag.
    const Row rows[] = {
        {"shift", KeyEvent::shift, false},       {"control", KeyEvent::control, false},
        {"option", KeyEvent::option, false},     {"left command", KeyEvent::leftCommandDevice, false},
        {"caps lock", KeyEvent::capsLock, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.keys->rightCommandDown(10, row.flags);
        rig.keys->rightCommandUp(20, row.flags);
        // Two calls are the press and its release. None at all means that the press wasn't even
        // begun, as opposed to begun and cancelled.
        EXPECT_EQ(rig.calls.size(), row.reported ? 2 : 0) << rig.calls.join(u", ").toStdString();
    }
}

// Each row interrupts a held press in another way. Escape belongs here too: during a hold it
// cancels and isn't reported as "escape".
TEST(GlobalHotkeyService, OtherKeyActivityCancelsTheHeldPressOnce)
{
    struct Row
    {
        const char* name;
        std::function<void(FakeDesktopKeyboard&)> activity;
    };
    const Row rows[] = {
        {"a letter", [](FakeDesktopKeyboard& k) { k.keyDown(cKey, KeyEvent::command, 20); }},
        {"shift", [](FakeDesktopKeyboard& k) { k.modifiers(56, KeyEvent::command | KeyEvent::shift, 20); }},
        {"escape", [](FakeDesktopKeyboard& k) { k.keyDown(KeyEvent::escapeKey, KeyEvent::command, 20); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.keys->rightCommandDown(10);
        row.activity(*rig.keys);
        // A second key after the cancellation must not report it again, and the release that
        // follows must stay silent.
        rig.keys->keyDown(cKey, KeyEvent::command, 30);
        rig.keys->rightCommandUp(40);
        EXPECT_EQ(rig.calls, (QStringList{u"press 1"_qs, u"cancelled"_qs}));

        // A fresh press on the same service shows that the cancelled state ends with the key's
        // release and doesn't block the next gesture.
        rig.calls.clear();
        rig.keys->rightCommandDown(100);
        rig.keys->rightCommandUp(200);
        EXPECT_EQ(rig.calls, (QStringList{u"press 1"_qs, u"release 0.100 1"_qs}));
    }
}

// In chord mode the service leaves Escape unreported.
TEST(GlobalHotkeyService, EscapeAloneIsReportedOnlyInRightCommandMode)
{
    Rig rig;
    rig.keys->keyDown(KeyEvent::escapeKey, 0, 5);
    EXPECT_EQ(rig.calls, QStringList{u"escape"_qs});

    Rig chord(chordK());
    chord.keys->keyDown(KeyEvent::escapeKey, 0, 5);
    EXPECT_TRUE(chord.calls.isEmpty());
}

TEST(GlobalHotkeyService, AListenerResetCancelsTheHeldPressAndReenables)
{
    Rig rig;
    rig.keys->rightCommandDown(10);
    // Stands for the system switching the listener off. A key-up could be lost meanwhile, so the
    // held press is given up at once, and the release at 500 no longer counts.
    rig.keys->deliver({KeyEvent::Type::listenerDisabled, KeyEvent::unmappedKey, 0, 0, false});
    rig.keys->rightCommandUp(500);
    EXPECT_EQ(rig.calls, (QStringList{u"press 1"_qs, u"cancelled"_qs}));
    EXPECT_EQ(rig.keys->reenables, 1);
}

TEST(GlobalHotkeyService, ChordPressRepeatAndRelease)
{
    Rig rig(chordK());
    ASSERT_TRUE(rig.installed);
    // The chord needs exactly these two modifiers; the later events each break that or use another
    // key.
    const quint64 ctrlAlt = KeyEvent::control | KeyEvent::option;
    rig.keys->keyDown(kKey, ctrlAlt, 100);
    // Neither a down marked as a repeat nor a second unmarked one at 200 starts a new press. The
    // held time runs from the first: 700 - 100 is 600 ms.
    rig.keys->keyDown(kKey, ctrlAlt, 150, true);
    rig.keys->keyDown(kKey, ctrlAlt, 200);
    rig.keys->keyUp(kKey, ctrlAlt, 700);
    EXPECT_EQ(rig.calls, (QStringList{u"press 0"_qs, u"release 0.600 0"_qs}));

    rig.calls.clear();
    // Three near misses: one modifier too many, Option missing, and the right modifiers with a
    // different key.
    rig.keys->keyDown(kKey, ctrlAlt | KeyEvent::shift, 800);
    rig.keys->keyDown(kKey, KeyEvent::control | KeyEvent::capsLock, 900);
    rig.keys->keyDown(38, ctrlAlt, 1000);
    EXPECT_TRUE(rig.calls.isEmpty());
}

TEST(GlobalHotkeyService, ChordKeyUpEndsTheGestureEvenAfterItsModifiersWereLetGo)
{
    Rig rig(chordK());
    rig.keys->keyDown(kKey, KeyEvent::control | KeyEvent::option, 100);
    // People often let go of the modifiers first, so the key-up arrives without flags and must
    // still end the gesture. Otherwise the press at 500 would be taken for a repeat and go
    // unreported.
    rig.keys->keyUp(kKey, 0, 400);
    rig.keys->keyDown(kKey, KeyEvent::control | KeyEvent::option, 500);
    EXPECT_EQ(rig.calls, (QStringList{u"press 0"_qs, u"release 0.300 0"_qs, u"press 0"_qs}));
}

TEST(GlobalHotkeyService, RightCommandNeedsAccessibilityOrListenAccess)
{
    struct Row
    {
        const char* name;
        SystemPermissions permissions;
        bool installed;
    };
    // Accessibility is enough by itself. Without it, input monitoring and listen access are needed
    // together, and either one alone fails.
    const Row rows[] = {
        {"nothing", {false, InputMonitoringAccess::denied, false}, false},
        {"input monitoring without listen access", {false, InputMonitoringAccess::granted, false}, false},
        {"listen access without input monitoring", {false, InputMonitoringAccess::notRequested, true}, false},
        {"input monitoring and listen access", {false, InputMonitoringAccess::granted, true}, true},
        {"accessibility", {true, InputMonitoringAccess::denied, false}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(HotkeyChoice::presets().first(), row.permissions);
        EXPECT_EQ(rig.installed, row.installed);
        // A refused install must not leave a listener running, so the fake and the service are
        // both asked.
        EXPECT_EQ(rig.keys->isListening(), row.installed);
        EXPECT_EQ(rig.service->isRightCommandListenerActive(), row.installed);
    }
    // Chords don't look at the permissions.
    Rig chord(chordK(), {false, InputMonitoringAccess::denied, false});
    EXPECT_TRUE(chord.installed);
}

TEST(GlobalHotkeyService, NoKeyboardMeansNotInstalled)
{
    FakeDesktopKeyboard keyboard;
    // The permissions are all granted below, so it is the listener's failed start that makes both
    // kinds of hotkey report false.
    keyboard.startSucceeds = false;
    GlobalHotkeyService service(&keyboard);
    EXPECT_FALSE(service.install(HotkeyChoice::presets().first(), trusted));
    EXPECT_FALSE(service.install(chordK(), trusted));
    EXPECT_FALSE(service.isChordListenerInstalled());
    // A service without a keyboard can be built, and its install returns false.
    GlobalHotkeyService none(nullptr);
    EXPECT_FALSE(none.install(chordK(), trusted));
}

TEST(GlobalHotkeyService, DiscardingAndUninstallingForgetTheGesture)
{
    Rig rig;
    // With no gesture held there is nothing to cancel, so nothing is reported.
    rig.service->discardPendingGesture();
    EXPECT_TRUE(rig.calls.isEmpty());

    rig.keys->rightCommandDown(10);
    EXPECT_TRUE(rig.service->isGestureHeld());
    rig.service->discardPendingGesture();
    // The discard has already reported the cancellation, so this release must add neither a
    // release nor a second cancellation.
    rig.keys->rightCommandUp(20);
    EXPECT_EQ(rig.calls, (QStringList{u"press 1"_qs, u"cancelled"_qs}));
    EXPECT_FALSE(rig.service->isGestureHeld());

    rig.calls.clear();
    rig.keys->rightCommandDown(30);
    // Unlike a discard, uninstalling during a hold reports nothing: the press stays without a
    // release or a cancellation, and the caller has to end its own state.
    rig.service->uninstall();
    EXPECT_FALSE(rig.keys->isListening());
    EXPECT_EQ(rig.calls, QStringList{u"press 1"_qs});
}
