#include "domain/desktop/PasteShortcut.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

// Debian's programs get the key they paste the clipboard on, found by their executable first and their window's
// class second, letter case aside: the terminal emulators Ctrl+Shift+V, rxvt-unicode Ctrl+Alt+V (Ctrl+Shift+V
// writes ^V to its program), Emacs, termit and the Motif programs that paste the clipboard Shift+Insert, GNUstep's
// Alt+V; xterm under any class, mlterm, pterm, Eterm and xedit only the primary selection; gvim none (Ctrl+V in its
// insert mode takes the next key literally), nor a nested X server (it pastes its own display's clipboard); editors and
// file managers with a terminal panel Ctrl+V, where the user types; a program the lists don't know that holds a
// pseudo-terminal Ctrl+Shift+V, one that doesn't Ctrl+V.
TEST(PasteShortcut, EachProgramGetsTheKeyItPastesTheClipboardOn)
{
    struct Row
    {
        QString windowClass;
        QString executable;
        bool holdsPseudoTerminal;
        PasteShortcut shortcut;
    };
    const Row rows[] = {
        {u"Gnome-terminal"_s, u"gnome-terminal-server"_s, true, PasteShortcut::controlShiftV},
        {u"konsole"_s, u"konsole"_s, true, PasteShortcut::controlShiftV},
        {u"Xfce4-terminal"_s, u"xfce4-terminal"_s, true, PasteShortcut::controlShiftV},
        {u"Terminator"_s, u"python3.11"_s, true, PasteShortcut::controlShiftV},
        {u"kitty"_s, u"kitty"_s, true, PasteShortcut::controlShiftV},
        {u"Mate-terminal"_s, u"mate-terminal"_s, true, PasteShortcut::controlShiftV},
        {u"st-256color"_s, u"st"_s, true, PasteShortcut::controlShiftV},
        {u"GNOME-TERMINAL"_s, QString(), false, PasteShortcut::controlShiftV},
        {u"Zutty"_s, u"zutty"_s, true, PasteShortcut::controlShiftV},
        {u"Dropdown"_s, u"sakura"_s, true, PasteShortcut::controlShiftV},
        {u"Dropdown"_s, u"mate-terminal"_s, true, PasteShortcut::controlShiftV},
        {u"URxvt"_s, u"urxvt"_s, true, PasteShortcut::controlAltV},
        {u"URxvt"_s, u"urxvtd"_s, true, PasteShortcut::controlAltV},
        {u"Dropdown"_s, u"urxvt"_s, true, PasteShortcut::controlAltV},
        {u"Emacs"_s, u"emacs-gtk"_s, true, PasteShortcut::shiftInsert},
        {u"Termit"_s, u"termit"_s, true, PasteShortcut::shiftInsert},
        {u"XTerm"_s, u"xterm"_s, true, PasteShortcut::primarySelection},
        {u"Foo"_s, u"xterm"_s, true, PasteShortcut::primarySelection},
        {u"KOI8RXTerm"_s, u"xterm"_s, true, PasteShortcut::primarySelection},
        {u"UXTerm"_s, QString(), false, PasteShortcut::primarySelection},
        {u"mlterm"_s, u"mlterm"_s, true, PasteShortcut::primarySelection},
        {u"Pterm"_s, u"pterm"_s, true, PasteShortcut::primarySelection},
        {u"Eterm"_s, u"Eterm"_s, true, PasteShortcut::primarySelection},
        {u"Xedit"_s, u"xedit"_s, false, PasteShortcut::primarySelection},
        {u"Gvim"_s, u"vim.gtk3"_s, true, PasteShortcut::none},
        {u"Xephyr"_s, u"Xephyr"_s, false, PasteShortcut::none},
        {u"Geany"_s, u"geany"_s, true, PasteShortcut::controlV},
        {u"Gedit"_s, u"gedit"_s, true, PasteShortcut::controlV},
        {u"Pluma"_s, u"pluma"_s, true, PasteShortcut::controlV},
        {u"kate"_s, u"kate"_s, true, PasteShortcut::controlV},
        {u"dolphin"_s, u"dolphin"_s, true, PasteShortcut::controlV},
        {u"GNUstep"_s, u"Terminal"_s, true, PasteShortcut::altV},
        {u"Ddd"_s, u"ddd"_s, true, PasteShortcut::shiftInsert},
        {u"Xpdf"_s, u"xpdf"_s, false, PasteShortcut::shiftInsert},
        {u"NEdit"_s, u"nedit"_s, false, PasteShortcut::controlV},
        {u"Unknownterm"_s, u"unknownterm"_s, true, PasteShortcut::controlShiftV},
        {u"firefox-esr"_s, u"firefox-esr"_s, false, PasteShortcut::controlV},
        {u"notepad.exe"_s, u"wine64-preloader"_s, false, PasteShortcut::controlV},
        {u"Gedit"_s, u"gedit"_s, false, PasteShortcut::controlV},
        {u"Gnome-terminal-preferences"_s, QString(), false, PasteShortcut::controlV},
        {QString(), QString(), false, PasteShortcut::controlV},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QString(row.windowClass + u" / " + row.executable).toStdString());
        EXPECT_EQ(pasteShortcutFor({row.windowClass, row.executable, row.holdsPseudoTerminal}), row.shortcut);
    }
}

// A build that names its own lists: only those; a name on two lists gets the first key of the order none, primary
// selection, Ctrl+Alt+V, Shift+Insert, Ctrl+Shift+V, Ctrl+V, so an older build tree's terminal list can't undo the
// others; the executable decides before the class.
TEST(PasteShortcut, TheBuildsListsDecide)
{
    const PasteShortcutClasses classes{.controlShiftV = {u"MyTerm"_s, u"XTerm"_s, u"URxvt"_s},
                                       .controlAltV = {u"URxvt"_s},
                                       .shiftInsert = {u"MyEditor"_s},
                                       .primarySelection = {u"OldTerm"_s, u"MyTerm"_s},
                                       .none = {u"XTerm"_s},
                                       .controlV = {u"MyIde"_s}};
    const auto shortcut = [&](const QString& windowClass, const QString& executable = {}, bool pty = false) {
        return pasteShortcutFor({windowClass, executable, pty}, classes);
    };
    EXPECT_EQ(shortcut(u"myterm"_s), PasteShortcut::primarySelection);
    EXPECT_EQ(shortcut(u"XTerm"_s), PasteShortcut::none);
    EXPECT_EQ(shortcut(u"URxvt"_s), PasteShortcut::controlAltV);
    EXPECT_EQ(shortcut(u"MyEditor"_s), PasteShortcut::shiftInsert);
    EXPECT_EQ(shortcut(u"Emacs"_s), PasteShortcut::controlV);
    EXPECT_EQ(shortcut(u"Emacs"_s, u"myeditor"_s), PasteShortcut::shiftInsert);
    EXPECT_EQ(shortcut(u"MyEditor"_s, u"urxvt"_s), PasteShortcut::controlAltV);
    EXPECT_EQ(shortcut(u"MyIde"_s, u"myide"_s, true), PasteShortcut::controlV);
    EXPECT_EQ(shortcut(u"Other"_s, u"other"_s, true), PasteShortcut::controlShiftV);
    EXPECT_EQ(pasteShortcutFor({u"XTerm"_s, u"xterm"_s, false}, {}), PasteShortcut::controlV);
    const PasteShortcutClasses& built = pasteShortcutClasses();
    for (const QStringList* list : {&built.controlShiftV, &built.controlAltV, &built.shiftInsert, &built.altV,
                                    &built.primarySelection, &built.none, &built.controlV, &built.latin1})
        EXPECT_FALSE(list->contains(QString()));
}

// Programs that never ask for UTF-8 are given only Latin-1 text: nedit and Eterm ask for it alone, and xedit puts the
// bytes it gets into its buffer unconverted; every other program takes any text. The executable decides before the
// class.
TEST(PasteShortcut, AProgramTakesOnlyTextItsRequestsHold)
{
    struct Row
    {
        const char* name;
        WindowProgram program;
        QString text;
        bool taken;
    };
    const QString chinese = u"编辑器里的口述 dictation"_s;
    const QString latin1 = u"Diktat für nedit, déjà vu"_s;
    const QString emoji = u"dictation \U0001F600"_s;
    const Row rows[] = {
        {"nedit, Chinese", {.windowClass = u"NEdit"_s, .executable = u"nedit"_s}, chinese, false},
        {"nedit, Latin-1", {.windowClass = u"NEdit"_s, .executable = u"nedit"_s}, latin1, true},
        {"nedit under a class of the user's", {.windowClass = u"Notes"_s, .executable = u"nedit"_s}, chinese, false},
        {"Eterm, Chinese", {.windowClass = u"Eterm"_s, .executable = u"Eterm"_s}, chinese, false},
        {"Eterm, Latin-1", {.windowClass = u"Eterm"_s}, latin1, true},
        {"xedit, Chinese", {.windowClass = u"Xedit"_s, .executable = u"xedit"_s}, chinese, false},
        {"xedit, Latin-1", {.windowClass = u"Xedit"_s, .executable = u"xedit"_s}, latin1, true},
        {"xterm, an emoji", {.windowClass = u"XTerm"_s, .executable = u"xterm"_s}, emoji, true},
        {"gedit, Chinese", {.windowClass = u"Gedit"_s, .executable = u"gedit"_s}, chinese, true},
        {"nothing known", {}, chinese, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(canTake(pastedTextFor(row.program), row.text), row.taken);
    }
    EXPECT_EQ(pastedTextFor({.windowClass = u"NEdit"_s}), PastedText::latin1);
    EXPECT_EQ(pastedTextFor({.windowClass = u"xedit"_s}), PastedText::latin1);
    EXPECT_EQ(pastedTextFor({.windowClass = u"Gedit"_s, .executable = u"nedit"_s}), PastedText::latin1);
    EXPECT_EQ(pastedTextFor({.windowClass = u"Gedit"_s}), PastedText::unicode);
}
