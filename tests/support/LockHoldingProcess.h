#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

// A process of its own that holds a file or folder locked (flock LOCK_EX, or LOCK_SH) the way an installer of updates
// holds the lock of an install root: under the installer's program name or another, with the installer's command line
// naming `target`. Its program is copied under that name, so /proc/<pid>/exe names it too. Ends what it started (the
// child it left the lock to included) at destruction.
class LockHoldingProcess
{
public:
    struct Options
    {
        // A file (made when missing) or a folder.
        QString lockPath;
        // The install root its command line names after "--target".
        QString target;
        QString program = QStringLiteral("Shiftwell");
        // Leaves the lock to a child of its own, which runs on until it is ended here, and ends.
        bool leaveToChild = false;
        // LOCK_SH in place of LOCK_EX.
        bool shared = false;
    };

    explicit LockHoldingProcess(const Options& options);
    ~LockHoldingProcess();
    LockHoldingProcess(const LockHoldingProcess&) = delete;
    LockHoldingProcess& operator=(const LockHoldingProcess&) = delete;

    // Whether the lock was taken (and, when left to a child, the process that took it has ended).
    bool holding() const { return m_holder > 0; }
    // The process that has the lock's descriptor now.
    pid_t holder() const { return m_holder; }
    QString output() const { return m_output; }

    // The installers' lock of `installRoot` in their state folder `stateFolder` ($XDG_STATE_HOME/Zovevide): named
    // after the first 16 bytes of the SHA-256 of the root's real path.
    static QString installLockOf(const QString& stateFolder, const QString& installRoot);

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    pid_t m_holder = -1;
    // A pidfd of the child the lock was left to, which is not ours to reap: the process we started has ended.
    int m_child = -1;
    QString m_output;
};
