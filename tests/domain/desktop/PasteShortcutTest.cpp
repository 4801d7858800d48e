#include "domain/desktop/PasteShortcut.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

// Debian's programs get the key they paste the clipboard on, found by their executable first and their window's
// class second, letter case aside: the terminal emulators Ctrl+Shift+V, rxvt-unicode Ctrl+Alt+V (Ctrl+Shift+V
// writes ^V to its program), Emacs, termit and the Motif programs that paste the clipboard Shift+Insert, GNUstep's
// Alt+V; xterm under any class, mlterm, pterm, Eterm and xedit only the primary selection; gvim none (Ctrl+V in its
// insert mode takes the next key literally), nor a nested X server (it pastes its own display's clipboard); editors
// with a VTE terminal panel Shift+Insert with the text on both selections (the clipboard in their text, the primary
// selection in the panel); other editors and file managers with a terminal panel Ctrl+V, where the user types; a
// program the lists don't know that holds a pseudo-terminal Ctrl+Shift+V, one that doesn't Ctrl+V.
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
        {u"Xephyr"_s, u"Xephyr"_s, false, PasteShortcut::nestedDisplay},
        {u"Xnest"_s, QString(), false, PasteShortcut::nestedDisplay},
        {u"Geany"_s, u"geany"_s, true, PasteShortcut::shiftInsertBothSelections},
        {u"Gedit"_s, u"gedit"_s, true, PasteShortcut::shiftInsertBothSelections},
        {u"Pluma"_s, u"pluma"_s, true, PasteShortcut::shiftInsertBothSelections},
        {u"kate"_s, u"kate"_s, true, PasteShortcut::controlV},
        {u"dolphin"_s, u"dolphin"_s, true, PasteShortcut::controlShiftInsertBothSelections},
        {u"krusader"_s, u"krusader"_s, true, PasteShortcut::controlV},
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

// A build that names its own lists: only those; a name on two lists gets the first key of the order nested display,
// none, primary selection, Ctrl+Alt+V, Shift+Insert, Shift+Insert on both selections, Ctrl+Shift+V, Ctrl+V, so an
// older build tree's lists (its terminals, its keyless and Ctrl+V programs) can't undo the others; the executable
// decides before the class.
TEST(PasteShortcut, TheBuildsListsDecide)
{
    const PasteShortcutClasses classes{.controlShiftV = {u"MyTerm"_s, u"XTerm"_s, u"URxvt"_s},
                                       .controlAltV = {u"URxvt"_s},
                                       .shiftInsert = {u"MyEditor"_s},
                                       .shiftInsertBothSelections = {u"Gedit"_s},
                                       .primarySelection = {u"OldTerm"_s, u"MyTerm"_s},
                                       .none = {u"XTerm"_s, u"Xephyr"_s},
                                       .nestedDisplay = {u"Xephyr"_s},
                                       .controlV = {u"MyIde"_s, u"Gedit"_s}};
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
    EXPECT_EQ(shortcut(u"Gedit"_s, u"gedit"_s, true), PasteShortcut::shiftInsertBothSelections);
    EXPECT_EQ(shortcut(u"Xephyr"_s), PasteShortcut::nestedDisplay);
    EXPECT_EQ(shortcut(u"Other"_s, u"other"_s, true), PasteShortcut::controlShiftV);
    EXPECT_EQ(pasteShortcutFor({u"XTerm"_s, u"xterm"_s, false}, {}), PasteShortcut::controlV);
    const PasteShortcutClasses& built = pasteShortcutClasses();
    for (const QStringList* list :
         {&built.controlShiftV, &built.controlAltV, &built.shiftInsert, &built.shiftInsertBothSelections,
          &built.controlShiftInsertBothSelections, &built.altV, &built.primarySelection, &built.none,
          &built.nestedDisplay, &built.controlV, &built.latin1})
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

// Only Chromium's browser UI reads the clipboard at the paste key whether or not a field takes it: it starts Chromium's
// helpers, and its own frame gives its windows the role "browser" or "pop-up", whatever its executable is called (a
// renamed or vendor build). Programs built on the content layer without that UI start the same helpers, as Qt WebEngine
// programs do, and read only to paste: chromium-shell's window has no role, Electron's "browser-window". Its developer
// tools in a window of their own read only to paste.
TEST(PasteShortcut, OnlyChromiumsBrowserReadsAtThePasteKey)
{
    struct Row
    {
        const char* name;
        WindowProgram program;
        bool readsAtKey;
    };
    const Row rows[] = {
        {"chromium",
         {.windowClass = u"Chromium"_s,
          .executable = u"chromium"_s,
          .startsChromiumHelpers = true,
          .windowRole = u"browser"_s},
         true},
        {"chromium under another name",
         {.windowClass = u"Chromium"_s,
          .executable = u"portable-browser"_s,
          .startsChromiumHelpers = true,
          .windowRole = u"browser"_s},
         true},
        {"an --app window",
         {.windowClass = u"Chromium"_s,
          .executable = u"chromium"_s,
          .startsChromiumHelpers = true,
          .windowTitle = u"Notes"_s,
          .windowRole = u"pop-up"_s},
         true},
        {"Vivaldi",
         {.windowClass = u"Vivaldi-stable"_s,
          .executable = u"vivaldi-bin"_s,
          .startsChromiumHelpers = true,
          .windowRole = u"browser"_s},
         true},
        {"chromium-shell",
         {.windowClass = u"chromium-content_shell"_s, .executable = u"chromium-shell"_s, .startsChromiumHelpers = true},
         false},
        {"chromium's undocked developer tools",
         {.windowClass = u"Chromium"_s,
          .executable = u"chromium"_s,
          .startsChromiumHelpers = true,
          .windowTitle = u"DevTools - file:///tmp/page.html"_s,
          .windowRole = u"pop-up"_s},
         false},
        {"a browser window of a page titled so",
         {.windowClass = u"Chromium"_s,
          .executable = u"chromium"_s,
          .startsChromiumHelpers = true,
          .windowTitle = u"DevTools - x - Chromium"_s,
          .windowRole = u"browser"_s},
         true},
        {"an Electron program",
         {.windowClass = u"Code"_s,
          .executable = u"code"_s,
          .startsChromiumHelpers = true,
          .windowRole = u"browser-window"_s},
         false},
        {"a Qt WebEngine program",
         {.windowClass = u"falkon"_s, .executable = u"falkon"_s, .startsChromiumHelpers = true},
         false},
        {"a browser role on a program that starts no helpers",
         {.windowClass = u"Chromium"_s, .executable = u"chromium"_s, .windowRole = u"browser"_s},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(readsClipboardAtPasteKey(row.program), row.readsAtKey);
    }
}

// An editor or file manager whose key serves both its text and its terminal panel gets the key of what has the focus,
// where it says: its text Ctrl+V (a selection there is replaced, the primary selection left alone), its panel
// Ctrl+Shift+V. Where it doesn't say, the listed key on both selections while it holds a pseudo-terminal, and its
// text's Ctrl+V where it holds none (no panel exists). Other programs keep their key whatever has the focus, and are
// not asked.
TEST(PasteShortcut, TheFocusedWidgetDecidesBetweenTextAndTerminalPanel)
{
    struct Row
    {
        const char* name;
        WindowProgram program;
        PasteShortcut shortcut;
        bool asked;
    };
    const auto program = [](const QString& windowClass, bool pty, FocusedWidget focused) {
        return WindowProgram{.windowClass = windowClass,
                             .executable = windowClass.toLower(),
                             .holdsPseudoTerminal = pty,
                             .focusedWidget = focused};
    };
    const Row rows[] = {
        {"gedit's text", program(u"Gedit"_s, true, FocusedWidget::text), PasteShortcut::controlV, true},
        {"gedit's panel", program(u"Gedit"_s, true, FocusedWidget::terminal), PasteShortcut::controlShiftV, true},
        {"gedit, no answer", program(u"Gedit"_s, true, FocusedWidget::unknown),
         PasteShortcut::shiftInsertBothSelections, true},
        {"gedit without its plugin", program(u"Gedit"_s, false, FocusedWidget::unknown), PasteShortcut::controlV,
         false},
        {"pluma's text", program(u"Pluma"_s, true, FocusedWidget::text), PasteShortcut::controlV, true},
        {"geany's terminal tab", program(u"Geany"_s, true, FocusedWidget::terminal), PasteShortcut::controlShiftV,
         true},
        {"Dolphin's rename field", program(u"dolphin"_s, true, FocusedWidget::text), PasteShortcut::controlV, true},
        {"Dolphin, no answer", program(u"dolphin"_s, true, FocusedWidget::unknown),
         PasteShortcut::controlShiftInsertBothSelections, true},
        {"Dolphin before its panel was opened", program(u"dolphin"_s, false, FocusedWidget::unknown),
         PasteShortcut::controlV, false},
        {"termit, a terminal", program(u"Termit"_s, true, FocusedWidget::terminal), PasteShortcut::shiftInsert, false},
        {"xterm", program(u"XTerm"_s, true, FocusedWidget::terminal), PasteShortcut::primarySelection, false},
        {"mousepad", program(u"Mousepad"_s, false, FocusedWidget::text), PasteShortcut::controlV, false},
        {"Kate's text", program(u"kate"_s, true, FocusedWidget::text), PasteShortcut::controlV, false},
        {"a terminal on no list", program(u"Unknownterm"_s, true, FocusedWidget::text), PasteShortcut::controlShiftV,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pasteShortcutFor(row.program), row.shortcut);
        EXPECT_EQ(focusedWidgetDecides(row.program), row.asked);
    }
}
