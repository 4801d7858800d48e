/*
 * Copies the lock holder program into a temporary folder under the requested name, starts it with
 * the lock path in its environment, and reads one line of its output to learn which process has
 * the lock. The constructor doesn't report failure: it returns early, and holding() stays false.
 * The destructor ends the started process first, then the child it may have left.
 */
#include "support/LockHoldingProcess.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

LockHoldingProcess::LockHoldingProcess(const Options& options)
{
    const QString program = m_folder.filePath(options.program);
    if (!QFile::copy(QStringLiteral(ZV_INSTALL_LOCK_HOLDER), program) ||
        !QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return;
    // Append creates a missing file without truncating one that exists.
    if (!QFileInfo(options.lockPath).isDir()) {
        QDir().mkpath(QFileInfo(options.lockPath).path());
        QFile file(options.lockPath);
        file.open(QIODevice::Append);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZV_LOCK_PATH"), options.lockPath);
    if (options.leaveToChild)
        environment.insert(QStringLiteral("ZV_LOCK_LEAVE"), QStringLiteral("1"));
    if (options.shared)
        environment.insert(QStringLiteral("ZV_LOCK_SHARED"), QStringLiteral("1"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program,
                    {QStringLiteral("--parent-pid"), QString::number(::getpid()), QStringLiteral("--dmg"),
                     m_folder.filePath(QStringLiteral("package.tar.gz")), QStringLiteral("--target"), options.target});
    // One deadline of 10 s covers both the wait for the line and, below, the wait for the first
    // process to end.
    const QDeadlineTimer deadline(10000);
    while (!m_process.canReadLine() && m_process.waitForReadyRead(int(deadline.remainingTime()))) {
    }
    m_output = QString::fromUtf8(m_process.readLine()).trimmed();
    if (!m_output.startsWith(QStringLiteral("locked ")))
        return;
    // "locked 4321" gives 4321; text that is no number gives 0, which holding() counts as not
    // held.
    const pid_t holder = pid_t(m_output.mid(7).toInt());
    if (options.leaveToChild) {
        // Opened at once, while the child waits for its signal, so that it is ended here whatever follows.
        m_child = int(::syscall(SYS_pidfd_open, holder, 0));
        if (m_child < 0 || !m_process.waitForFinished(int(deadline.remainingTime())))
            return;
    }
    // Set last, so each early return above leaves it at -1.
    m_holder = holder;
}

LockHoldingProcess::~LockHoldingProcess()
{
    // The end of its input ends the holder; the child it left the lock to waits for a signal.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    if (m_child >= 0) {
        ::syscall(SYS_pidfd_send_signal, m_child, SIGKILL, nullptr, 0);
        // A pidfd turns readable when its process ends, so this waits for a process that waitpid()
        // can't reap here.
        pollfd ended{m_child, POLLIN, 0};
        ::poll(&ended, 1, 10000);
        ::close(m_child);
    }
}

QString LockHoldingProcess::installLockOf(const QString& stateFolder, const QString& installRoot)
{
    // The root must exist: canonicalFilePath() is empty otherwise. The 16 bytes become 32 hex
    // digits in the name.
    const QByteArray real = QFile::encodeName(QFileInfo(installRoot).canonicalFilePath());
    return stateFolder + QStringLiteral("/install-") +
           QString::fromLatin1(QCryptographicHash::hash(real, QCryptographicHash::Sha256).left(16).toHex()) +
           QStringLiteral(".lock");
}
