#pragma once

#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// Which of the libraries that make a process heavy a running process has mapped, read from
// /proc/<pid>/maps: a GL driver (Mesa's DRI driver, its GLX and EGL vendor libraries, the LLVM it
// compiles shaders with) and the web engine.
struct MappedLibraries
{
    QStringList glDriver;  // file names, in the order first mapped
    QStringList webEngine; // file names

    static MappedLibraries of(pid_t pid)
    {
        MappedLibraries result;
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        if (!maps.open(QIODevice::ReadOnly))
            return result;
        QSet<QString> seen;
        const QList<QByteArray> lines = maps.readAll().split('\n');
        for (const QByteArray& line : lines) {
            const qsizetype slash = line.indexOf('/');
            if (slash < 0)
                continue;
            const QString path = QString::fromUtf8(line.sliced(slash));
            const QString name = path.section(u'/', -1);
            if (seen.contains(name))
                continue;
            seen.insert(name);
            if (name.contains(u"_dri.so") || name.startsWith(u"libGLX_mesa") || name.startsWith(u"libEGL_mesa") ||
                name.startsWith(u"libLLVM") || name.startsWith(u"libgallium"))
                result.glDriver.append(name);
            else if (name.startsWith(u"libQt6WebEngine"))
                result.webEngine.append(name);
        }
        return result;
    }
};
