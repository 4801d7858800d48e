#include "domain/desktop/PasteShortcut.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

// Debian's programs get the key they paste the clipboard on, found by their executable first and their window's
// class second, letter case aside: the terminal emulators Ctrl+Shift+V, rxvt-unicode Ctrl+Alt+V (Ctrl+Shift+V
// writes ^V to its program), Emacs and termit Shift+Insert; xterm under any class, mlterm, pterm, Eterm and xedit
// only the primary selection; gvim none (Ctrl+V in its insert mode takes the next key literally); a program the lists
// don't know that holds a pseudo-terminal Ctrl+Shift+V, one that doesn't Ctrl+V.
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
        {u"Geany"_s, u"geany"_s, true, PasteShortcut::controlV},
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
    for (const QStringList* list : {&built.controlShiftV, &built.controlAltV, &built.shiftInsert,
                                    &built.primarySelection, &built.none, &built.controlV})
        EXPECT_FALSE(list->contains(QString()));
}
