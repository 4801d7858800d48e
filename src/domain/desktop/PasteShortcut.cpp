#include "domain/desktop/PasteShortcut.h"

#include "domain/core/BuildSettings.h"

const QStringList& terminalWindowClasses()
{
    static const QStringList classes = [] {
        QStringList read;
        // A CMake list: the classes separated by ";".
        const QStringList listed = QString::fromUtf8(BuildSettings::terminalWindowClasses).split(QLatin1Char(';'));
        for (const QString& windowClass : listed) {
            if (const QString trimmed = windowClass.trimmed(); !trimmed.isEmpty())
                read.append(trimmed);
        }
        return read;
    }();
    return classes;
}

PasteShortcut pasteShortcutForWindowClass(QStringView windowClass, const QStringList& terminalClasses)
{
    if (!windowClass.isEmpty() && terminalClasses.contains(windowClass, Qt::CaseInsensitive))
        return PasteShortcut::controlShiftV;
    return PasteShortcut::controlV;
}
