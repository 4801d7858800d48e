// An installer at work on an install root, told from any other process that holds its lock: processes of their own
// hold the installers' lock file of the root, or the root's parent folder, under the installer's program name and
// command line, or not.
#include "platform/desktop/InstallerAtWork.h"

#include "support/LockHoldingProcess.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Checks that InstallerAtWork::on says yes only when a live process holds the root's lock file or
// its parent folder, runs under the installer's program name and names this very root. Each row
// starts a real lock-holding process, or none, asks once, and then checks that asking left no
// trace: no new file in the state folder and the lock still held. The holder has to be running
// before the folder is listed and has to live until the lock is tried again.
TEST(InstallerAtWork, OnlyAnInstallerOfTheRootHoldingItsLockCounts)
{
    QTemporaryDir folder;
    const QString root = folder.filePath(u"installs/install"_s);
    // Shares its parent folder with root, so a lock on that folder alone can't tell which of the
    // two is being installed.
    const QString beside = folder.filePath(u"installs/beside"_s);
    const QString link = folder.filePath(u"link to the root"_s);
    ASSERT_TRUE(QDir().mkpath(root) && QDir().mkpath(beside));
    ASSERT_TRUE(QFile::link(root, link));
    const QString stateFolder = qEnvironmentVariable("XDG_STATE_HOME") + u"/Zovevide"_s;
    const QString rootLock = LockHoldingProcess::installLockOf(stateFolder, root);
    const QString parent = QFileInfo(root).path();

    struct Row
    {
        const char* name;
        // Empty means that no process is started for the row.
        std::optional<LockHoldingProcess::Options> holder;
        QString rootGiven;
        bool atWork;
    };
    using Options = LockHoldingProcess::Options;
    // A link is followed on either side, in the root asked about and in the installer's command
    // line. In the last row the lock is still held, since a flock lives on in a child that
    // inherited the descriptor, but no installer is left behind it.
    const Row rows[] = {
        {"nothing holds the lock", std::nullopt, root, false},
        {"its installer holds the root's lock", Options{.lockPath = rootLock, .target = root}, root, true},
        {"the root given through a link", Options{.lockPath = rootLock, .target = root}, link, true},
        {"its installer names the root through a link", Options{.lockPath = rootLock, .target = link}, root, true},
        {"its installer holds the parent folder", Options{.lockPath = parent, .target = root}, root, true},
        {"another program holds the root's lock, with the installer's command line",
         Options{.lockPath = rootLock, .target = root, .program = u"lock-holder"_s}, root, false},
        {"another program holds the parent folder",
         Options{.lockPath = parent, .target = root, .program = u"lock-holder"_s}, root, false},
        {"an installer of the root beside it holds the parent folder", Options{.lockPath = parent, .target = beside},
         root, false},
        {"an installer left its lock to a child and ended",
         Options{.lockPath = rootLock, .target = root, .leaveToChild = true}, root, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared outside the if so that the process keeps its lock through all the checks of the
        // row.
        std::optional<LockHoldingProcess> holder;
        if (row.holder) {
            holder.emplace(*row.holder);
            ASSERT_TRUE(holder->holding()) << holder->output().toStdString();
        }
        // Listed after the holder has its lock, so a lock file made by the holder isn't taken for
        // one made by the query.
        const QStringList before = QDir(stateFolder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden);

        EXPECT_EQ(InstallerAtWork::on(row.rootGiven), row.atWork);

        EXPECT_EQ(QDir(stateFolder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden), before)
            << "looking made a file";
        if (row.holder) {
            // Still held: looking took nothing from it.
            const int fd = ::open(QFile::encodeName(row.holder->lockPath).constData(), O_RDONLY | O_CLOEXEC);
            // A shared request conflicts with an exclusive lock, and LOCK_NB makes it fail at once
            // where it would otherwise wait for the holder.
            EXPECT_NE(::flock(fd, LOCK_SH | LOCK_NB), 0);
            ::close(fd);
        }
    }
}

TEST(InstallerAtWork, ARootThatIsNotThereHasNoInstaller)
{
    // An empty root must be answered with no, not resolved to some folder such as the current one.
    EXPECT_FALSE(InstallerAtWork::on(QString()));
    EXPECT_FALSE(InstallerAtWork::on(u"/nonexistent/zovevide/install"_s));
}

} // namespace
