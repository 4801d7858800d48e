#include "domain/desktop/PasteShortcut.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

// The terminal emulators Debian ships, under the classes their windows carry, paste on Ctrl+Shift+V;
// letter case aside, nothing else does.
TEST(PasteShortcut, TerminalEmulatorsPasteWithShift)
{
    struct Row
    {
        QString windowClass;
        PasteShortcut shortcut;
    };
    const Row rows[] = {
        {u"Gnome-terminal"_s, PasteShortcut::controlShiftV},
        {u"konsole"_s, PasteShortcut::controlShiftV},
        {u"XTerm"_s, PasteShortcut::controlShiftV},
        {u"URxvt"_s, PasteShortcut::controlShiftV},
        {u"Xfce4-terminal"_s, PasteShortcut::controlShiftV},
        {u"Terminator"_s, PasteShortcut::controlShiftV},
        {u"Tilix"_s, PasteShortcut::controlShiftV},
        {u"kitty"_s, PasteShortcut::controlShiftV},
        {u"Alacritty"_s, PasteShortcut::controlShiftV},
        {u"Mate-terminal"_s, PasteShortcut::controlShiftV},
        {u"Lxterminal"_s, PasteShortcut::controlShiftV},
        {u"qterminal"_s, PasteShortcut::controlShiftV},
        {u"GNOME-TERMINAL"_s, PasteShortcut::controlShiftV},
        {u"xterm"_s, PasteShortcut::controlShiftV},
        {u"firefox"_s, PasteShortcut::controlV},
        {u"Gedit"_s, PasteShortcut::controlV},
        {u"Gnome-terminal-preferences"_s, PasteShortcut::controlV},
        {u"term"_s, PasteShortcut::controlV},
        {QString(), PasteShortcut::controlV},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.windowClass.toStdString());
        EXPECT_EQ(pasteShortcutForWindowClass(row.windowClass), row.shortcut);
    }
}

// A build that names its own classes: only those.
TEST(PasteShortcut, TheBuildsListDecides)
{
    const QStringList classes{u"MyTerm"_s};
    EXPECT_EQ(pasteShortcutForWindowClass(u"myterm", classes), PasteShortcut::controlShiftV);
    EXPECT_EQ(pasteShortcutForWindowClass(u"XTerm", classes), PasteShortcut::controlV);
    EXPECT_EQ(pasteShortcutForWindowClass(u"XTerm", {}), PasteShortcut::controlV);
    EXPECT_FALSE(terminalWindowClasses().contains(QString()));
}
