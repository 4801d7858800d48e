/*
 * Looks programs up on PATH and starts them detached, with their output discarded.
 */
#include "platform/desktop/DetachedProgramLauncher.h"

#include <QProcess>
#include <QStandardPaths>

QString DetachedProgramLauncher::find(const QString& name) const
{
    // Empty when no such executable is found.
    return QStandardPaths::findExecutable(name);
}

bool DetachedProgramLauncher::startDetached(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // Its output is not ours to show.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Tells whether the program started, not how it ended.
    return process.startDetached();
}
