// Who holds a file locked, read from /proc/locks: only an exclusive flock() counts, of a live process that still has
// the file open; a waiter, a shared or a record lock, another file's, a pid from another namespace or one that
// passed to a process that never opened the file do not. Who took a flock() on it, shared or not, is every pid named,
// whatever became of it.
#include "platform/desktop/FlockHolders.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

TEST(FlockHolders, OnlyALiveExclusiveHolderWithTheFileOpenCounts)
{
    QTemporaryDir folder;
    QFile file(folder.filePath(u"lock"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray path = QFile::encodeName(file.fileName());
    const QByteArray link = QFile::encodeName(folder.filePath(u"link"_s));
    ASSERT_EQ(::symlink(path.constData(), link.constData()), 0);
    struct stat status;
    ASSERT_EQ(::stat(path.constData(), &status), 0);
    const auto place = [&](ino_t inode, const char* device = nullptr) -> QByteArray {
        return (device ? QByteArray(device)
                       : QByteArray::number(major(status.st_dev), 16).rightJustified(2, '0') + ':' +
                             QByteArray::number(minor(status.st_dev), 16).rightJustified(2, '0')) +
               ':' + QByteArray::number(qulonglong(inode));
    };
    const QByteArray us = QByteArray::number(::getpid());
    // A live process that never opened the file: a pid that passed to another program.
    QProcess other;
    other.start(u"sleep"_s, {u"30"_s});
    ASSERT_TRUE(other.waitForStarted());
    const QByteArray otherPid = QByteArray::number(other.processId());
    const QByteArray ours = place(status.st_ino);

    const pid_t otherHolder = pid_t(other.processId());
    struct Row
    {
        const char* name;
        QByteArray table;
        QByteArray path;
        QList<pid_t> holders;
        // Every process named as having taken a flock() on it, as the table names it.
        QList<pid_t> takers;
    };
    const Row rows[] = {
        {"an exclusive flock of ours",
         "7: FLOCK  ADVISORY  WRITE " + us + ' ' + ours + " 0 EOF\n",
         path,
         {::getpid()},
         {::getpid()}},
        {"among other locks",
         "1: POSIX  ADVISORY  WRITE 1 00:15:99 0 EOF\n2: FLOCK  ADVISORY  WRITE " + us + ' ' + ours +
             " 0 EOF\n3: OFDLCK ADVISORY  READ  -1 00:06:12 0 EOF\n",
         path,
         {::getpid()},
         {::getpid()}},
        {"a shared flock", "7: FLOCK  ADVISORY  READ  " + us + ' ' + ours + " 0 EOF\n", path, {}, {::getpid()}},
        {"a process waiting for it",
         "7: FLOCK  ADVISORY  WRITE " + otherPid + ' ' + ours + " 0 EOF\n7: -> FLOCK  ADVISORY  WRITE " + us + ' ' +
             ours + " 0 EOF\n",
         path,
         {},
         {otherHolder}},
        {"a record lock", "7: POSIX  ADVISORY  WRITE " + us + ' ' + ours + " 0 EOF\n", path, {}, {}},
        {"another file's",
         "7: FLOCK  ADVISORY  WRITE " + us + ' ' + place(status.st_ino + 1) + " 0 EOF\n",
         path,
         {},
         {}},
        // btrfs and overlayfs name another device there than stat() gives.
        {"its inode on a device named otherwise",
         "7: FLOCK  ADVISORY  WRITE " + us + ' ' + place(status.st_ino, "00:99") + " 0 EOF\n",
         path,
         {::getpid()},
         {::getpid()}},
        {"a holder in another pid namespace", "7: FLOCK  ADVISORY  WRITE 0 " + ours + " 0 EOF\n", path, {}, {0}},
        {"a pid that passed to a process without the file open",
         "7: FLOCK  ADVISORY  WRITE " + otherPid + ' ' + ours + " 0 EOF\n",
         path,
         {},
         {otherHolder}},
        {"a link to the file, which a lock never is on",
         "7: FLOCK  ADVISORY  WRITE " + us + ' ' + ours + " 0 EOF\n",
         link,
         {},
         {}},
        {"a line of another form", "7: FLOCK WRITE " + us + ' ' + ours + "\n", path, {}, {}},
        {"nothing", {}, path, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FlockHolders::of(row.path, row.table), row.holders);
        EXPECT_EQ(FlockHolders::takers(row.path, row.table), row.takers);
    }
    other.kill();
    other.waitForFinished();
}

// The real table, with a lock of our own taken and given back.
TEST(FlockHolders, ReadsTheSystemsLocks)
{
    QTemporaryDir folder;
    QFile file(folder.filePath(u"lock"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray path = QFile::encodeName(file.fileName());
    EXPECT_TRUE(FlockHolders::of(path).isEmpty());
    ASSERT_EQ(::flock(file.handle(), LOCK_SH | LOCK_NB), 0);
    EXPECT_TRUE(FlockHolders::of(path).isEmpty()) << "a shared lock";
    ASSERT_EQ(::flock(file.handle(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(FlockHolders::of(path), QList<pid_t>{::getpid()});
    ASSERT_EQ(::flock(file.handle(), LOCK_UN), 0);
    EXPECT_TRUE(FlockHolders::of(path).isEmpty());
    EXPECT_TRUE(FlockHolders::of(QFile::encodeName(folder.filePath(u"missing"_s))).isEmpty());
}

} // namespace
