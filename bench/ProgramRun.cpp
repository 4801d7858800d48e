/*
 * Hands a child process its whole input, then alternates between its state and this thread's
 * events until it ends or time runs out.
 */
#include "ProgramRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

bool runProgram(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return false;
    process.write(input);
    // End of file reaches the child only through this close, after the queued input.
    process.closeWriteChannel();
    QElapsedTimer limit;
    limit.start();
    while (process.state() != QProcess::NotRunning && limit.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}
