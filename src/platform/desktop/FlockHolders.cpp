#include "platform/desktop/FlockHolders.h"

#include "platform/core/CPointer.h"

#include <QFile>

#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

struct FlockLine
{
    pid_t pid;
    bool exclusive;
};

// "<id>: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF" is an exclusive flock() (READ: a shared one);
// a line "<id>: -> FLOCK …" is a process waiting for the lock above it, which holds nothing.
std::optional<FlockLine> flockOn(const QByteArray& line, ino_t inode)
{
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 6 || fields[1] != "FLOCK" || (fields[3] != "WRITE" && fields[3] != "READ"))
        return std::nullopt;
    const QByteArray& place = fields[5];
    const qsizetype separator = place.lastIndexOf(':');
    bool valid = false;
    const qulonglong number = place.mid(separator + 1).toULongLong(&valid);
    if (separator < 0 || !valid || number != inode)
        return std::nullopt;
    const int pid = fields[4].toInt(&valid);
    if (!valid || pid < 0)
        return std::nullopt;
    return FlockLine{pid_t(pid), fields[3] == "WRITE"};
}

// The flock() lines of `table` on the file or folder at `path` (not followed), and what stat() tells of it.
QList<FlockLine> flocksOn(const QByteArray& path, QByteArrayView table, struct stat& file)
{
    if (path.isEmpty() || ::fstatat(AT_FDCWD, path.constData(), &file, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    QList<FlockLine> flocks;
    for (const QByteArray& line : table.toByteArray().split('\n')) {
        if (const std::optional<FlockLine> flock = flockOn(line, file.st_ino))
            flocks.append(*flock);
    }
    return flocks;
}

// Whether the process has a descriptor open on the file: what it locked, unless its lock went to a child with the
// descriptor and its pid to another process since.
bool hasOpen(pid_t pid, const struct stat& file)
{
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    const CPointer<DIR, closedir> descriptors(::opendir(folder.constData()));
    if (!descriptors)
        return false;
    while (const dirent* entry = ::readdir(descriptors.get())) {
        struct stat opened;
        if (entry->d_name[0] != '.' && ::fstatat(::dirfd(descriptors.get()), entry->d_name, &opened, 0) == 0 &&
            opened.st_dev == file.st_dev && opened.st_ino == file.st_ino)
            return true;
    }
    return false;
}

} // namespace

QList<pid_t> FlockHolders::of(const QByteArray& path)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return {};
    return of(path, locks.readAll());
}

QList<pid_t> FlockHolders::of(const QByteArray& path, QByteArrayView table)
{
    struct stat file;
    QList<pid_t> holders;
    for (const FlockLine& flock : flocksOn(path, table, file)) {
        if (flock.exclusive && flock.pid > 0 && !holders.contains(flock.pid) && hasOpen(flock.pid, file))
            holders.append(flock.pid);
    }
    return holders;
}

QList<pid_t> FlockHolders::takers(const QByteArray& path, QByteArrayView table)
{
    struct stat file;
    QList<pid_t> takers;
    for (const FlockLine& flock : flocksOn(path, table, file)) {
        if (!takers.contains(flock.pid))
            takers.append(flock.pid);
    }
    return takers;
}
