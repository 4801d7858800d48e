/*
 * Starts a program through posix_spawn, then follows it by polling until its exit status has been
 * collected. The wait status is stored once and serves as the record that the child is gone:
 * signalling, waiting and the memory reading check it first, and the exit queries are answered
 * from it. Destruction ends a child that is still running, which can block for the two-second
 * grace period and the final wait.
 */
#include "bench/SpawnedProcess.h"

#include "bench/BenchError.h"

#include <QFile>

#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr auto kExitPollInterval = std::chrono::milliseconds(5);

// Frees the spawn objects on every path out of the constructor.
struct SpawnSetup
{
    SpawnSetup() { posix_spawn_file_actions_init(&actions); }
    ~SpawnSetup() { posix_spawn_file_actions_destroy(&actions); }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
};

} // namespace

SpawnedProcess::SpawnedProcess(const QString& program, const QProcessEnvironment& environment,
                               const QString& outputPath, const QStringList& arguments)
{
    const QByteArray path = QFile::encodeName(program);
    const QByteArray output = QFile::encodeName(outputPath);
    std::vector<QByteArray> entries;
    for (const QString& entry : environment.toStringList())
        entries.push_back(entry.toLocal8Bit());
    // These pointers lead into the byte arrays in `entries`, which therefore have to stay alive
    // and unchanged until posix_spawn has returned. The same holds for `argv` and `argumentBytes`.
    std::vector<char*> envp;
    for (QByteArray& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<QByteArray> argumentBytes;
    for (const QString& argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv{const_cast<char*>(path.constData())};
    for (QByteArray& argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (!output.isEmpty()) {
        // Not close-on-exec: the file is the child's standard output itself.
        posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, output.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // File actions run in the order they were added, so standard error copies the descriptor
        // just opened and both streams share one file offset. With an empty output path the child
        // inherits this process's streams.
        posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
    }
    // glibc reports a failed exec here rather than as an exit code of 127.
    const int error = posix_spawn(&m_pid, path.constData(), &setup.actions, nullptr, argv.data(), envp.data());
    if (error != 0) {
        m_pid = -1;
        throw BenchError(QStringLiteral("Cannot start %1: %2").arg(program, QString::fromLocal8Bit(strerror(error))));
    }
}

SpawnedProcess::~SpawnedProcess()
{
    terminate(std::chrono::seconds(2));
}

// More than a query: waitpid with WNOHANG returns 0 while the child lives, and its pid once it has
// ended, which also reaps it. The system may then reuse that pid, so the status is kept and the
// pid is not waited for again.
bool SpawnedProcess::isRunning()
{
    if (m_pid <= 0 || m_waitStatus)
        return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_waitStatus = status;
        return false;
    }
    return true;
}

// The state is checked before the deadline, so a zero timeout still polls once. A timeout of 12 ms
// polls at roughly 0, 5, 10 and 15 ms and gives up at the last.
bool SpawnedProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (isRunning()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kExitPollInterval);
    }
    return true;
}

void SpawnedProcess::sendSignal(int signal)
{
    if (isRunning())
        kill(m_pid, signal);
}

void SpawnedProcess::terminate(std::chrono::milliseconds grace)
{
    if (!isRunning())
        return;
    kill(m_pid, SIGTERM);
    if (waitForExit(grace))
        return;
    // SIGKILL cannot be caught or ignored, so the wait that follows has no timeout.
    kill(m_pid, SIGKILL);
    int status = 0;
    if (waitpid(m_pid, &status, 0) == m_pid)
        m_waitStatus = status;
}

// Reads the stored status without polling, so a child that has ended gives nothing here until
// isRunning() or a wait has noticed it.
std::optional<int> SpawnedProcess::exitCode() const
{
    if (m_waitStatus && WIFEXITED(*m_waitStatus))
        return WEXITSTATUS(*m_waitStatus);
    return std::nullopt;
}

std::optional<int> SpawnedProcess::exitSignal() const
{
    if (m_waitStatus && WIFSIGNALED(*m_waitStatus))
        return WTERMSIG(*m_waitStatus);
    return std::nullopt;
}

QString SpawnedProcess::exitDescription() const
{
    if (const auto code = exitCode())
        return QStringLiteral("exited with code %1").arg(*code);
    if (const auto signal = exitSignal())
        return QStringLiteral("was ended by signal %1 (%2)")
            .arg(*signal)
            .arg(QString::fromLocal8Bit(strsignal(*signal)));
    return QStringLiteral("is running");
}

std::optional<qint64> SpawnedProcess::residentKiB() const
{
    if (m_pid <= 0 || m_waitStatus)
        return std::nullopt;
    QFile status(QStringLiteral("/proc/%1/status").arg(m_pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The line reads "VmRSS:      12345 kB".
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            bool ok = false;
            // For the line above, dropping the six characters of the label and trimming leaves
            // "12345 kB", whose first word gives 12345.
            const qint64 kib = line.mid(6).trimmed().split(' ').value(0).toLongLong(&ok);
            if (ok)
                return kib;
        }
    }
    return std::nullopt;
}
