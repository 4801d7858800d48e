#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

// How one run of a helper executable ended.
struct HelperRun
{
    // False when the helper was killed by a signal or had to be stopped at the time limit.
    bool exitedNormally = false;
    // Meaningful only when exitedNormally is true (a crashed process can report 0 here).
    int exitCode = -1;
    bool timedOut = false;
    QByteArray output;
};

// Runs the application's helper executables as child processes, blocking the calling thread
// without running its event loop. Usable from any thread; each run owns its process and pipes.
class HelperProcess
{
public:
    HelperProcess() = delete;

    // $ZOVEVIDE_HELPERS_DIR when set and non-empty, else <prefix>/libexec/zovevide beside the
    // application's <prefix>/bin. Needs no QCoreApplication.
    static QString helpersDirectory();
    // helpersDirectory() + "/" + helperName.
    static QString location(const QString& helperName);

    // Starts `program` with exactly `arguments`, standard error on the null device; writes all of
    // `input` to its standard input and closes it, reads its standard output to the end and reaps it.
    // A helper still running after `limit` (counted from the start, for the whole run) is killed and
    // reaped. A helper that exits without reading its input does not hurt the caller.
    // Throws HelperLaunchError when the program cannot be started.
    static HelperRun run(const QString& program, const QStringList& arguments, const QByteArray& input,
                         std::chrono::milliseconds limit);
};
