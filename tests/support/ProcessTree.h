#pragma once

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>

#include <sys/types.h>
#include <unistd.h>

namespace ProcessTree {

// The parent of every process that runs (an ended one waiting, a zombie, to be reaped counts as gone).
inline QHash<pid_t, pid_t> running()
{
    QHash<pid_t, pid_t> parents;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (comm) state ppid …": the command may hold spaces and parentheses.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(0) != "Z")
            parents.insert(pid, pid_t(fields.at(1).toInt()));
    }
    return parents;
}

// Whether `pid` still runs: not gone, not a zombie.
inline bool runs(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return !text.mid(text.lastIndexOf(')') + 2).startsWith('Z');
}

// Every process below this one: the page's program and the engine's own processes, which, made orphans,
// come back to this process (a subreaper) rather than escape to init.
inline QList<pid_t> descendants()
{
    const QHash<pid_t, pid_t> parents = running();
    QList<pid_t> result;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        for (pid_t up = it.value(); up > 1; up = parents.value(up, 0)) {
            if (up == ::getpid()) {
                result.append(it.key());
                break;
            }
        }
    }
    return result;
}

} // namespace ProcessTree
