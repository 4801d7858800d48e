#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// The keys an application pastes the clipboard on. Most take Ctrl+V; terminal emulators hand Ctrl+V to the program
// they run (a control character) and paste on Ctrl+Shift+V; some programs take other keys, some paste only the primary
// selection, and some have no key that pastes the clipboard whatever state they are in.
enum class PasteShortcut {
    controlV,
    controlShiftV,
    // rxvt-unicode: Ctrl+Shift+V writes ^V to the program it runs.
    controlAltV,
    // Emacs yanks the clipboard on it (Ctrl+V scrolls); termit, and Motif programs that paste the clipboard at all
    // (xpdf's fields, ddd), paste the clipboard on it.
    shiftInsert,
    // Editors with a VTE terminal panel (gedit, pluma, geany): Shift+Insert pastes the clipboard in their text and the
    // primary selection in the panel, so the text goes on both and either reading is the paste.
    shiftInsertBothSelections,
    // Dolphin: Ctrl+Shift+Insert pastes the primary selection in its rename field and its terminal panel alike.
    controlShiftInsertBothSelections,
    // GNUstep programs: Alt is their Command key (Terminal.app writes ^V on Ctrl+V and Ctrl+Shift+V).
    altV,
    // xterm, Eterm, mlterm, pterm and the Athena text widgets: no key pastes the clipboard; Shift+Insert and the
    // middle button paste the primary selection, and Ctrl+V or Ctrl+Shift+V write ^V or move the cursor.
    primarySelection,
    // gvim's clipboard paste depends on its mode, and Ctrl+V in insert mode takes the next key literally.
    none,
    // A nested X server's window (Xephyr, Xnest): its programs paste their own display's clipboard, which never holds
    // this one's text.
    nestedDisplay,
};

// The kind of widget that has the keyboard focus in a program, as the program itself tells it on the accessibility
// bus; `unknown` where it doesn't (no bus, no answer in time, accessibility off, another kind of widget).
enum class FocusedWidget {
    unknown,
    // A text view or a field: it pastes the clipboard on its text's key, and replaces a selection with it.
    text,
    // A terminal widget (VTE, konsolepart): its paste key goes to the terminal, not to the program it runs.
    terminal,
};

// What tells which key the program behind a window pastes on.
struct WindowProgram
{
    // The window's WM_CLASS class. The initialisers keep designated lists that leave fields out warning-free.
    QString windowClass = {};
    // The file name of the executable of the window's process ("" where it can't be told); a script's is its
    // interpreter's.
    QString executable = {};
    // The window's process holds the master side of a pseudo-terminal: a terminal emulator, or a program with a
    // terminal inside.
    bool holdsPseudoTerminal = false;
    // The window's process starts Chromium's helper processes (a zygote, renderers): Chromium's browsers, and the
    // programs built on its content layer (chromium-shell, Electron and CEF programs).
    bool startsChromiumHelpers = false;
    // The window's title (_NET_WM_NAME) and its WM_WINDOW_ROLE: a browser's own windows tell their kind by them.
    QString windowTitle = {};
    QString windowRole = {};
    // Asked of the program only where it decides the key (see `focusedWidgetDecides`).
    FocusedWidget focusedWidget = FocusedWidget::unknown;
};

// What a program asks the clipboard or the primary selection for when it pastes.
enum class PastedText {
    // UTF-8 among others: any text.
    unicode,
    // Latin-1 alone: nedit and Eterm ask for STRING only; xedit's TEXT and COMPOUND_TEXT requests go into its buffer
    // as bytes, unconverted, so nothing but Latin-1 lands there as itself.
    latin1,
};

// The classes or executables the build names for each key but the default, compared ignoring case (classes are spelt
// differently from one version to the next).
struct PasteShortcutClasses
{
    QStringList controlShiftV = {};
    QStringList controlAltV = {};
    QStringList shiftInsert = {};
    QStringList shiftInsertBothSelections = {};
    QStringList controlShiftInsertBothSelections = {};
    QStringList altV = {};
    QStringList primarySelection = {};
    QStringList none = {};
    QStringList nestedDisplay = {};
    // Programs that hold a pseudo-terminal and still paste on Ctrl+V where the user types (an editor with a
    // terminal tab).
    QStringList controlV = {};
    // Programs that never ask for UTF-8.
    QStringList latin1 = {};
};

const PasteShortcutClasses& pasteShortcutClasses();

// The shortcut of the program behind a window: that of the first list (nested display, none, primary selection,
// Ctrl+Alt+V, Shift+Insert, Shift+Insert on both selections, Ctrl+Shift+Insert on both selections, Alt+V, Ctrl+Shift+V,
// Ctrl+V) that names its executable, else the first that names its class. A program on no list gets Ctrl+Shift+V where
// it holds a pseudo-terminal (a terminal the lists don't know, where Ctrl+V would reach the shell as a control
// character), Ctrl+V otherwise.
// A program listed for a key that serves both its text and its terminal panel is asked which has the focus: its text
// gets Ctrl+V, which replaces a selection there (the key on the primary selection would not: GTK's text drops its
// selection as soon as another client claims the primary selection), and its panel Ctrl+Shift+V. Where it doesn't say,
// the listed key stands while it holds a pseudo-terminal (the panel may have the focus), and its text's Ctrl+V
// otherwise (no panel exists).
PasteShortcut pasteShortcutFor(const WindowProgram& program,
                               const PasteShortcutClasses& classes = pasteShortcutClasses());

// The program's focused widget can change its key: it is worth asking for.
bool focusedWidgetDecides(const WindowProgram& program, const PasteShortcutClasses& classes = pasteShortcutClasses());

// The key pastes the clipboard in some of the program's places and the primary selection in others: the text goes on
// both.
bool pastesBothSelections(PasteShortcut shortcut);

// What the program behind a window asks for at a paste: Latin-1 where the list names its executable or its class,
// UTF-8 otherwise.
PastedText pastedTextFor(const WindowProgram& program, const PasteShortcutClasses& classes = pasteShortcutClasses());
// A program that asks for that gets the text whole: Qt's Latin-1 answers would turn every other character into "?".
bool canTake(PastedText pasted, QStringView text);

// The program's browser process reads the clipboard as its window gets the paste key, whether or not a field is there
// to paste into: Chromium's browser UI, told by its helper processes and the role its own frame gives each of its
// windows ("browser" for a tabbed window, "pop-up" for the others) whatever its executable is called. Programs built
// on the content layer without that UI (chromium-shell's window has no role, Electron's is "browser-window") read only
// to paste, and every reading of theirs counts; so does that of Chromium's own developer tools in a window of their
// own, which read nothing with no field focused, once in their console.
bool readsClipboardAtPasteKey(const WindowProgram& program);
