#include "platform/desktop/ProcessFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString processPath(qint64 pid, QStringView entry)
{
    return u"/proc/" + QString::number(pid) + u'/' + entry;
}

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isWine(qint64 pid)
{
    return ProcessFiles::executableName(pid).startsWith(u"wine");
}

} // namespace

namespace ProcessFiles {

QString executableName(qint64 pid)
{
    if (pid <= 0)
        return {};
    QString target = QFile::symLinkTarget(processPath(pid, u"exe"));
    // An executable replaced by an upgrade while it runs.
    if (const QLatin1String deleted(" (deleted)"); target.endsWith(deleted))
        target.chop(deleted.size());
    return QFileInfo(target).fileName();
}

bool holdsPseudoTerminalMaster(qint64 pid)
{
    if (pid <= 0)
        return false;
    const QString folder = processPath(pid, u"fd");
    const QStringList descriptors = QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& descriptor : descriptors) {
        const QString target = QFile::symLinkTarget(folder + u'/' + descriptor);
        if (target == u"/dev/ptmx" || target == u"/dev/pts/ptmx")
            return true;
    }
    return false;
}

bool startsChromiumHelpers(qint64 pid)
{
    if (pid <= 0)
        return false;
    // Each thread lists the children it started; the browser starts its zygote from one of its own.
    const QString tasks = processPath(pid, u"task");
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& thread : threads) {
        const QList<QByteArray> children = readWhole(tasks + u'/' + thread + u"/children").split(' ');
        for (const QByteArray& child : children) {
            bool isNumber = false;
            const qint64 childPid = child.trimmed().toLongLong(&isNumber);
            if (!isNumber || childPid <= 0)
                continue;
            // Chromium's helpers rewrite their command line as one string, the arguments separated by spaces.
            const QList<QByteArray> arguments =
                readWhole(processPath(childPid, u"cmdline")).replace('\0', ' ').split(' ');
            if (std::any_of(arguments.cbegin(), arguments.cend(),
                            [](const QByteArray& argument) { return argument.startsWith("--type="); }))
                return true;
        }
    }
    return false;
}

std::optional<WinePrefix> winePrefix(qint64 pid)
{
    if (pid <= 0 || !isWine(pid))
        return std::nullopt;
    // Wine takes WINEPREFIX, which must be absolute, else ~/.wine.
    QByteArray prefix;
    QByteArray home;
    const QList<QByteArray> variables = readWhole(processPath(pid, u"environ")).split('\0');
    for (const QByteArray& variable : variables) {
        if (variable.startsWith("WINEPREFIX="))
            prefix = variable.mid(11);
        else if (variable.startsWith("HOME="))
            home = variable.mid(5);
    }
    if (prefix.isEmpty() && !home.isEmpty())
        prefix = home + "/.wine";
    if (!prefix.startsWith('/'))
        return std::nullopt;
    // Seen from the process's own root.
    const QByteArray path = processPath(pid, u"root").toLocal8Bit() + prefix;
    struct stat folder
    {
    };
    if (::stat(path.constData(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return std::nullopt;
    return WinePrefix{quint64(folder.st_dev), quint64(folder.st_ino)};
}

bool isWineDesktop(qint64 pid)
{
    if (pid <= 0 || !isWine(pid))
        return false;
    // Wine rewrites its arguments: the Windows command line, "C:\windows\system32\explorer.exe" "/desktop".
    const QByteArray program = readWhole(processPath(pid, u"cmdline")).split('\0').value(0);
    return program.mid(program.lastIndexOf('\\') + 1).compare("explorer.exe", Qt::CaseInsensitive) == 0;
}

bool isGnustepPasteboardServer(qint64 pid)
{
    if (pid <= 0 || executableName(pid) != u"gpbs")
        return false;
    // Another user's gpbs serves that user's programs, and root reads every user's /proc: the owner of the process's
    // folder is the user it runs as.
    struct stat folder
    {
    };
    return ::stat(processPath(pid, u"").toLocal8Bit().constData(), &folder) == 0 && folder.st_uid == ::geteuid();
}

} // namespace ProcessFiles
