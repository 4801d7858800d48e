#pragma once

#include <QStringList>
#include <QStringView>

// The keys an application pastes the clipboard on. Most take Ctrl+V; terminal emulators hand Ctrl+V to the program
// they run (a control character) and paste on Ctrl+Shift+V; some programs take other keys, and some have no key that
// pastes the clipboard whatever state they are in.
enum class PasteShortcut {
    controlV,
    controlShiftV,
    // rxvt-unicode: Ctrl+Shift+V writes ^V to the program it runs.
    controlAltV,
    // Emacs yanks the clipboard on it; Ctrl+V scrolls.
    shiftInsert,
    // xterm pastes only the primary selection by default; gvim's clipboard paste depends on its mode, and Ctrl+V in
    // insert mode takes the next key literally.
    none,
};

// The WM_CLASS classes the build names for each key but Ctrl+V, compared ignoring case (classes are spelt
// differently from one version to the next).
struct PasteShortcutClasses
{
    QStringList controlShiftV;
    QStringList controlAltV;
    QStringList shiftInsert;
    QStringList none;
};

const PasteShortcutClasses& pasteShortcutClasses();

// The shortcut of the application whose window has this WM_CLASS class: the key of the first list that names it
// (none, Ctrl+Alt+V, Shift+Insert, Ctrl+Shift+V), Ctrl+V for any other class and for none.
PasteShortcut pasteShortcutForWindowClass(QStringView windowClass,
                                          const PasteShortcutClasses& classes = pasteShortcutClasses());
