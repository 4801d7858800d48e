#include "domain/desktop/PasteShortcut.h"

#include "domain/core/BuildSettings.h"
#include "domain/desktop/WindowClassList.h"

#include <utility>

const PasteShortcutClasses& pasteShortcutClasses()
{
    static const PasteShortcutClasses classes{
        .controlShiftV = windowClassList(BuildSettings::terminalWindowClasses),
        .controlAltV = windowClassList(BuildSettings::controlAltVWindowClasses),
        .shiftInsert = windowClassList(BuildSettings::shiftInsertWindowClasses),
        .none = windowClassList(BuildSettings::noPasteKeyWindowClasses),
    };
    return classes;
}

PasteShortcut pasteShortcutForWindowClass(QStringView windowClass, const PasteShortcutClasses& classes)
{
    if (windowClass.isEmpty())
        return PasteShortcut::controlV;
    const std::pair<const QStringList*, PasteShortcut> lists[] = {
        {&classes.none, PasteShortcut::none},
        {&classes.controlAltV, PasteShortcut::controlAltV},
        {&classes.shiftInsert, PasteShortcut::shiftInsert},
        {&classes.controlShiftV, PasteShortcut::controlShiftV},
    };
    for (const auto& [list, shortcut] : lists) {
        if (list->contains(windowClass, Qt::CaseInsensitive))
            return shortcut;
    }
    return PasteShortcut::controlV;
}
