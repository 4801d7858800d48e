#pragma once

#include <QStringList>
#include <QStringView>

// The keys an application pastes on. Terminal emulators hand Ctrl+V to the program they run (a control
// character) and paste on Ctrl+Shift+V.
enum class PasteShortcut {
    controlV,
    controlShiftV,
};

// The terminal emulators' WM_CLASS classes the build names.
const QStringList& terminalWindowClasses();

// The shortcut of the application whose window has this WM_CLASS class: Ctrl+Shift+V for a terminal
// emulator's class (letter case aside, as classes are spelt differently from one version to the next),
// Ctrl+V for any other class and for none.
PasteShortcut pasteShortcutForWindowClass(QStringView windowClass,
                                          const QStringList& terminalClasses = terminalWindowClasses());
