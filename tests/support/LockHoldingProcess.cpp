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
    if (!QFileInfo(options.lockPath).isDir()) {
        QDir().mkpath(QFileInfo(options.lockPath).path());
        QFile file(options.lockPath);
        file.open(QIODevice::Append);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZV_LOCK_PATH"), options.lockPath);
    if (options.leaveToChild)
        environment.insert(QStringLiteral("ZV_LOCK_LEAVE"), QStringLiteral("1"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program,
                    {QStringLiteral("--parent-pid"), QString::number(::getpid()), QStringLiteral("--dmg"),
                     m_folder.filePath(QStringLiteral("package.tar.gz")), QStringLiteral("--target"), options.target});
    const QDeadlineTimer deadline(10000);
    while (!m_process.canReadLine() && m_process.waitForReadyRead(int(deadline.remainingTime()))) {
    }
    m_output = QString::fromUtf8(m_process.readLine()).trimmed();
    if (!m_output.startsWith(QStringLiteral("locked ")) ||
        (options.leaveToChild && !m_process.waitForFinished(int(deadline.remainingTime()))))
        return;
    m_holder = pid_t(m_output.mid(7).toInt());
    m_leftToChild = options.leaveToChild;
}

LockHoldingProcess::~LockHoldingProcess()
{
    // The end of its input ends the holder, the child it left the lock to as well.
    const int child = m_leftToChild ? int(::syscall(SYS_pidfd_open, m_holder, 0)) : -1;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    if (child >= 0) {
        pollfd ended{child, POLLIN, 0};
        if (::poll(&ended, 1, 5000) == 0) {
            ::syscall(SYS_pidfd_send_signal, child, SIGKILL, nullptr, 0);
            ::poll(&ended, 1, 5000);
        }
        ::close(child);
    }
}

QString LockHoldingProcess::installLockOf(const QString& stateFolder, const QString& installRoot)
{
    const QByteArray real = QFile::encodeName(QFileInfo(installRoot).canonicalFilePath());
    return stateFolder + QStringLiteral("/install-") +
           QString::fromLatin1(QCryptographicHash::hash(real, QCryptographicHash::Sha256).left(16).toHex()) +
           QStringLiteral(".lock");
}
