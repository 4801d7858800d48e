/*
 * Splits semicolon-separated UTF-8 text into trimmed names, keeping order and duplicates: " a; ;b"
 * gives "a" and "b".
 */
#include "domain/desktop/WindowClassList.h"

QStringList windowClassList(const char* listed)
{
    QStringList classes;
    const QStringList entries = QString::fromUtf8(listed).split(QLatin1Char(';'));
    for (const QString& entry : entries) {
        if (const QString trimmed = entry.trimmed(); !trimmed.isEmpty())
            classes.append(trimmed);
    }
    return classes;
}
