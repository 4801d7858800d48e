#include "domain/desktop/PasteShortcut.h"

#include "domain/core/BuildSettings.h"
#include "domain/desktop/WindowClassList.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

template<typename Value, size_t count>
std::optional<Value> listed(QStringView name, const std::pair<const QStringList*, Value> (&lists)[count])
{
    if (name.isEmpty())
        return std::nullopt;
    for (const auto& [list, value] : lists) {
        if (list->contains(name, Qt::CaseInsensitive))
            return value;
    }
    return std::nullopt;
}

std::optional<PasteShortcut> listedShortcut(QStringView name, const PasteShortcutClasses& classes)
{
    const std::pair<const QStringList*, PasteShortcut> lists[] = {
        {&classes.none, PasteShortcut::none},
        {&classes.primarySelection, PasteShortcut::primarySelection},
        {&classes.controlAltV, PasteShortcut::controlAltV},
        {&classes.shiftInsert, PasteShortcut::shiftInsert},
        {&classes.altV, PasteShortcut::altV},
        {&classes.controlShiftV, PasteShortcut::controlShiftV},
        {&classes.controlV, PasteShortcut::controlV},
    };
    return listed(name, lists);
}

std::optional<PastedText> listedText(QStringView name, const PasteShortcutClasses& classes)
{
    const std::pair<const QStringList*, PastedText> lists[] = {
        {&classes.latin1, PastedText::latin1},
    };
    return listed(name, lists);
}

} // namespace

const PasteShortcutClasses& pasteShortcutClasses()
{
    static const PasteShortcutClasses classes{
        .controlShiftV = windowClassList(BuildSettings::terminalWindowClasses),
        .controlAltV = windowClassList(BuildSettings::controlAltVWindowClasses),
        .shiftInsert = windowClassList(BuildSettings::shiftInsertWindowClasses),
        .altV = windowClassList(BuildSettings::altVWindowClasses),
        .primarySelection = windowClassList(BuildSettings::primarySelectionWindowClasses),
        .none = windowClassList(BuildSettings::noPasteKeyWindowClasses),
        .controlV = windowClassList(BuildSettings::controlVWindowClasses),
        .latin1 = windowClassList(BuildSettings::latin1TextWindowClasses),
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

PastedText pastedTextFor(const WindowProgram& program, const PasteShortcutClasses& classes)
{
    if (const std::optional<PastedText> pasted = listedText(program.executable, classes))
        return *pasted;
    return listedText(program.windowClass, classes).value_or(PastedText::unicode);
}

bool canTake(PastedText pasted, QStringView text)
{
    switch (pasted) {
    case PastedText::unicode:
        return true;
    case PastedText::latin1:
        return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xff; });
    }
    return true;
}
