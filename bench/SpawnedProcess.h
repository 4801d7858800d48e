#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include <sys/types.h>

// A child process for measurements and end-to-end tests, started with posix_spawn so that the time of
// its start is known to the microsecond. The destructor ends it (SIGTERM, then SIGKILL) and reaps it,
// so no benchmark or test leaves one behind, even when it fails half-way. Used by one thread.
class SpawnedProcess
{
public:
    // Starts `program` with `arguments` and exactly `environment`; its standard output and error go to the file
    // `outputPath` when one is given, else they are shared with ours. Throws BenchError when the program
    // can't be started.
    SpawnedProcess(const QString& program, const QProcessEnvironment& environment, const QString& outputPath = {},
                   const QStringList& arguments = {});
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // False once the process has ended (it is then reaped).
    bool isRunning();
    // True when the process has ended within `timeout`.
    bool waitForExit(std::chrono::milliseconds timeout);
    void sendSignal(int signal);
    // SIGTERM, and SIGKILL when it is still running after `grace`; returns once the process is reaped.
    void terminate(std::chrono::milliseconds grace);

    // Set when the process ended by itself.
    std::optional<int> exitCode() const;
    // Set when a signal ended it.
    std::optional<int> exitSignal() const;
    // "is running", "exited with code 1", "was ended by signal 15 (Terminated)".
    QString exitDescription() const;

    // Resident memory (VmRSS) in KiB; nothing once the process has ended.
    std::optional<qint64> residentKiB() const;

private:
    pid_t m_pid = -1;
    std::optional<int> m_waitStatus;
};
