// The keyboard listener and the paste injector against a real X server (the launcher's Xvfb), with
// keystrokes from another program (xdotool, through XTest like a real input device would be seen).
#include "platform/x11/XInputKeyboard.h"
#include "support/TestSupport.h"

#include "platform/x11/X11TestSupport.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Type = KeyEvent::Type;
// Both bits are needed because the tests compare the whole flags value: one says which of the two
// keys is held, the other that some Command key is.
constexpr quint64 rightCommand = KeyEvent::rightCommandDevice | KeyEvent::command;
constexpr quint64 leftCommand = KeyEvent::leftCommandDevice | KeyEvent::command;
// F12: pressed after each scenario, so that "nothing arrived" can be told from "not yet".
constexpr quint16 markerKeyCode = 111;

// Writes an event as one line of text, so that a failed comparison prints something readable. A
// repeated press of key 40 with no flags becomes "keyDown 40 flags=0x0 repeat". The timestamp is
// left out because it differs on each run; the tests that care about it look at the event itself.
std::string describe(Type type, quint16 keyCode, quint64 flags, bool isRepeat)
{
    // Indexed by the enumerator's value, so the order must follow KeyEvent::Type, and a value
    // above 3 would read past the end.
    static const char* const names[] = {"keyDown", "keyUp", "flagsChanged", "listenerDisabled"};
    std::string text = std::string(names[int(type)]) + ' ' + std::to_string(keyCode) + " flags=0x" +
                       QByteArray::number(flags, 16).toStdString();
    return isRepeat ? text + " repeat" : text;
}

std::string describe(const KeyEvent& event)
{
    return describe(event.type, event.keyCode, event.flags, event.isRepeat);
}

// Keeps one line per event in order of arrival, so comparing two lists checks the number, the
// order and the content of the events at once.
std::vector<std::string> describe(const std::vector<KeyEvent>& events)
{
    std::vector<std::string> lines;
    for (const KeyEvent& event : events)
        lines.push_back(describe(event));
    return lines;
}

// The expected lines go through the same describe() as the received events, so the two sides
// cannot differ in formatting alone.
std::string down(quint16 keyCode, quint64 flags = 0, bool isRepeat = false)
{
    return describe(Type::keyDown, keyCode, flags, isRepeat);
}
std::string up(quint16 keyCode, quint64 flags = 0)
{
    return describe(Type::keyUp, keyCode, flags, false);
}
std::string flagsChanged(quint16 keyCode, quint64 flags)
{
    return describe(Type::flagsChanged, keyCode, flags, false);
}

// The assertion leaves only this helper: when xdotool fails, the failure is recorded and the
// calling test still runs on.
void xdotool(const QStringList& arguments)
{
    ASSERT_TRUE(runProgram(QStringLiteral("xdotool"), arguments)) << arguments.join(u' ').toStdString();
}

// Collects what a listener hears.
struct Recorder
{
    // Listens to `keyboard` from now on, and starts it.
    bool startOn(XInputKeyboard& keyboard)
    {
        // Connected before start(), so that nothing reported while starting is missed. The
        // receiver is the connection's context object: Qt drops the connection when it is
        // destroyed, so the captured `this` is not used after the recorder is gone.
        QObject::connect(&keyboard, &DesktopKeyboard::keyEvent, &receiver,
                         [this](const KeyEvent& event) { events.push_back(event); });
        return keyboard.start();
    }
    // The null signal and null slot are wildcards: every connection from this keyboard to this
    // receiver goes, while other recorders on the same keyboard keep theirs.
    void stopListeningTo(XInputKeyboard& keyboard) { QObject::disconnect(&keyboard, nullptr, &receiver, nullptr); }

    QObject receiver;

    // Presses the marker key and returns every event before it; the recorder starts afresh.
    std::vector<KeyEvent> untilMarker()
    {
        xdotool({QStringLiteral("key"), QStringLiteral("F12")});
        // Waits for the marker's release, not its press. Stopping at the press would let the
        // release arrive after the clear below and turn up in the next scenario's events.
        const auto isMarkerUp = [](const KeyEvent& e) { return e.type == Type::keyUp && e.keyCode == markerKeyCode; };
        // An EXPECT, since a gtest ASSERT cannot be used in a function that returns a value. If
        // the marker does not come in time, the events heard so far are still returned and help to
        // explain the failure.
        EXPECT_TRUE(waitUntil([&] { return std::any_of(events.cbegin(), events.cend(), isMarkerUp); }))
            << "the marker key never arrived";
        // Copies up to the first event of the marker key. Its press and release are both left out,
        // whatever flags they carry, because only the key code is compared.
        std::vector<KeyEvent> before;
        for (const KeyEvent& event : events) {
            if (event.keyCode == markerKeyCode)
                break;
            before.push_back(event);
        }
        events.clear();
        return before;
    }

    // Everything heard since the last untilMarker(). A test that reads it directly also sees the
    // marker's own press and release.
    std::vector<KeyEvent> events;
};

// Gives each test its own keyboard, already listening, with a recorder attached. If the start
// fails in SetUp, gtest does not run the test's body.
class XInputKeyboardTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_recorder.startOn(m_keyboard)); }

    XInputKeyboard m_keyboard;
    // Declared after the keyboard and so destroyed before it: the connection is cut before the
    // keyboard goes down.
    Recorder m_recorder;
};

// One row of the table below: each entry of xdotoolRuns is a separate xdotool process, run in
// order, and `expected` is the complete list of events they may cause.
struct Scenario
{
    const char* name;
    std::vector<QStringList> xdotoolRuns;
    std::vector<std::string> expected;
};

TEST_F(XInputKeyboardTest, ReportsKeysInMacTermsWithFlagsFromTheHeldKeys)
{
    // Keycodes instead of names where xdotool would press the left modifier first (134 Super_R,
    // 133 Super_L, 105 Control_R, 62 Shift_R).
    const auto runs = [](std::initializer_list<const char*> words) {
        QStringList list;
        for (const char* word : words)
            list << QString::fromLatin1(word);
        return list;
    };
    // The numbers given to xdotool are X keycodes, those expected are the codes events carry: 134
    // goes in, 54 comes out. A flagsChanged event carries the flags after the change, so with
    // Shift held, pressing right Super gives shift and rightCommand, and releasing it gives shift
    // alone. Caps Lock gives one event for each press and release together, showing whether the
    // lock is now on. All rows share one listener and one server, so a row must release what it
    // holds and turn Caps Lock off again, or the next row's flags would be wrong.
    const std::vector<Scenario> scenarios{
        {"right Super alone",
         {runs({"keydown", "134"}), runs({"keyup", "134"})},
         {flagsChanged(54, rightCommand), flagsChanged(54, 0)}},
        {"left Super alone",
         {runs({"keydown", "133", "keyup", "133"})},
         {flagsChanged(55, leftCommand), flagsChanged(55, 0)}},
        {"letter while right Super is held",
         {runs({"keydown", "134"}), runs({"key", "j"}), runs({"keyup", "134"})},
         {flagsChanged(54, rightCommand), down(38, rightCommand), up(38, rightCommand), flagsChanged(54, 0)}},
        {"held letter repeats",
         {runs({"keydown", "k"}), runs({"keydown", "k"}), runs({"keyup", "k"})},
         {down(40), down(40, 0, true), up(40)}},
        // xdotool releases the modifiers before the letter, each twice; a release that changes nothing is
        // not a flag change.
        {"Control Option K",
         {runs({"key", "ctrl+alt+k"})},
         {flagsChanged(59, KeyEvent::control), flagsChanged(58, KeyEvent::control | KeyEvent::option),
          down(40, KeyEvent::control | KeyEvent::option), flagsChanged(59, KeyEvent::option), flagsChanged(58, 0),
          up(40)}},
        {"Escape", {runs({"key", "Escape"})}, {down(53), up(53)}},
        {"right Super with Shift already held",
         {runs({"keydown", "Shift_L", "keydown", "134", "keyup", "134", "keyup", "Shift_L"})},
         {flagsChanged(56, KeyEvent::shift), flagsChanged(54, KeyEvent::shift | rightCommand),
          flagsChanged(54, KeyEvent::shift), flagsChanged(56, 0)}},
        {"right Control and right Shift",
         {runs({"keydown", "105", "keydown", "62", "keyup", "62", "keyup", "105"})},
         {flagsChanged(62, KeyEvent::control), flagsChanged(60, KeyEvent::control | KeyEvent::shift),
          flagsChanged(60, KeyEvent::control), flagsChanged(62, 0)}},
        {"Caps Lock toggles and does not hide right Super",
         {runs({"key", "Caps_Lock"}), runs({"keydown", "134", "keyup", "134"}), runs({"key", "Caps_Lock"})},
         {flagsChanged(57, KeyEvent::capsLock), flagsChanged(54, KeyEvent::capsLock | rightCommand),
          flagsChanged(54, KeyEvent::capsLock), flagsChanged(57, 0)}},
        {"key without a macOS code", {runs({"key", "Menu"})}, {down(KeyEvent::unmappedKey), up(KeyEvent::unmappedKey)}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        for (const QStringList& run : scenario.xdotoolRuns)
            xdotool(run);
        const std::vector<KeyEvent> events = m_recorder.untilMarker();
        EXPECT_EQ(describe(events), scenario.expected);
        // Starts at 1 to compare neighbours, which also copes with an empty list. Equal times are
        // allowed, as two events can fall within the same millisecond.
        for (size_t i = 1; i < events.size(); ++i) {
            EXPECT_LE(events[i - 1].timestamp, events[i].timestamp);
        }
    }
}

TEST_F(XInputKeyboardTest, TimestampsAreServerMillisecondsInNanosecondsAndIncrease)
{
    xdotool({QStringLiteral("key"), QStringLiteral("j")});
    xdotool({QStringLiteral("key"), QStringLiteral("j")});
    const std::vector<KeyEvent> events = m_recorder.untilMarker();
    // Stops here unless there are two presses and two releases, because the lines below index the
    // list: events[1] is the first release and events[2] the second press.
    ASSERT_EQ(events.size(), 4u);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_GT(events[i].timestamp, 0u);
        // A whole number of milliseconds expressed in nanoseconds leaves no remainder when divided
        // by 1,000,000.
        EXPECT_EQ(events[i].timestamp % 1'000'000, 0u);
        if (i > 0) {
            EXPECT_LE(events[i - 1].timestamp, events[i].timestamp);
        }
    }
    // Two separate xdotool runs are at least a process start apart.
    EXPECT_LT(events[1].timestamp, events[2].timestamp);
}

TEST_F(XInputKeyboardTest, OwnPasteIsLeftOutWhileAnotherProgramsCtrlVCounts)
{
    // Looked at after each shortcut's pastes: the keyboard remembers the serials of at most 64 keystrokes not yet
    // heard of, more than a user's pastes ever leave.
    for (const PasteShortcut shortcut :
         {PasteShortcut::controlV, PasteShortcut::controlShiftV, PasteShortcut::controlAltV, PasteShortcut::shiftInsert,
          PasteShortcut::shiftInsertBothSelections, PasteShortcut::controlShiftInsertBothSelections,
          PasteShortcut::altV}) {
        SCOPED_TRACE(int(shortcut));
        // Three pastes go out before the recorder is looked at, so the keyboard has to recognise
        // its own keystrokes even when several pastes are outstanding at once.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(m_keyboard.sendPaste(shortcut));
        EXPECT_EQ(describe(m_recorder.untilMarker()), std::vector<std::string>{});
    }

    // The same keys as the first shortcut above, but from another program, so all of them must be
    // reported. This shows that the sender decides and not the key combination. xdotool lets go of
    // Control before the letter, hence the release of key 9 without flags.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")});
    EXPECT_EQ(
        describe(m_recorder.untilMarker()),
        (std::vector{flagsChanged(59, KeyEvent::control), down(9, KeyEvent::control), flagsChanged(59, 0), up(9)}));
}

TEST_F(XInputKeyboardTest, OwnPasteDoesNotDisturbAHeldRightSuper)
{
    // The key stays down across three separate steps. The paste in the middle presses Control and
    // V on the same server, yet neither may appear as an event or leave a trace in the flags of
    // the Super release.
    xdotool({QStringLiteral("keydown"), QStringLiteral("134")});
    ASSERT_TRUE(m_keyboard.sendPaste(PasteShortcut::controlV));
    xdotool({QStringLiteral("keyup"), QStringLiteral("134")});
    EXPECT_EQ(describe(m_recorder.untilMarker()), (std::vector{flagsChanged(54, rightCommand), flagsChanged(54, 0)}));
}

TEST_F(XInputKeyboardTest, PasteReachesOtherListenersAsItsShortcut)
{
    constexpr quint64 controlShift = KeyEvent::control | KeyEvent::shift;
    constexpr quint64 controlAlt = KeyEvent::control | KeyEvent::option;
    // Modifiers go down in order and come up in reverse around the key, whose release still
    // carries their flags, unlike with xdotool. For Control Shift V the flags go control, control
    // and shift, then control, then 0. The two shiftInsert rows expect the same keystrokes,
    // because the selections their names speak of do not show in the key events.
    const std::pair<PasteShortcut, std::vector<std::string>> rows[] = {
        {PasteShortcut::controlV,
         {flagsChanged(59, KeyEvent::control), down(9, KeyEvent::control), up(9, KeyEvent::control),
          flagsChanged(59, 0)}},
        {PasteShortcut::controlShiftV,
         {flagsChanged(59, KeyEvent::control), flagsChanged(56, controlShift), down(9, controlShift),
          up(9, controlShift), flagsChanged(56, KeyEvent::control), flagsChanged(59, 0)}},
        {PasteShortcut::controlAltV,
         {flagsChanged(59, KeyEvent::control), flagsChanged(58, controlAlt), down(9, controlAlt), up(9, controlAlt),
          flagsChanged(58, KeyEvent::control), flagsChanged(59, 0)}},
        // Insert has no macOS key code of its own.
        {PasteShortcut::shiftInsert,
         {flagsChanged(56, KeyEvent::shift), down(KeyEvent::unmappedKey, KeyEvent::shift),
          up(KeyEvent::unmappedKey, KeyEvent::shift), flagsChanged(56, 0)}},
        {PasteShortcut::shiftInsertBothSelections,
         {flagsChanged(56, KeyEvent::shift), down(KeyEvent::unmappedKey, KeyEvent::shift),
          up(KeyEvent::unmappedKey, KeyEvent::shift), flagsChanged(56, 0)}},
        {PasteShortcut::controlShiftInsertBothSelections,
         {flagsChanged(59, KeyEvent::control), flagsChanged(56, controlShift),
          down(KeyEvent::unmappedKey, controlShift), up(KeyEvent::unmappedKey, controlShift),
          flagsChanged(56, KeyEvent::control), flagsChanged(59, 0)}},
        {PasteShortcut::altV,
         {flagsChanged(58, KeyEvent::option), down(9, KeyEvent::option), up(9, KeyEvent::option), flagsChanged(58, 0)}},
    };
    for (const auto& [shortcut, expected] : rows) {
        SCOPED_TRACE(int(shortcut));
        // An injector that never listens: its keystrokes are foreign to the fixture's listener.
        XInputKeyboard injector;
        // Sending works without start(), and the check below makes sure that it does not start
        // listening as a side effect.
        ASSERT_TRUE(injector.sendPaste(shortcut));
        EXPECT_EQ(describe(m_recorder.untilMarker()), expected);
        EXPECT_FALSE(injector.isActive());
    }
    // An application with no paste key gets none.
    XInputKeyboard injector;
    // The refusal alone would not prove that no key was typed, so the marker below checks that the
    // fixture's listener heard nothing.
    EXPECT_FALSE(injector.sendPaste(PasteShortcut::none));
    EXPECT_FALSE(injector.sendPaste(PasteShortcut::nestedDisplay));
    EXPECT_EQ(describe(m_recorder.untilMarker()), std::vector<std::string>{});
}

// Read from the server whether the keyboard listens or not (the paste waits on it).
TEST_F(XInputKeyboardTest, ModifiersHeldAreTheUsersCtrlShiftAltOrSuper)
{
    const std::pair<const char*, bool> keys[] = {
        {"Control_L", true}, {"Shift_R", true}, {"Alt_L", true}, {"134", true}, // right Super alone
        {"a", false},        {"F5", false},
    };
    // Never started, so its answer cannot come from events it has heard.
    XInputKeyboard idle;
    for (const auto& [key, modifier] : keys) {
        SCOPED_TRACE(key);
        xdotool({QStringLiteral("keydown"), QString::fromLatin1(key)});
        // Asked while the key is still down and without waiting for any event to be delivered.
        EXPECT_EQ(m_keyboard.modifiersHeld(), modifier);
        EXPECT_EQ(idle.modifiersHeld(), modifier);
        xdotool({QStringLiteral("keyup"), QString::fromLatin1(key)});
        // The release must bring the answer back to false, and it also keeps a held key from
        // spoiling the next row.
        EXPECT_FALSE(m_keyboard.modifiersHeld());
    }
}

TEST_F(XInputKeyboardTest, StopEndsDeliveryAndStartResumesIt)
{
    Recorder before;
    XInputKeyboard keyboard;
    ASSERT_TRUE(before.startOn(keyboard));
    ASSERT_TRUE(keyboard.isActive());
    keyboard.stop();
    EXPECT_FALSE(keyboard.isActive());
    xdotool({QStringLiteral("key"), QStringLiteral("j")});
    // The fixture's own keyboard still listens. Once it has reported the letter and the marker, an
    // empty `before` means the stopped keyboard delivered nothing, not that the events are still
    // on their way.
    ASSERT_EQ(describe(m_recorder.untilMarker()), (std::vector{down(38), up(38)}));
    EXPECT_TRUE(before.events.empty());

    // Only `after` may hear the restarted keyboard. Without this cut both recorders would be
    // filled, and the second check that `before` is empty would fail.
    before.stopListeningTo(keyboard);
    Recorder after;
    ASSERT_TRUE(after.startOn(keyboard));
    xdotool({QStringLiteral("key"), QStringLiteral("k")});
    // Used only to wait for the marker; its result is not needed. The list of `after` is read
    // directly below, so there the marker's press and release are part of what is expected.
    m_recorder.untilMarker();
    EXPECT_TRUE(before.events.empty());
    EXPECT_EQ(describe(after.events), (std::vector{down(40), up(40), down(markerKeyCode), up(markerKeyCode)}));
}

TEST(XInputKeyboardWithoutDisplay, RefusesQuietly)
{
    const ScopedEnvironmentVariable noDisplay("DISPLAY", std::nullopt);
    XInputKeyboard keyboard;
    Recorder recorder;
    EXPECT_FALSE(recorder.startOn(keyboard));
    EXPECT_FALSE(keyboard.isActive());
    EXPECT_FALSE(keyboard.sendPaste(PasteShortcut::controlV));
    EXPECT_FALSE(keyboard.modifiersHeld());
    // Neither reenable() without a display nor stop() on a keyboard that never ran may cause an
    // event: the failure shows in the return values and isActive() only.
    keyboard.reenable();
    EXPECT_FALSE(keyboard.isActive());
    keyboard.stop();
    EXPECT_TRUE(recorder.events.empty());
}

TEST(XInputKeyboardConnectionLoss, ReportsOnceAndReenableReconnects)
{
    BackgroundProcess server;
    const std::optional<QByteArray> privateDisplay = startPrivateXServer(server);
    ASSERT_TRUE(privateDisplay) << "the private X server did not start";

    XInputKeyboard keyboard;
    Recorder recorder;
    {
        // DISPLAY names the private server just while the connection is made. The block ends
        // before the server is stopped, so the later reenable() outside such a block goes
        // elsewhere.
        const ScopedEnvironmentVariable display("DISPLAY", *privateDisplay);
        ASSERT_TRUE(recorder.startOn(keyboard));
    }
    server.stop();
    // Counts afresh at each call, so it serves both to wait for the first report and to check at
    // the end that there was no second one.
    const auto disabledCount = [&] {
        return std::count_if(recorder.events.cbegin(), recorder.events.cend(),
                             [](const KeyEvent& e) { return e.type == Type::listenerDisabled; });
    };
    ASSERT_TRUE(waitUntil([&] { return disabledCount() > 0; })) << "the loss was not reported";
    EXPECT_FALSE(keyboard.isActive());
    {
        // The server is gone: re-enabling fails without another report.
        const ScopedEnvironmentVariable display("DISPLAY", *privateDisplay);
        keyboard.reenable();
        EXPECT_FALSE(keyboard.isActive());
        EXPECT_FALSE(keyboard.sendPaste(PasteShortcut::controlV));
    }

    // Reconnects to whatever DISPLAY names now: the launcher's server, where xdotool types.
    keyboard.reenable();
    ASSERT_TRUE(keyboard.isActive());
    xdotool({QStringLiteral("key"), QStringLiteral("j")});
    // The recorder was connected once, at the beginning. Hearing J now shows that the connection
    // to the keyboard object outlives the loss of the server and that no new start() is needed.
    EXPECT_TRUE(waitUntil([&] {
        return std::any_of(recorder.events.cbegin(), recorder.events.cend(),
                           [](const KeyEvent& e) { return e.type == Type::keyUp && e.keyCode == 38; });
    }));
    // Still one: neither the failed attempt nor the successful one added a report. It is also the
    // first event recorded, with no key and no flags.
    EXPECT_EQ(disabledCount(), 1);
    EXPECT_EQ(describe(recorder.events.front()), describe(Type::listenerDisabled, KeyEvent::unmappedKey, 0, false));
}

} // namespace
