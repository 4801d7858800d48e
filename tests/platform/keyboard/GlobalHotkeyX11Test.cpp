// The hotkey service over the real X11 listener, driven by another program's XTest keystrokes.
#include "platform/keyboard/GlobalHotkeyService.h"
#include "platform/x11/XInputKeyboard.h"

#include "platform/x11/X11TestSupport.h"
#include "support/TestSupport.h"

namespace {

// Connects a hotkey service to a real keyboard listener and logs its signals as words in one list,
// so a test can compare both which signals came and their order.
struct Rig
{
    std::unique_ptr<XInputKeyboard> keyboard = std::make_unique<XInputKeyboard>();
    // The service gets a bare pointer to the keyboard, so the keyboard is declared first and
    // destroyed after it.
    std::unique_ptr<GlobalHotkeyService> service = std::make_unique<GlobalHotkeyService>(keyboard.get());
    QStringList calls;
    // Negative until a release arrives, so a missing one cannot pass the lower bound on the held
    // time.
    double held = -1;

    Rig()
    {
        // The lambdas capture this Rig's address, so it must stay where it was built.
        QObject::connect(service.get(), &GlobalHotkeyService::pressed, service.get(),
                         [this](bool) { calls << QStringLiteral("press"); });
        QObject::connect(service.get(), &GlobalHotkeyService::released, service.get(), [this](double seconds, bool) {
            held = seconds;
            calls << QStringLiteral("release");
        });
        QObject::connect(service.get(), &GlobalHotkeyService::gestureCancelled, service.get(),
                         [this] { calls << QStringLiteral("cancelled"); });
        QObject::connect(service.get(), &GlobalHotkeyService::escapePressed, service.get(),
                         [this] { calls << QStringLiteral("escape"); });
    }
};

bool xdotool(const char* arguments)
{
    // Splits at every space with no quoting: "keydown 134 sleep 0.3 keyup 134" becomes six
    // arguments of a single run.
    return runProgram(QStringLiteral("xdotool"), QString::fromLatin1(arguments).split(u' '));
}

} // namespace

TEST(GlobalHotkeyX11, RightSuperTapIsAPressAndAReleaseWithItsHeldTime)
{
    Rig rig;
    ASSERT_TRUE(rig.service->install(HotkeyChoice::presets().first(), {true, InputMonitoringAccess::granted, true}));
    // Keycode 134 is right Super alone; the name would make xdotool press left Super first.
    ASSERT_TRUE(xdotool("keydown 134 sleep 0.3 keyup 134"));
    ASSERT_TRUE(waitUntil([&] { return rig.calls.size() == 2; }));
    EXPECT_EQ(rig.calls, (QStringList{QStringLiteral("press"), QStringLiteral("release")}));
    // The key is down for about 0.3 s; the bounds leave room for scheduling delays, yet 300, a
    // time in milliseconds, would fail.
    EXPECT_GE(rig.held, 0.25);
    EXPECT_LT(rig.held, 1.5);
}

TEST(GlobalHotkeyX11, AnotherKeyCancelsButTheApplicationsOwnPasteDoesNot)
{
    Rig rig;
    ASSERT_TRUE(rig.service->install(HotkeyChoice::presets().first(), {true, InputMonitoringAccess::granted, true}));

    // After c cancels the gesture, neither the key's release nor a lone F12 may add a call.
    ASSERT_TRUE(xdotool("keydown 134 key c keyup 134 key F12"));
    ASSERT_TRUE(waitUntil([&] { return rig.calls.size() == 2; }));
    // Room for a late event from the X server, should one still come.
    EXPECT_FALSE(waitUntil([&] { return rig.calls.size() > 2; }, 100));
    EXPECT_EQ(rig.calls, (QStringList{QStringLiteral("press"), QStringLiteral("cancelled")}));

    rig.calls.clear();
    ASSERT_TRUE(xdotool("keydown 134"));
    // The press must be in before the paste, so that the paste falls inside the gesture.
    ASSERT_TRUE(waitUntil([&] { return rig.calls.size() == 1; }));
    ASSERT_TRUE(rig.keyboard->sendPaste(PasteShortcut::controlV));
    ASSERT_TRUE(xdotool("keyup 134"));
    // A cancellation would also make two calls; the comparison below tells them apart.
    ASSERT_TRUE(waitUntil([&] { return rig.calls.size() == 2; }));
    EXPECT_EQ(rig.calls, (QStringList{QStringLiteral("press"), QStringLiteral("release")}));
}
