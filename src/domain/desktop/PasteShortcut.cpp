#include "domain/desktop/PasteShortcut.h"

#include "domain/core/BuildSettings.h"
#include "domain/desktop/WindowClassList.h"

const QStringList& terminalWindowClasses()
{
    static const QStringList classes = windowClassList(BuildSettings::terminalWindowClasses);
    return classes;
}

PasteShortcut pasteShortcutForWindowClass(QStringView windowClass, const QStringList& terminalClasses)
{
    if (!windowClass.isEmpty() && terminalClasses.contains(windowClass, Qt::CaseInsensitive))
        return PasteShortcut::controlShiftV;
    return PasteShortcut::controlV;
}
