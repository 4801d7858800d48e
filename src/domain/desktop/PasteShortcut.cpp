#include "domain/desktop/PasteShortcut.h"

#include "domain/core/BuildSettings.h"
#include "domain/desktop/WindowClassList.h"

#include <optional>
#include <utility>

namespace {

std::optional<PasteShortcut> listedShortcut(QStringView name, const PasteShortcutClasses& classes)
{
    if (name.isEmpty())
        return std::nullopt;
    const std::pair<const QStringList*, PasteShortcut> lists[] = {
        {&classes.none, PasteShortcut::none},
        {&classes.primarySelection, PasteShortcut::primarySelection},
        {&classes.controlAltV, PasteShortcut::controlAltV},
        {&classes.shiftInsert, PasteShortcut::shiftInsert},
        {&classes.controlShiftV, PasteShortcut::controlShiftV},
        {&classes.controlV, PasteShortcut::controlV},
    };
    for (const auto& [list, shortcut] : lists) {
        if (list->contains(name, Qt::CaseInsensitive))
            return shortcut;
    }
    return std::nullopt;
}

} // namespace

const PasteShortcutClasses& pasteShortcutClasses()
{
    static const PasteShortcutClasses classes{
        .controlShiftV = windowClassList(BuildSettings::terminalWindowClasses),
        .controlAltV = windowClassList(BuildSettings::controlAltVWindowClasses),
        .shiftInsert = windowClassList(BuildSettings::shiftInsertWindowClasses),
        .primarySelection = windowClassList(BuildSettings::primarySelectionWindowClasses),
        .none = windowClassList(BuildSettings::noPasteKeyWindowClasses),
        .controlV = windowClassList(BuildSettings::controlVWindowClasses),
    };
    return classes;
}

PasteShortcut pasteShortcutFor(const WindowProgram& program, const PasteShortcutClasses& classes)
{
    if (const std::optional<PasteShortcut> shortcut = listedShortcut(program.executable, classes))
        return *shortcut;
    if (const std::optional<PasteShortcut> shortcut = listedShortcut(program.windowClass, classes))
        return *shortcut;
    return program.holdsPseudoTerminal ? PasteShortcut::controlShiftV : PasteShortcut::controlV;
}
