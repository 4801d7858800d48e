/*
 * Chooses the shortcut that pastes into a window and the text the window can take, from class
 * lists fixed at build time and from what is known of the program. Names are looked up by
 * executable first, then by window class. Where the listed shortcut is one of the two
 * both-selections kinds, pasteShortcutFor() goes on to the focused widget and the pseudo-terminal.
 * The class lists are the one thing kept between calls.
 */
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
    // An unknown name matches no list, so the caller goes on to its next source.
    if (name.isEmpty())
        return std::nullopt;
    // The first list holding the name wins, so the order of the array is the order of precedence.
    for (const auto& [list, value] : lists) {
        if (list->contains(name, Qt::CaseInsensitive))
            return value;
    }
    return std::nullopt;
}

std::optional<PasteShortcut> listedShortcut(QStringView name, const PasteShortcutClasses& classes)
{
    // A name listed under both none and controlV gives none, because none stands earlier.
    const std::pair<const QStringList*, PasteShortcut> lists[] = {
        // First: an older build tree lists the nested servers under none.
        {&classes.nestedDisplay, PasteShortcut::nestedDisplay},
        {&classes.none, PasteShortcut::none},
        {&classes.primarySelection, PasteShortcut::primarySelection},
        {&classes.controlAltV, PasteShortcut::controlAltV},
        {&classes.shiftInsert, PasteShortcut::shiftInsert},
        {&classes.shiftInsertBothSelections, PasteShortcut::shiftInsertBothSelections},
        {&classes.controlShiftInsertBothSelections, PasteShortcut::controlShiftInsertBothSelections},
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

PasteShortcut listedShortcutOf(const WindowProgram& program, const PasteShortcutClasses& classes)
{
    // The executable outranks the class: with the executable under shiftInsert and the class under
    // altV, the result is shiftInsert.
    if (const std::optional<PasteShortcut> shortcut = listedShortcut(program.executable, classes))
        return *shortcut;
    if (const std::optional<PasteShortcut> shortcut = listedShortcut(program.windowClass, classes))
        return *shortcut;
    // Reached only when neither name is listed. A program under controlV therefore keeps controlV
    // even while it holds a pseudo-terminal.
    return program.holdsPseudoTerminal ? PasteShortcut::controlShiftV : PasteShortcut::controlV;
}

} // namespace

const PasteShortcutClasses& pasteShortcutClasses()
{
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid. Designated initializers must follow the order in which the struct declares its
    // fields.
    static const PasteShortcutClasses classes{
        .controlShiftV = windowClassList(BuildSettings::terminalWindowClasses),
        .controlAltV = windowClassList(BuildSettings::controlAltVWindowClasses),
        .shiftInsert = windowClassList(BuildSettings::shiftInsertWindowClasses),
        .shiftInsertBothSelections = windowClassList(BuildSettings::shiftInsertBothSelectionsWindowClasses),
        .controlShiftInsertBothSelections =
            windowClassList(BuildSettings::controlShiftInsertBothSelectionsWindowClasses),
        .altV = windowClassList(BuildSettings::altVWindowClasses),
        .primarySelection = windowClassList(BuildSettings::primarySelectionWindowClasses),
        .none = windowClassList(BuildSettings::noPasteKeyWindowClasses),
        .nestedDisplay = windowClassList(BuildSettings::nestedDisplayWindowClasses),
        .controlV = windowClassList(BuildSettings::controlVWindowClasses),
        .latin1 = windowClassList(BuildSettings::latin1TextWindowClasses),
    };
    return classes;
}

PasteShortcut pasteShortcutFor(const WindowProgram& program, const PasteShortcutClasses& classes)
{
    const PasteShortcut listed = listedShortcutOf(program, classes);
    // Any other shortcut stands as listed, whatever has the focus.
    if (!pastesBothSelections(listed))
        return listed;
    switch (program.focusedWidget) {
    case FocusedWidget::text:
        return PasteShortcut::controlV;
    // VTE panels and konsolepart paste the clipboard on it.
    case FocusedWidget::terminal:
        return PasteShortcut::controlShiftV;
    case FocusedWidget::unknown:
        break;
    }
    // With the focus unknown, a pseudo-terminal means that a terminal panel may have it, so the
    // listed shortcut stays; without one it is controlV.
    return program.holdsPseudoTerminal ? listed : PasteShortcut::controlV;
}

// When this is false, pasteShortcutFor() can do with a focusedWidget of unknown: it gives the
// listed shortcut, or controlV for a both-selections program without a pseudo-terminal.
bool focusedWidgetDecides(const WindowProgram& program, const PasteShortcutClasses& classes)
{
    // Without a pseudo-terminal there is no panel: the text has the focus whatever the program says.
    return program.holdsPseudoTerminal && pastesBothSelections(listedShortcutOf(program, classes));
}

bool pastesBothSelections(PasteShortcut shortcut)
{
    return shortcut == PasteShortcut::shiftInsertBothSelections ||
           shortcut == PasteShortcut::controlShiftInsertBothSelections;
}

PastedText pastedTextFor(const WindowProgram& program, const PasteShortcutClasses& classes)
{
    if (const std::optional<PastedText> pasted = listedText(program.executable, classes))
        return *pasted;
    // A program listed under neither name takes unicode.
    return listedText(program.windowClass, classes).value_or(PastedText::unicode);
}

bool canTake(PastedText pasted, QStringView text)
{
    switch (pasted) {
    case PastedText::unicode:
        return true;
    case PastedText::latin1:
        // Checks UTF-16 units: é (U+00E9) passes and € (U+20AC) doesn't. A character beyond U+FFFF
        // fails too, since its surrogates lie above 0xff, and an empty text passes.
        return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xff; });
    }
    return true;
}

bool readsClipboardAtPasteKey(const WindowProgram& program)
{
    // Chromium titles an undocked developer tools window so, in every language tried, and gives it the role of a
    // pop-up; docked, they are part of the page's window, and can't be told from it. A pop-up page that titles itself
    // so has every reading counted too: at worst a reading with nothing pasted passes for a paste.
    const bool browserWindow = program.windowRole == u"browser" || program.windowRole == u"pop-up";
    // The title counts only together with the pop-up role: a window with the role browser and the
    // same title still gives true below, if the program starts Chromium helpers.
    const bool devToolsWindow =
        program.windowRole == u"pop-up" && program.windowTitle.startsWith(QLatin1String("DevTools - "));
    return program.startsChromiumHelpers && browserWindow && !devToolsWindow;
}
