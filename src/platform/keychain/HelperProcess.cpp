#include "platform/keychain/HelperProcess.h"

#include "domain/core/Logging.h"
#include "platform/keychain/HelperLaunchError.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <climits>
#include <optional>

#include <csignal>
#include <ctime>
#include <pthread.h>

namespace {

// After SIGKILL the process only has to be reaped; this bounds even a process stuck in the kernel.
constexpr int reapLimitMs = 2000;

int remainingMs(const QDeadlineTimer& deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX));
}

// Writing into the pipe of a helper that has already exited raises SIGPIPE in the writing thread.
// QProcess ignores SIGPIPE process-wide only once, on its first write, so anything that restores the
// default later would let such a helper end the application. Holding the signal blocked in this
// thread while we write makes the write fail with EPIPE instead, whatever the disposition.
class SigpipeBlock
{
public:
    SigpipeBlock()
    {
        sigemptyset(&m_sigpipe);
        sigaddset(&m_sigpipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_sigpipe, &m_previous);
        m_owned = !sigismember(&m_previous, SIGPIPE);
    }
    ~SigpipeBlock()
    {
        if (!m_owned)
            return;
        // A signal raised while blocked stays pending: take it, or it would strike on unblocking.
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            const timespec noWait = {0, 0};
            sigtimedwait(&m_sigpipe, nullptr, &noWait);
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    Q_DISABLE_COPY(SigpipeBlock)

private:
    sigset_t m_sigpipe;
    sigset_t m_previous;
    bool m_owned = false;
};

} // namespace

QString HelperProcess::helpersDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable("ZOVEVIDE_HELPERS_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // The running executable, found as QCoreApplication::applicationDirPath() finds it on Linux but
    // without the application object: the start-up read of the credentials begins before that exists,
    // on a thread of its own.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QDir::cleanPath(QFileInfo(executable).path() + u"/../libexec/zovevide");
}

QString HelperProcess::location(const QString& helperName)
{
    return helpersDirectory() + u'/' + helperName;
}

HelperRun HelperProcess::run(const QString& program, const QStringList& arguments, const QByteArray& input,
                             std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    // Declared first so that it outlasts the process object, whose destructor may still write.
    std::optional<SigpipeBlock> sigpipeBlock;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(remainingMs(deadline)) && process.error() == QProcess::FailedToStart)
        throw HelperLaunchError(program, process.errorString());

    // Only after the start, so the helper can never inherit the blocked signal.
    sigpipeBlock.emplace();
    // The waits below poll the input and output pipes together, so neither side can stall on a
    // full pipe; the input is closed once it is all written and the output is drained before the
    // exit is collected. A helper that exits without reading leaves a write error, no more.
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();

    HelperRun result;
    // waitForFinished() also answers false for a process that had already ended before the call.
    const bool finished = process.waitForFinished(remainingMs(deadline)) || process.state() == QProcess::NotRunning;
    if (!finished) {
        result.timedOut = true;
        logEvent(lcHelpers, EventLine("helper.timedOut")
                                .add("helper", QFileInfo(program).fileName())
                                .add("limitMs", qint64(limit.count())));
        process.kill();
        process.waitForFinished(reapLimitMs);
        return result;
    }
    result.exitedNormally = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = process.readAllStandardOutput();
    return result;
}
