#include "platform/desktop/InstallerAtWork.h"

#include "platform/desktop/FlockHolders.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The installers' state folder as they find it: $XDG_STATE_HOME when it is absolute, else the home folder's
// .local/state; empty when there is none.
QByteArray stateFolder()
{
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    if (state.startsWith('/'))
        return state + "/Zovevide";
    QByteArray home = qgetenv("HOME");
    if (!home.startsWith('/')) {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry && entry->pw_dir ? QByteArray(entry->pw_dir) : QByteArray();
    }
    return home.startsWith('/') ? home + "/.local/state/Zovevide" : QByteArray();
}

QByteArray realPath(const QByteArray& path)
{
    char resolved[PATH_MAX];
    return !path.isEmpty() && ::realpath(path.constData(), resolved) ? QByteArray(resolved) : QByteArray();
}

// The program a process runs, by its file's name; the installer's folder may be gone (the old tree, once the trees
// have traded places).
QByteArray programOf(const QByteArray& process)
{
    char target[PATH_MAX];
    const QByteArray link = process + "/exe";
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    if (length <= 0 || length == sizeof target)
        return {};
    QByteArray path(target, length);
    if (path.endsWith(" (deleted)"))
        path.chop(10);
    return path.mid(path.lastIndexOf('/') + 1);
}

// A process of ours running the installer with its one command line, "--parent-pid <pid> --dmg <package> --target
// <install root>", the root being `root` (a real path).
bool isInstallerOf(pid_t pid, const QByteArray& root)
{
    const QByteArray process = "/proc/" + QByteArray::number(pid);
    struct stat owner;
    if (::stat(process.constData(), &owner) != 0 || owner.st_uid != ::geteuid() ||
        programOf(process) != InstallerAtWork::programName)
        return false;
    QFile commandLine(QString::fromLatin1(process) + QStringLiteral("/cmdline"));
    if (!commandLine.open(QIODevice::ReadOnly))
        return false;
    QList<QByteArray> words = commandLine.readAll().split('\0');
    if (!words.isEmpty() && words.last().isEmpty())
        words.removeLast();
    return words.size() == 7 && words[1] == "--parent-pid" && words[3] == "--dmg" && words[5] == "--target" &&
           realPath(words[6]) == root;
}

// What a look at the installers' lock of a root starts from: the root's real path, the two places an installer of it
// may lock (the state folder's file, empty without a state folder, and, where it can't open that file, the root's
// parent folder) and the system's locks as /proc/locks lists them now. None when the root or the table can't be read.
struct InstallLocks
{
    QByteArray root;
    QByteArray file;
    QByteArray parent;
    QByteArray table;
};

std::optional<InstallLocks> installLocks(const QString& installRoot)
{
    const QByteArray root = realPath(QFile::encodeName(installRoot));
    QFile table(QStringLiteral("/proc/locks"));
    if (root.isEmpty() || !table.open(QIODevice::ReadOnly))
        return std::nullopt;
    InstallLocks locks{root, {}, root.left(qMax<qsizetype>(1, root.lastIndexOf('/'))), table.readAll()};
    if (const QByteArray folder = stateFolder(); !folder.isEmpty())
        locks.file = folder + "/install-" +
                     QCryptographicHash::hash(root, QCryptographicHash::Sha256).left(16).toHex() + ".lock";
    return locks;
}

} // namespace

bool InstallerAtWork::on(const QString& installRoot)
{
    const std::optional<InstallLocks> locks = installLocks(installRoot);
    if (!locks)
        return false;
    for (const QByteArray& lock : {locks->file, locks->parent}) {
        for (const pid_t holder : FlockHolders::of(lock, locks->table)) {
            if (isInstallerOf(holder, locks->root))
                return true;
        }
    }
    return false;
}

bool InstallerAtWork::lockHeldElsewhere(const QString& installRoot)
{
    const std::optional<InstallLocks> locks = installLocks(installRoot);
    if (!locks)
        return false;
    // Opened as the installer opens it, less the making: where it fails to, the installer locks the parent folder.
    QByteArray lock = locks->parent;
    if (!locks->file.isEmpty()) {
        const int file = ::open(locks->file.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file >= 0) {
            ::close(file);
            lock = locks->file;
        } else if (errno == ENOENT) {
            // The installer makes it: nothing can hold it yet.
            return false;
        }
    }
    const pid_t us = ::getpid();
    const QList<pid_t> takers = FlockHolders::takers(lock, locks->table);
    return std::any_of(takers.begin(), takers.end(), [us](pid_t taker) { return taker != us; });
}
