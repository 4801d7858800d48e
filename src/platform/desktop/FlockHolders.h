#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <sys/types.h>

// Who holds a file locked with flock(LOCK_EX), found without taking the lock even for a moment: a look that takes
// it, shared or not, can make another process's attempt at that moment fail. Linux's /proc/locks names each lock's
// process and the inode it is on; the device it names is not the one stat() gives on every file system (btrfs,
// overlayfs), so a holder counts only while it still has the file open, compared through stat() by device and
// inode. A lock whose holder /proc/locks can't name (pid 0: another pid namespace; an ended process, whose
// descriptor lives on in a child) has no holder here.
class FlockHolders
{
public:
    FlockHolders() = delete;

    // The live processes that hold the file or folder at `path` (not followed when it is a link) locked
    // exclusively, as /proc/locks tells it; none when it can't be read.
    static QList<pid_t> of(const QByteArray& path);
    // The same, from `table`, a text in the form of /proc/locks.
    static QList<pid_t> of(const QByteArray& path, QByteArrayView table);
    // Every process that `table` names for a flock() on the file or folder at `path`, shared or exclusive (waiters
    // hold nothing), as it names it: the process that took the lock, which may have ended and left its descriptor
    // to a child, or 0 for one in another pid namespace. Whoever holds the lock now is among them.
    static QList<pid_t> takers(const QByteArray& path, QByteArrayView table);
};
