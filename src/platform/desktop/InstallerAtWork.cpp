#include "platform/desktop/InstallerAtWork.h"

#include "platform/desktop/FlockHolders.h"

#include <QCryptographicHash>
#include <QFile>

#include <climits>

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

} // namespace

bool InstallerAtWork::on(const QString& installRoot)
{
    const QByteArray root = realPath(QFile::encodeName(installRoot));
    if (root.isEmpty())
        return false;
    QFile table(QStringLiteral("/proc/locks"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray locks = table.readAll();
    QList<QByteArray> lockPaths{root.left(qMax<qsizetype>(1, root.lastIndexOf('/')))};
    if (const QByteArray folder = stateFolder(); !folder.isEmpty())
        lockPaths.prepend(folder + "/install-" +
                          QCryptographicHash::hash(root, QCryptographicHash::Sha256).left(16).toHex() + ".lock");
    for (const QByteArray& lock : lockPaths) {
        for (const pid_t holder : FlockHolders::of(lock, locks)) {
            if (isInstallerOf(holder, root))
                return true;
        }
    }
    return false;
}
