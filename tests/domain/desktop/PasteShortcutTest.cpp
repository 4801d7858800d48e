#include "domain/desktop/PasteShortcut.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

// Debian's programs, under the classes their windows carry, get the key they paste the clipboard on, letter case
// aside: the terminal emulators Ctrl+Shift+V, rxvt-unicode Ctrl+Alt+V (Ctrl+Shift+V writes ^V to its program),
// Emacs Shift+Insert (Ctrl+V scrolls); xterm and gvim none (Ctrl+Shift+V writes ^V in xterm, Ctrl+V in gvim's
// insert mode takes the next key literally); everything else Ctrl+V.
TEST(PasteShortcut, EachProgramGetsTheKeyItPastesTheClipboardOn)
{
    struct Row
    {
        QString windowClass;
        PasteShortcut shortcut;
    };
    const Row rows[] = {
        {u"Gnome-terminal"_s, PasteShortcut::controlShiftV},
        {u"konsole"_s, PasteShortcut::controlShiftV},
        {u"Xfce4-terminal"_s, PasteShortcut::controlShiftV},
        {u"Terminator"_s, PasteShortcut::controlShiftV},
        {u"Tilix"_s, PasteShortcut::controlShiftV},
        {u"kitty"_s, PasteShortcut::controlShiftV},
        {u"Alacritty"_s, PasteShortcut::controlShiftV},
        {u"Mate-terminal"_s, PasteShortcut::controlShiftV},
        {u"Lxterminal"_s, PasteShortcut::controlShiftV},
        {u"qterminal"_s, PasteShortcut::controlShiftV},
        {u"st-256color"_s, PasteShortcut::controlShiftV},
        {u"GNOME-TERMINAL"_s, PasteShortcut::controlShiftV},
        {u"URxvt"_s, PasteShortcut::controlAltV},
        {u"urxvt"_s, PasteShortcut::controlAltV},
        {u"Emacs"_s, PasteShortcut::shiftInsert},
        {u"XTerm"_s, PasteShortcut::none},
        {u"xterm"_s, PasteShortcut::none},
        {u"UXTerm"_s, PasteShortcut::none},
        {u"Gvim"_s, PasteShortcut::none},
        {u"firefox"_s, PasteShortcut::controlV},
        {u"Gedit"_s, PasteShortcut::controlV},
        {u"Vim"_s, PasteShortcut::controlV},
        {u"Gnome-terminal-preferences"_s, PasteShortcut::controlV},
        {u"term"_s, PasteShortcut::controlV},
        {QString(), PasteShortcut::controlV},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.windowClass.toStdString());
        EXPECT_EQ(pasteShortcutForWindowClass(row.windowClass), row.shortcut);
    }
}

// A build that names its own classes: only those; a class named twice gets the first key of the order none,
// Ctrl+Alt+V, Shift+Insert, Ctrl+Shift+V, so an older build tree's terminal list can't undo the others.
TEST(PasteShortcut, TheBuildsListsDecide)
{
    const PasteShortcutClasses classes{.controlShiftV = {u"MyTerm"_s, u"XTerm"_s, u"URxvt"_s},
                                       .controlAltV = {u"URxvt"_s},
                                       .shiftInsert = {u"MyEditor"_s},
                                       .none = {u"XTerm"_s}};
    EXPECT_EQ(pasteShortcutForWindowClass(u"myterm", classes), PasteShortcut::controlShiftV);
    EXPECT_EQ(pasteShortcutForWindowClass(u"XTerm", classes), PasteShortcut::none);
    EXPECT_EQ(pasteShortcutForWindowClass(u"URxvt", classes), PasteShortcut::controlAltV);
    EXPECT_EQ(pasteShortcutForWindowClass(u"MyEditor", classes), PasteShortcut::shiftInsert);
    EXPECT_EQ(pasteShortcutForWindowClass(u"Emacs", classes), PasteShortcut::controlV);
    EXPECT_EQ(pasteShortcutForWindowClass(u"XTerm", {}), PasteShortcut::controlV);
    const PasteShortcutClasses& built = pasteShortcutClasses();
    for (const QStringList* list : {&built.controlShiftV, &built.controlAltV, &built.shiftInsert, &built.none})
        EXPECT_FALSE(list->contains(QString()));
}
