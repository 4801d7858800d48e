// The application updates itself: installed in a self-updating root of its own, started against the stand-in
// (over TLS, in this process) that publishes version 0.2.0, it downloads the package, hands it to the installer
// helper and quits; the helper installs the package and starts what it installed. A package the helper
// refuses leaves the old root as it was, and the old application, started again, refuses that package. Each row waits
// for the processes it judges to end (the installer's above all), and its tear-down ends whatever the row started,
// however detached: no row meets another's leftovers.
#include "bench/SpawnedProcess.h"
#include "domain/core/BuildSettings.h"
#include "support/FakeNotificationService.h"
#include "support/LockHoldingProcess.h"
#include "support/MountNamespace.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include "StandinServer.h"

#include <QDir>
#include <QDirIterator>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <optional>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// What the built application is installed as: the build tree holds <prefix>/{bin,lib,libexec,share}.
const QString buildRoot = QDir::cleanPath(QStringLiteral(ZV_APP_EXECUTABLE) + u"/../.."_s);

// Every process a row starts carries this variable, set to the row's folder: the application passes its environment
// on to the installer, and the installer to what it starts, so the row finds them all, however detached.
constexpr char rowVariable[] = "ZV_UPDATE_TEST_ROW";

QByteArray procFile(pid_t pid, const char* name)
{
    QFile file(u"/proc/"_s + QString::number(pid) + u'/' + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Not ended: a process that has ended may stay a zombie as long as nobody reaps it.
bool alive(pid_t pid)
{
    const QByteArray stat = procFile(pid, "stat");
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// The program a process runs; empty for a kernel thread and for a process that is ending.
QString programOf(pid_t pid)
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? QString() : QString::fromStdString(exe.string());
}

// /proc/<pid>/<name>, `name` being "cmdline" or "environ". A process in the middle of an exec already names its new
// program, but shows neither arguments nor environment until the kernel has laid them out: looked at then, it passes
// for a process of no row, or for one running something else. Beside twice nproc busy loops that lasted up to 8 ms
// after the exec had closed its starter's close-on-exec descriptors, which is when the installer's start of the
// application returns. Read again once they are there; for a second at most.
QByteArray laidOut(pid_t pid, const char* name)
{
    QByteArray text = procFile(pid, name);
    for (QDeadlineTimer limit(1000); text.isEmpty() && !limit.hasExpired(); text = procFile(pid, name)) {
        if (programOf(pid).isEmpty() || !alive(pid))
            break;
        ::poll(nullptr, 0, 1);
    }
    return text;
}

// The ends of processes we did not start, each watched through a pidfd.
class ProcessEnds
{
public:
    explicit ProcessEnds(const QList<pid_t>& pids)
    {
        for (const pid_t pid : pids)
            m_watched.append({pid, int(::syscall(SYS_pidfd_open, pid, 0))});
    }
    ~ProcessEnds()
    {
        for (const Watched& watched : m_watched) {
            if (watched.fd >= 0)
                ::close(watched.fd);
        }
    }
    ProcessEnds(const ProcessEnds&) = delete;
    ProcessEnds& operator=(const ProcessEnds&) = delete;

    bool allEnded() const
    {
        for (const Watched& watched : m_watched) {
            pollfd ended{watched.fd, POLLIN, 0};
            // Without a pidfd (the process had gone before it could be opened), /proc tells.
            if (watched.fd >= 0 ? ::poll(&ended, 1, 0) == 0 : alive(watched.pid))
                return false;
        }
        return true;
    }
    // Keeps the event loop turning meanwhile: the stand-in answers in this thread.
    bool wait(int timeoutMs) const
    {
        return waitUntil([this] { return allEnded(); }, timeoutMs);
    }
    void signal(int number) const
    {
        for (const Watched& watched : m_watched) {
            if (watched.fd >= 0)
                ::syscall(SYS_pidfd_send_signal, watched.fd, number, nullptr, 0);
        }
    }

private:
    struct Watched
    {
        pid_t pid;
        int fd;
    };
    QList<Watched> m_watched;
};

// The closings of one file, as inotify reports them.
class FileClosings
{
public:
    explicit FileClosings(const QString& path) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        m_watching = m_fd >= 0 && ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_CLOSE) >= 0;
    }
    ~FileClosings()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileClosings(const FileClosings&) = delete;
    FileClosings& operator=(const FileClosings&) = delete;

    bool watching() const { return m_watching; }

    int count()
    {
        alignas(inotify_event) char events[4096];
        for (ssize_t length; m_watching && (length = ::read(m_fd, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->mask & IN_CLOSE)
                    ++m_count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_count;
    }

private:
    int m_fd = -1;
    bool m_watching = false;
    int m_count = 0;
};

class UpdateEndToEnd : public StandinFixture
{
protected:
    // Entries added to a package whose unpacking a row holds: at least a few seconds of unpacking.
    static constexpr int bulkEntries = 4000;

    void SetUp() override
    {
        StandinFixture::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        // A copy of the installed application, marked as able to update itself.
        for (const char* part : {"bin", "lib", "libexec", "share"})
            copyTree(buildRoot + u'/' + QLatin1String(part), root() + u'/' + QLatin1String(part));
        QFile marker(root() + u"/share/zovevide/self-updating"_s);
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        // A check that finds something to hand over opens the update lock; it closes it when it refuses, or at the
        // application's exit once it has handed over. Made beforehand, so that it can be watched from the start.
        ASSERT_TRUE(QDir().mkpath(updatesFolder()));
        QFile lock(updatesFolder() + u"/.lock"_s);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.close();
        m_lockClosings = std::make_unique<FileClosings>(lock.fileName());
        ASSERT_TRUE(m_lockClosings->watching());
    }

    // Whatever the outcome, nothing the row started outlives it: politely first, then by force. Rounds, since an
    // installer or an application may start another process meanwhile.
    void TearDown() override
    {
        for (int round = 0; round < 5 && !processesOfRow().isEmpty(); ++round) {
            const ProcessEnds left(processesOfRow());
            left.signal(SIGTERM);
            // A process the row stopped gets the signal once it goes on.
            left.signal(SIGCONT);
            if (!left.wait(10000))
                left.signal(SIGKILL);
            left.wait(10000);
        }
        const QList<pid_t> survivors = processesOfRow();
        EXPECT_TRUE(survivors.isEmpty()) << survivors.size() << " processes of the row outlived it";
        m_lockClosings.reset();
        StandinFixture::TearDown();
    }

    QString root() const { return m_folder.filePath(u"installs/install"_s); }
    QString stubRecord() const { return m_folder.filePath(u"stub starts"_s); }
    static QString versionFolder()
    {
        return QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(u"声笺/Updates/0.2.0"_s);
    }
    static QString updatesFolder() { return QFileInfo(versionFolder()).path(); }

    // How many checks have ended, or handed over and ended with their application (see SetUp()).
    int checksEnded() { return m_lockClosings->count(); }

    // The processes that carry this row's mark, not ended.
    QList<pid_t> processesOfRow() const
    {
        const QByteArray mark = QByteArray(rowVariable) + '=' + QFile::encodeName(m_folder.path());
        QList<pid_t> found;
        for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = pid_t(entry.toInt(&number));
            if (number && laidOut(pid, "environ").split('\0').contains(mark) && alive(pid))
                found.append(pid);
        }
        return found;
    }

    // The row's installers that have not ended.
    QList<pid_t> installersOfRow() const
    {
        QList<pid_t> found;
        for (const pid_t pid : processesOfRow()) {
            if (procFile(pid, "comm") == "Shiftwell\n")
                found.append(pid);
        }
        return found;
    }

    // Waits until `runs` installers have started (each logs its start first thing) and none of them runs any more.
    bool installersEnded(int runs, int timeoutMs)
    {
        return waitUntil([&] { return installerRuns() >= runs; }, timeoutMs) &&
               ProcessEnds(installersOfRow()).wait(timeoutMs);
    }

    // Copies a folder, leaving out the debug information beside the executables.
    static void copyTree(const QString& from, const QString& to)
    {
        QDirIterator files(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString source = files.next();
            if (source.endsWith(u".debug"_s))
                continue;
            const QString target = to + source.mid(from.size());
            QDir().mkpath(QFileInfo(target).path());
            ASSERT_TRUE(QFile::copy(source, target)) << source.toStdString();
        }
    }

    // A gzip tar of `files` (relative name → contents; executable in bin/ and libexec/), with
    // random bytes besides, so that it is larger than the smallest package a feed may name.
    QString package(QMap<QString, QByteArray> files)
    {
        QByteArray filler(8192, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(filler.data()), filler.size() / 4);
        files.insert(u"share/zovevide/filler"_s, filler);
        const QString tree = m_folder.filePath(u"package tree"_s);
        QDir(tree).removeRecursively();
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString path = tree + u'/' + it.key();
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(it.value());
            file.close();
            if (it.key().startsWith(u"bin/"_s) || it.key().startsWith(u"libexec/"_s))
                file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        }
        const QString archive = m_folder.filePath(u"ZovevideMac-0.2.0.tar.gz"_s);
        QFile::remove(archive);
        QProcess tar;
        tar.setWorkingDirectory(tree);
        tar.start(u"tar"_s, {u"-czf"_s, archive, u"."_s});
        EXPECT_TRUE(tar.waitForFinished(30000));
        EXPECT_EQ(tar.exitCode(), 0) << tar.readAllStandardError().toStdString();
        return archive;
    }

    // A stand-in for the new application: notes its start, reports it to the installer and runs until it is ended,
    // as the application does.
    QByteArray stub() const
    {
        return "#!/bin/sh\necho started >> '" + QFile::encodeName(stubRecord()) +
               "'\nif [ -n \"$ZOVEVIDE_UPDATE_REPORT_FD\" ]; then\n"
               "  echo 'started 0.2.0' >&\"$ZOVEVIDE_UPDATE_REPORT_FD\"\n"
               "  eval \"exec $ZOVEVIDE_UPDATE_REPORT_FD>&-\"\nfi\n"
               "while :; do sleep 1; done\n";
    }

    // A package the installer refuses (it holds no program), kept apart from the one package() makes next.
    QString brokenPackage()
    {
        const QString made = package({{u"share/zovevide/self-updating"_s, {}}, {u"README"_s, "no program"}});
        const QString kept = m_folder.filePath(u"broken/"_s) + QFileInfo(made).fileName();
        EXPECT_TRUE(QDir().mkpath(QFileInfo(kept).path()));
        EXPECT_TRUE(QFile::rename(made, kept));
        return kept;
    }

    // What a package holds besides its program for the installer to take it.
    QMap<QString, QByteArray> completeTree(const QByteArray& program) const
    {
        return {{u"bin/ZovevideMac"_s, program},
                {u"libexec/zovevide/Shiftwell"_s, "#!/bin/sh\n"},
                {u"libexec/zovevide/Vaultkin"_s, "#!/bin/sh\n"},
                {u"libexec/zovevide/Razoduzu"_s, "#!/bin/sh\n"},
                {u"libexec/zovevide/zovevide-webpage"_s, "#!/bin/sh\n"},
                {u"share/zovevide/self-updating"_s, {}}};
    }

    // `fileSizeLimitBlocks`: the most a process may write to one file, in the shell's 512-byte blocks, for the
    // application and what it starts; writing beyond fails (SIGXFSZ ignored) as a full disk does.
    std::unique_ptr<SpawnedProcess> startApplication(std::optional<int> fileSizeLimitBlocks = std::nullopt)
    {
        const QProcessEnvironment environment = applicationEnvironment();
        if (fileSizeLimitBlocks)
            return std::make_unique<SpawnedProcess>(
                u"/bin/sh"_s, environment, m_folder.filePath(u"app.log"_s),
                QStringList{u"-c"_s, u"trap '' XFSZ; ulimit -f %1; exec \"$0\""_s.arg(*fileSizeLimitBlocks),
                            root() + u"/bin/ZovevideMac"_s});
        return std::make_unique<SpawnedProcess>(root() + u"/bin/ZovevideMac"_s, environment,
                                                m_folder.filePath(u"app.log"_s));
    }

    QProcessEnvironment applicationEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"QT_FORCE_STDERR_LOGGING"_s, u"1"_s);
        environment.insert(u"QT_LOGGING_RULES"_s, u"zovevide.api=true"_s);
        // The application finds its helpers beside it, as an installed one does.
        environment.remove(u"ZOVEVIDE_HELPERS_DIR"_s);
        environment.insert(QLatin1String(rowVariable), m_folder.path());
        // The installer watches a new version for a while after its report; these rows judge installs, not late
        // crashes, and need not wait that long.
        environment.insert(u"ZOVEVIDE_SHIFTWELL_TRIAL_MS"_s, u"500"_s);
        return environment;
    }

    // What the install root holds: a package of it installs the running build.
    QMap<QString, QByteArray> installedTree() const
    {
        QMap<QString, QByteArray> tree;
        QDirIterator files(root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            tree.insert(file.mid(root().size() + 1), contents(file));
        }
        return tree;
    }

    int requestsTo(const QString& path) { return int(server().requestsTo(path).size()); }

    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The processes running the executable at `path`, or the script there (the application started again by the
    // helper is no child of ours).
    static QList<pid_t> processesRunning(const QString& path)
    {
        QList<pid_t> found;
        for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = pid_t(entry.toInt(&number));
            if (!number || !alive(pid))
                continue;
            if (programOf(pid) == path) {
                found.append(pid);
                continue;
            }
            const QList<QByteArray> arguments = laidOut(pid, "cmdline").split('\0');
            if (arguments.size() > 1 && arguments[1] == QFile::encodeName(path))
                found.append(pid);
        }
        return found;
    }

    static QByteArray installLog()
    {
        return contents(QDir(qEnvironmentVariable("XDG_STATE_HOME")).filePath(u"Zovevide/Shiftwell.log"_s));
    }

    // The installer's runs, as its log tells them.
    static int installerRuns() { return int(installLog().count("] installing ")); }

    // What lies in the install root's folder: the root alone, once no install is under way.
    QStringList beside() const
    {
        return QDir(QFileInfo(root()).path()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Ends every copy of the application running from the install root, as the user would.
    static void endAll(const QString& executable)
    {
        const ProcessEnds running(processesRunning(executable));
        running.signal(SIGTERM);
        EXPECT_TRUE(running.wait(10000)) << "the application did not end";
    }

    // Puts a recorder before each keyring helper of the install root: it notes the helper's name in the file it
    // returns, then runs the helper.
    QString recordKeyringHelperRuns() const
    {
        const QString record = m_folder.filePath(u"keyring helper runs"_s);
        for (const char* name : {"Vaultkin", "Razoduzu"}) {
            const QString helper = root() + u"/libexec/zovevide/"_s + QLatin1String(name);
            EXPECT_TRUE(QFile::rename(helper, helper + u".real"_s));
            // The helper finds its signature beside the file it runs from.
            EXPECT_TRUE(QFile::rename(helper + u".sig"_s, helper + u".real.sig"_s));
            QFile recorder(helper);
            EXPECT_TRUE(recorder.open(QIODevice::WriteOnly));
            recorder.write("#!/bin/sh\necho " + QByteArray(name) + " >> '" + QFile::encodeName(record) +
                           "'\nexec \"$0.real\" \"$@\"\n");
            recorder.close();
            EXPECT_TRUE(recorder.setPermissions(recorder.permissions() | QFile::ExeOwner));
        }
        return record;
    }

    // The installers' lock of the install root, as an installer at work on it holds it.
    QString rootLock() const
    {
        return LockHoldingProcess::installLockOf(qEnvironmentVariable("XDG_STATE_HOME") + u"/Zovevide"_s, root());
    }

    // The one running copy's lock, made beforehand if missing so that its openings can be watched.
    static QString instanceLock()
    {
        const QString path = qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/' +
                             QLatin1String(BuildSettings::bundleIdentifier) + u".lock"_s;
        QFile file(path);
        file.open(QIODevice::Append);
        return path;
    }

    QTemporaryDir m_folder;
    std::unique_ptr<FileClosings> m_lockClosings;
};

TEST_F(UpdateEndToEnd, ThePublishedPackageReplacesTheInstallAndItsApplicationStarts)
{
    const QString archive = package(completeTree(stub()));
    ASSERT_TRUE(server().publishUpdatePackage(archive, u"0.2.0"_s)) << server().errorString().toStdString();
    const QString executable = root() + u"/bin/ZovevideMac"_s;
    auto app = startApplication();

    // The stand-in answers in this thread, so the waits keep the event loop turning.
    ASSERT_TRUE(waitUntil([&] { return !app->isRunning(); }, 60000))
        << "the application did not quit after the download; "
        << contents(m_folder.filePath(u"app.log"_s)).toStdString();
    EXPECT_EQ(app->exitCode(), 0) << app->exitDescription().toStdString();
    ASSERT_TRUE(installersEnded(1, 90000)) << "the installer did not end; " << installLog().toStdString();

    // The new application ran on trial, then from the install root, where it runs on; the old tree has gone.
    EXPECT_EQ(processesRunning(executable).size(), 1) << "the installed application does not run";
    EXPECT_TRUE(waitUntil([&] { return contents(stubRecord()) == "started\nstarted\n"; }, 10000))
        << contents(stubRecord()).toStdString();
    EXPECT_EQ(beside(), QStringList{u"install"_s});
    EXPECT_EQ(contents(executable), stub());
    EXPECT_EQ(contents(root() + u"/libexec/zovevide/Shiftwell"_s), "#!/bin/sh\n") << "the old tree is gone";
    EXPECT_EQ(contents(versionFolder() + u"/ZovevideMac-0.2.0.tar.gz"_s), contents(archive)) << "the package stays";
    EXPECT_EQ(requestsTo(server().updatePackagePath()), 1);
    EXPECT_EQ(installerRuns(), 1);
    EXPECT_TRUE(contents(versionFolder() + u"/ZovevideMac-0.2.0.tar.gz.installed"_s).startsWith("0.2.0\nsha256 "));
}

// A session bus address that outlived its bus (a terminal multiplexer's, a remote session's) names a socket nobody
// listens on. The application runs without a bus, and its update is installed: that bus never answered, so its
// silence is no logout.
TEST_F(UpdateEndToEnd, AStaleSessionBusAddressDoesNotStopTheUpdate)
{
    const QString archive = package(completeTree(stub()));
    ASSERT_TRUE(server().publishUpdatePackage(archive, u"0.2.0"_s)) << server().errorString().toStdString();
    const QString executable = root() + u"/bin/ZovevideMac"_s;
    QProcessEnvironment environment = applicationEnvironment();
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + m_folder.filePath(u"bus that went"_s));
    SpawnedProcess app(executable, environment, m_folder.filePath(u"app.log"_s));

    ASSERT_TRUE(waitUntil([&] { return !app.isRunning(); }, 60000))
        << "the application did not quit after the download; "
        << contents(m_folder.filePath(u"app.log"_s)).toStdString();
    ASSERT_TRUE(installersEnded(1, 90000)) << "the installer did not end; " << installLog().toStdString();

    EXPECT_TRUE(contents(versionFolder() + u"/ZovevideMac-0.2.0.tar.gz.installed"_s).startsWith("0.2.0\nsha256 "))
        << installLog().toStdString();
    EXPECT_EQ(processesRunning(executable).size(), 1) << "no application runs";
    EXPECT_TRUE(contents(executable) == stub()) << "the release is not at the install root";
    EXPECT_EQ(beside(), QStringList{u"install"_s});
}

TEST_F(UpdateEndToEnd, ARefusedPackageLeavesTheOldInstallWhoseApplicationStaysUp)
{
    const QString archive = package({{u"share/zovevide/self-updating"_s, {}}, {u"README"_s, "no program"}});
    ASSERT_TRUE(server().publishUpdatePackage(archive, u"0.2.0"_s)) << server().errorString().toStdString();
    const QString executable = root() + u"/bin/ZovevideMac"_s;
    const QByteArray original = contents(executable);
    auto app = startApplication();

    ASSERT_TRUE(waitUntil([&] { return !app->isRunning(); }, 60000)) << "the application did not quit";
    EXPECT_EQ(app->exitCode(), 0) << app->exitDescription().toStdString();
    ASSERT_TRUE(installersEnded(1, 90000)) << "the installer did not end; " << installLog().toStdString();
    const QString failed = versionFolder() + u"/ZovevideMac-0.2.0.tar.gz.failed"_s;
    EXPECT_TRUE(QFile::exists(failed));

    // The helper started the old application again, which checks at once: it refuses the package it already holds
    // (no second download, no second helper run) and stays up.
    ASSERT_TRUE(waitUntil([&] { return checksEnded() == 2; }, 60000))
        << "the old application was not started again, or did not check";
    EXPECT_EQ(processesRunning(executable).size(), 1) << "the old application runs";
    EXPECT_TRUE(installersOfRow().isEmpty());
    EXPECT_EQ(installerRuns(), 1);
    EXPECT_EQ(requestsTo(server().updatePackagePath()), 1);
    EXPECT_EQ(requestsTo(StandinServer::kVersionPolicyPath), 2);
    EXPECT_EQ(contents(executable), original) << "the old tree stays";
    EXPECT_TRUE(QFile::exists(root() + u"/libexec/zovevide/Shiftwell"_s));
    EXPECT_FALSE(QFile::exists(stubRecord()));
}

// A package that holds an older build than its feed names (here the running build, 0.1.9, published as 0.2.0) is
// installed once; the application it starts sees the same offer, does not hand the package over again and stays up.
TEST_F(UpdateEndToEnd, AMislabelledPackageIsInstalledOnceAndTheApplicationStaysUp)
{
    const QString archive = package(installedTree());
    ASSERT_TRUE(server().publishUpdatePackage(archive, u"0.2.0"_s)) << server().errorString().toStdString();
    const QString executable = root() + u"/bin/ZovevideMac"_s;
    auto app = startApplication();

    ASSERT_TRUE(waitUntil([&] { return !app->isRunning(); }, 60000)) << "the application did not quit";
    ASSERT_TRUE(installersEnded(1, 90000)) << "the installer did not end; " << installLog().toStdString();
    const QString installed = versionFolder() + u"/ZovevideMac-0.2.0.tar.gz.installed"_s;
    EXPECT_TRUE(contents(installed).startsWith("0.1.9\nsha256 ")) << "the version the installed application reported";

    ASSERT_TRUE(waitUntil([&] { return checksEnded() == 2; }, 60000)) << "the installed application did not check";
    EXPECT_EQ(processesRunning(executable).size(), 1) << "the installed application stays up";
    EXPECT_TRUE(installersOfRow().isEmpty());
    EXPECT_EQ(installerRuns(), 1);
    EXPECT_EQ(requestsTo(server().updatePackagePath()), 1);
    EXPECT_EQ(requestsTo(StandinServer::kVersionPolicyPath), 2);
    EXPECT_EQ(beside(), QStringList{u"install"_s});
}

// An install that its package manager keeps is told of the new version and downloads nothing.
TEST_F(UpdateEndToEnd, AnInstallThatCannotUpdateItselfDownloadsNothing)
{
    ASSERT_TRUE(QFile::remove(root() + u"/share/zovevide/self-updating"_s));
    const QString archive = package(completeTree(stub()));
    ASSERT_TRUE(server().publishUpdatePackage(archive, u"0.2.0"_s)) << server().errorString().toStdString();
    auto app = startApplication();

    ASSERT_TRUE(waitUntil([&] { return requestsTo(StandinServer::kVersionPolicyPath) == 1; }, 60000));
    waitUntil([] { return false; }, 3000);
    EXPECT_TRUE(app->isRunning());
    EXPECT_EQ(requestsTo(StandinServer::kUpdateFeedPath), 0);
    EXPECT_EQ(requestsTo(server().updatePackagePath()), 0);
    EXPECT_FALSE(QFileInfo::exists(versionFolder()));
    EXPECT_EQ(installerRuns(), 0);
}

// A disk that fills while the package unpacks (here: a file larger than the installer may write) leaves the old
// install, whose application starts again and, the failure being the machine's, waits before it tries again.
TEST_F(UpdateEndToEnd, AFullDiskLeavesTheOldInstallRunning)
{
    QMap<QString, QByteArray> tree = completeTree(stub());
    tree.insert(u"share/zovevide/large"_s, QByteArray(8 * 1024 * 1024, '\0'));
    const QString archive = package(tree);
    ASSERT_TRUE(server().publishUpdatePackage(archive, u"0.2.0"_s)) << server().errorString().toStdString();
    const QString executable = root() + u"/bin/ZovevideMac"_s;
    const QByteArray original = contents(executable);
    auto app = startApplication(4096);

    ASSERT_TRUE(waitUntil([&] { return !app->isRunning(); }, 60000))
        << "the application did not quit; " << contents(m_folder.filePath(u"app.log"_s)).toStdString();
    ASSERT_TRUE(installersEnded(1, 90000)) << "the installer did not end; " << installLog().toStdString();
    const QString failed = versionFolder() + u"/ZovevideMac-0.2.0.tar.gz.failed"_s;
    EXPECT_TRUE(contents(failed).contains("\nretry 1 ")) << contents(failed).toStdString();

    ASSERT_TRUE(waitUntil([&] { return checksEnded() == 2; }, 60000))
        << "the old application was not started again, or did not check";
    EXPECT_EQ(processesRunning(executable).size(), 1) << "the old application runs";
    EXPECT_TRUE(installersOfRow().isEmpty());
    EXPECT_EQ(contents(executable), original);
    EXPECT_FALSE(QFile::exists(stubRecord()));
    EXPECT_EQ(installerRuns(), 1);
    EXPECT_EQ(requestsTo(server().updatePackagePath()), 1);
    EXPECT_EQ(beside(), QStringList{u"install"_s});
}

// A second copy of the application running while the package is tried (here one of another install, started as
// the first quits) makes the new application hand over to it: that says nothing of the release, so nothing is
// recorded, the old install stays, and a later start, once that copy has ended, installs the package.
TEST_F(UpdateEndToEnd, ASecondCopyRunningDuringTheInstallPutsTheInstallOffToALaterStart)
{
    // The new application waits at its start until the second copy is up: the install's timing can't race it.
    const QString gate = m_folder.filePath(u"second copy up"_s);
    QMap<QString, QByteArray> tree = installedTree();
    tree.insert(u"bin/ZovevideMac.real"_s, tree.take(u"bin/ZovevideMac"_s));
    const QByteArray gated =
        "#!/bin/sh\nwhile [ ! -e '" + QFile::encodeName(gate) + "' ]; do sleep 0.05; done\nexec \"$0.real\" \"$@\"\n";
    tree.insert(u"bin/ZovevideMac"_s, gated);
    const QString archive = package(tree);
    const QByteArray filler = contents(m_folder.filePath(u"package tree/share/zovevide/filler"_s));
    ASSERT_TRUE(server().publishUpdatePackage(archive, u"0.2.0"_s)) << server().errorString().toStdString();
    const QString executable = root() + u"/bin/ZovevideMac"_s;
    const QByteArray original = contents(executable);
    auto app = startApplication();

    ASSERT_TRUE(waitUntil([&] { return !app->isRunning(); }, 60000))
        << "the application did not quit; " << contents(m_folder.filePath(u"app.log"_s)).toStdString();
    // It has gone, so its instance socket has too; one left would be a dead copy's and say nothing of the next.
    const QDir runtime(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    const auto sockets = [&] { return runtime.entryList({u"*.socket"_s}, QDir::System); };
    for (const QString& dead : sockets())
        QFile::remove(runtime.filePath(dead));
    const QString otherExecutable = buildRoot + u"/bin/ZovevideMac"_s;
    SpawnedProcess other(otherExecutable, applicationEnvironment(), m_folder.filePath(u"other.log"_s));
    ASSERT_TRUE(waitUntil([&] { return !sockets().isEmpty() || !other.isRunning(); }, 60000));
    ASSERT_TRUE(other.isRunning()) << contents(m_folder.filePath(u"other.log"_s)).toStdString();
    QFile opened(gate);
    ASSERT_TRUE(opened.open(QIODevice::WriteOnly));

    ASSERT_TRUE(installersEnded(1, 90000)) << "the installer did not end; " << installLog().toStdString();
    const QString failed = versionFolder() + u"/ZovevideMac-0.2.0.tar.gz.failed"_s;
    EXPECT_FALSE(QFile::exists(failed)) << "an interruption is no verdict: " << contents(failed).toStdString();
    EXPECT_TRUE(installLog().contains("another copy")) << installLog().toStdString();
    EXPECT_EQ(contents(executable), original) << "the old tree stays";
    // The old application the installer started again hands over to the second copy too, and ends.
    EXPECT_TRUE(ProcessEnds(processesRunning(executable)).wait(30000)) << "the old application stayed up";
    EXPECT_TRUE(other.isRunning());

    // The user ends the second copy and starts the application again: nothing holds the package back.
    other.terminate(10s);
    auto again = startApplication();
    ASSERT_TRUE(waitUntil([&] { return !again->isRunning(); }, 60000))
        << "the application did not hand the package over again; "
        << contents(m_folder.filePath(u"app.log"_s)).toStdString();
    ASSERT_TRUE(installersEnded(2, 90000)) << "the later installer did not end; " << installLog().toStdString();
    const QString installed = versionFolder() + u"/ZovevideMac-0.2.0.tar.gz.installed"_s;
    ASSERT_TRUE(QFile::exists(installed)) << "the later start installed nothing; " << installLog().toStdString();
    EXPECT_EQ(contents(executable), gated);
    EXPECT_EQ(contents(root() + u"/share/zovevide/filler"_s), filler) << "the package's tree is at the root";
    EXPECT_EQ(installerRuns(), 2);
    EXPECT_EQ(requestsTo(server().updatePackagePath()), 1) << "the package was kept";
    EXPECT_TRUE(waitUntil([&] { return processesRunning(executable + u".real"_s).size() == 1; }, 30000))
        << "the installed application does not run";
    EXPECT_EQ(beside(), QStringList{u"install"_s});
}

// A package refused for good, then corrected and published again under the same name and version, is downloaded
// again and installed: the records name the bytes they are about, and the old one's are not the feed's.
TEST_F(UpdateEndToEnd, ACorrectedPackageUnderTheSameNameIsInstalled)
{
    ASSERT_TRUE(server().publishUpdatePackage(brokenPackage(), u"0.2.0"_s)) << server().errorString().toStdString();
    const QString executable = root() + u"/bin/ZovevideMac"_s;
    auto app = startApplication();
    ASSERT_TRUE(waitUntil([&] { return !app->isRunning(); }, 60000)) << "the application did not quit";
    ASSERT_TRUE(installersEnded(1, 90000)) << "the installer did not end; " << installLog().toStdString();
    const QString failed = versionFolder() + u"/ZovevideMac-0.2.0.tar.gz.failed"_s;
    ASSERT_TRUE(QFile::exists(failed));
    EXPECT_FALSE(contents(failed).contains("\nretry ")) << "a refusal of the package is final";
    ASSERT_TRUE(waitUntil([&] { return checksEnded() == 2; }, 60000))
        << "the old application was not started again, or did not check";
    endAll(executable);

    const QString archive = package(completeTree(stub()));
    const QByteArray digest = QCryptographicHash::hash(contents(archive), QCryptographicHash::Sha256).toHex();
    ASSERT_TRUE(server().publishUpdatePackage(archive, u"0.2.0"_s)) << server().errorString().toStdString();
    auto again = startApplication();
    ASSERT_TRUE(waitUntil([&] { return !again->isRunning(); }, 60000))
        << "the application did not hand the corrected package over; "
        << contents(m_folder.filePath(u"app.log"_s)).toStdString();
    ASSERT_TRUE(installersEnded(2, 90000)) << "the installer did not end; " << installLog().toStdString();
    const QString installed = versionFolder() + u"/ZovevideMac-0.2.0.tar.gz.installed"_s;
    EXPECT_TRUE(contents(installed).contains(QByteArray("\nsha256 " + digest + "\n")))
        << "the corrected package was not installed: " << contents(installed).toStdString();
    EXPECT_EQ(processesRunning(executable).size(), 1) << "the installed application does not run";
    EXPECT_EQ(contents(executable), stub());
    EXPECT_EQ(requestsTo(server().updatePackagePath()), 2);
    EXPECT_EQ(installerRuns(), 2);
}

// The old application the installer starts again after a failed package holds the refusal of those bytes for its
// run. A corrected package published under the same name after the failure is other bytes: that same run downloads,
// verifies and hands it over, and it is installed without the user starting anything.
TEST_F(UpdateEndToEnd, ACorrectedPackagePublishedAfterAFailedOneIsInstalledInTheSameRun)
{
    ASSERT_TRUE(server().publishUpdatePackage(brokenPackage(), u"0.2.0"_s)) << server().errorString().toStdString();
    const QString executable = root() + u"/bin/ZovevideMac"_s;
    auto app = startApplication();
    // The next check (the restarted application's, at its start) gets its answer only once the corrected package
    // is out: the policy it reads then is the same for both packages, the feed is the corrected one's.
    ASSERT_TRUE(waitUntil([&] { return requestsTo(StandinServer::kVersionPolicyPath) == 1; }, 60000));
    const StandinReply policy = StandinReply::json(
        200, QJsonObject{{u"currentVersion"_s, u"0.2.0"_s},
                         {u"feedUrl"_s, QString(server().baseUrl().toString() + StandinServer::kUpdateFeedPath)}});
    server().script("GET", StandinServer::kVersionPolicyPath, policy.withHeldBody());
    ASSERT_TRUE(waitUntil([&] { return !app->isRunning(); }, 60000)) << "the application did not quit";
    ASSERT_TRUE(installersEnded(1, 90000)) << "the installer did not end; " << installLog().toStdString();
    const QString failed = versionFolder() + u"/ZovevideMac-0.2.0.tar.gz.failed"_s;
    ASSERT_TRUE(QFile::exists(failed));
    const QList<pid_t> restarted = processesRunning(executable);
    ASSERT_EQ(restarted.size(), 1) << "the old application was not started again";

    const QString archive = package(completeTree(stub()));
    const QByteArray digest = QCryptographicHash::hash(contents(archive), QCryptographicHash::Sha256).toHex();
    ASSERT_TRUE(server().publishUpdatePackage(archive, u"0.2.0"_s)) << server().errorString().toStdString();
    ASSERT_TRUE(waitUntil([&] { return requestsTo(StandinServer::kVersionPolicyPath) == 2; }, 60000))
        << "the restarted application did not check";
    server().releaseHeldBody(policy.body.size());

    ASSERT_TRUE(ProcessEnds(restarted).wait(60000))
        << "the restarted application did not hand the corrected package over; "
        << contents(m_folder.filePath(u"app.log"_s)).toStdString();
    ASSERT_TRUE(installersEnded(2, 90000)) << "the second installer did not end; " << installLog().toStdString();
    const QString installed = versionFolder() + u"/ZovevideMac-0.2.0.tar.gz.installed"_s;
    EXPECT_TRUE(contents(installed).contains(QByteArray("\nsha256 " + digest + "\n")))
        << "the corrected package was not installed: " << contents(installed).toStdString();
    EXPECT_EQ(processesRunning(executable).size(), 1) << "the installed application does not run";
    EXPECT_EQ(contents(executable), stub());
    EXPECT_EQ(requestsTo(server().updatePackagePath()), 2);
    EXPECT_EQ(requestsTo(StandinServer::kVersionPolicyPath), 2) << "nothing was started anew";
    EXPECT_EQ(installerRuns(), 2);
}

// The user starts the application again while the installer unpacks (it vanished for the update; here the installer
// is held in its unpacking). That copy says so and ends by itself before it checks, so no installer starts it again
// and again; the installer goes on and installs the release, whose application then runs.
TEST_F(UpdateEndToEnd, StartingTheApplicationDuringTheInstallNeitherLoopsNorStopsIt)
{
    // The real application, which checks at its start and keeps one running copy, with enough entries beside it
    // that its unpacking lasts long enough to be caught.
    QMap<QString, QByteArray> tree = installedTree();
    for (int i = 0; i < bulkEntries; ++i)
        tree.insert(u"share/zovevide/bulk/%1/%2"_s.arg(i / 100).arg(i), QByteArray::number(i));
    const QString archive = package(tree);
    const QByteArray digest = QCryptographicHash::hash(contents(archive), QCryptographicHash::Sha256).toHex();
    const QByteArray filler = contents(m_folder.filePath(u"package tree/share/zovevide/filler"_s));
    ASSERT_TRUE(server().publishUpdatePackage(archive, u"0.2.0"_s)) << server().errorString().toStdString();
    const QString executable = root() + u"/bin/ZovevideMac"_s;
    auto app = startApplication();

    ASSERT_TRUE(waitUntil([&] { return !app->isRunning(); }, 60000))
        << "the application did not quit; " << contents(m_folder.filePath(u"app.log"_s)).toStdString();
    ASSERT_TRUE(waitUntil([&] { return installLog().contains("] unpacking into "); }, 60000))
        << installLog().toStdString();
    const QList<pid_t> installer = installersOfRow();
    ASSERT_EQ(installer.size(), 1);
    ASSERT_EQ(::kill(installer.first(), SIGSTOP), 0);
    ASSERT_FALSE(installLog().contains("] the new tree is complete")) << "it unpacked before it was held";

    SpawnedProcess user(executable, applicationEnvironment(), m_folder.filePath(u"user.log"_s));
    // It finds the installer at work: it says so and ends, without a check.
    ASSERT_TRUE(waitUntil([&] { return !user.isRunning(); }, 30000))
        << "the user's copy kept running; " << contents(m_folder.filePath(u"user.log"_s)).toStdString();
    EXPECT_EQ(user.exitCode(), 0) << user.exitDescription().toStdString();
    EXPECT_TRUE(contents(m_folder.filePath(u"user.log"_s)).contains("正在安装更新，完成后声笺会自动启动。"))
        << contents(m_folder.filePath(u"user.log"_s)).toStdString();
    EXPECT_EQ(requestsTo(StandinServer::kVersionPolicyPath), 1) << "the user's copy checked";
    EXPECT_EQ(checksEnded(), 1);
    EXPECT_EQ(installerRuns(), 1);

    ::kill(installer.first(), SIGCONT);
    ASSERT_TRUE(installersEnded(1, 120000)) << "the installer did not end; " << installLog().toStdString();
    EXPECT_EQ(installerRuns(), 1) << installLog().toStdString();
    const QString installed = versionFolder() + u"/ZovevideMac-0.2.0.tar.gz.installed"_s;
    EXPECT_TRUE(contents(installed).contains(QByteArray("\nsha256 " + digest + "\n")))
        << "the release was not installed: " << contents(installed).toStdString() << "; "
        << contents(versionFolder() + u"/ZovevideMac-0.2.0.tar.gz.failed"_s).toStdString();
    EXPECT_EQ(contents(root() + u"/share/zovevide/filler"_s), filler) << "the package's tree is at the root";
    EXPECT_EQ(beside(), QStringList{u"install"_s});
    EXPECT_TRUE(waitUntil([&] { return processesRunning(executable).size() == 1; }, 30000))
        << "no application runs at the end";
}

// A start while an installer of its install root holds the root's lock says so (a desktop notification, a line on
// standard error) and ends within a second, before anything of the application starts: no keyring helper, no request
// to the service, and the one running copy's lock never opened, so that the installer's trial start finds it free.
// The rows: no copy runs, and the trial start of the new version runs (another folder's program holds that lock),
// which is no copy to show: it is stopped at the trial's end.
TEST_F(UpdateEndToEnd, AStartWhileAnInstallerWorksSaysSoAndEnds)
{
    const QString helperRuns = recordKeyringHelperRuns();
    const FakeNotificationService notifications(QDBusConnection::sessionBus());
    ASSERT_TRUE(notifications.registered());
    const LockHoldingProcess installer({.lockPath = rootLock(), .target = root()});
    ASSERT_TRUE(installer.holding()) << installer.output().toStdString();
    const QString message = u"正在安装更新，完成后声笺会自动启动。"_s;

    for (const bool trialRuns : {false, true}) {
        SCOPED_TRACE(trialRuns ? "the trial start runs" : "no copy runs");
        std::optional<LockHoldingProcess> trial;
        if (trialRuns) {
            trial.emplace(
                LockHoldingProcess::Options{.lockPath = instanceLock(), .target = root(), .program = u"ZovevideMac"_s});
            ASSERT_TRUE(trial->holding()) << trial->output().toStdString();
        }
        const qsizetype shownBefore = notifications.shown().size();
        FileClosings instanceLockClosings(instanceLock());
        ASSERT_TRUE(instanceLockClosings.watching());

        QElapsedTimer took;
        took.start();
        auto app = startApplication();
        ASSERT_TRUE(waitUntil([&] { return !app->isRunning(); }, 30000))
            << "it kept running; " << contents(m_folder.filePath(u"app.log"_s)).toStdString();
        EXPECT_LT(took.elapsed(), 1000);
        EXPECT_EQ(app->exitCode(), 0) << app->exitDescription().toStdString();

        EXPECT_TRUE(contents(m_folder.filePath(u"app.log"_s)).contains(message.toUtf8()))
            << contents(m_folder.filePath(u"app.log"_s)).toStdString();
        ASSERT_TRUE(waitUntil([&] { return notifications.shown().size() > shownBefore; }, 10000)) << "no notification";
        EXPECT_EQ(notifications.shown().size(), shownBefore + 1);
        EXPECT_EQ(notifications.shown().last().body, message);
        EXPECT_EQ(notifications.shown().last().hints.value(u"desktop-entry"_s).toString(),
                  QLatin1String(BuildSettings::bundleIdentifier));
        EXPECT_TRUE(server().requests().isEmpty()) << "a request to the service";
        EXPECT_EQ(contents(helperRuns), QByteArray()) << "a keyring helper ran";
        EXPECT_EQ(instanceLockClosings.count(), 0) << "the one running copy's lock was opened";
    }
}

// The installers' lock taken by what is not an installer at work on the root keeps nothing from starting: the
// application comes up as usual, reads the keyring and asks the service, and says nothing of an install.
TEST_F(UpdateEndToEnd, AStartWhileSomethingElseHoldsTheInstallersLockStartsAsUsual)
{
    const QString helperRuns = recordKeyringHelperRuns();
    const FakeNotificationService notifications(QDBusConnection::sessionBus());
    ASSERT_TRUE(notifications.registered());
    using Options = LockHoldingProcess::Options;
    struct Row
    {
        const char* name;
        Options holder;
    };
    const Row rows[] = {
        {"another program", Options{.lockPath = rootLock(), .target = root(), .program = u"lock-holder"_s}},
        {"a descriptor an installer left to a process it started",
         Options{.lockPath = rootLock(), .target = root(), .leaveToChild = true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().clearRecords();
        QFile::remove(helperRuns);
        const LockHoldingProcess holder(row.holder);
        ASSERT_TRUE(holder.holding()) << holder.output().toStdString();

        auto app = startApplication();
        EXPECT_TRUE(
            waitUntil([&] { return requestsTo(StandinServer::kVersionPolicyPath) == 1 || !app->isRunning(); }, 60000));
        EXPECT_TRUE(app->isRunning()) << app->exitDescription().toStdString() << "; "
                                      << contents(m_folder.filePath(u"app.log"_s)).toStdString();
        EXPECT_TRUE(waitUntil([&] { return contents(helperRuns).contains("Vaultkin"); }, 10000))
            << "no keyring helper ran";
        EXPECT_TRUE(notifications.shown().isEmpty());
        EXPECT_FALSE(contents(m_folder.filePath(u"app.log"_s)).contains("正在安装更新"));
        app->terminate(10s);
    }
}

// The installers' lock held by another program while a release is published: the installer could not take it, so
// nothing is handed over and no start vanishes, only to come back unchanged. The package stays staged; once the
// holder lets go, the next start hands it over and it is installed.
TEST_F(UpdateEndToEnd, AnInstallersLockHeldByAnotherProgramPutsTheInstallOffUntilItIsLetGo)
{
    const QString archive = package(completeTree(stub()));
    ASSERT_TRUE(server().publishUpdatePackage(archive, u"0.2.0"_s)) << server().errorString().toStdString();
    const QString executable = root() + u"/bin/ZovevideMac"_s;
    const QByteArray original = contents(executable);
    std::optional<LockHoldingProcess> holder;
    holder.emplace(LockHoldingProcess::Options{.lockPath = rootLock(), .target = root(), .program = u"lock-holder"_s});
    ASSERT_TRUE(holder->holding()) << holder->output().toStdString();

    for (const int start : {1, 2}) {
        SCOPED_TRACE(start);
        auto app = startApplication();
        // Its check has staged the package when it lets the update lock go; one that hands over keeps it until it
        // has quit.
        ASSERT_TRUE(waitUntil([&] { return checksEnded() == start || !app->isRunning(); }, 60000));
        EXPECT_EQ(installerRuns(), 0) << "it handed the package over; " << installLog().toStdString();
        EXPECT_TRUE(app->isRunning()) << app->exitDescription().toStdString() << "; "
                                      << contents(m_folder.filePath(u"app.log"_s)).toStdString();
        app->terminate(10s);
    }
    EXPECT_EQ(requestsTo(server().updatePackagePath()), 1) << "the staged package was not kept";
    EXPECT_EQ(contents(executable), original);

    holder.reset();
    auto again = startApplication();
    ASSERT_TRUE(waitUntil([&] { return !again->isRunning(); }, 60000))
        << "the application did not hand the package over; " << contents(m_folder.filePath(u"app.log"_s)).toStdString();
    ASSERT_TRUE(installersEnded(1, 90000)) << "the installer did not end; " << installLog().toStdString();
    EXPECT_TRUE(contents(versionFolder() + u"/ZovevideMac-0.2.0.tar.gz.installed"_s).startsWith("0.2.0\nsha256 "))
        << installLog().toStdString();
    EXPECT_EQ(contents(executable), stub());
    EXPECT_TRUE(waitUntil([&] { return processesRunning(executable).size() == 1; }, 30000))
        << "the installed application does not run";
    EXPECT_EQ(requestsTo(server().updatePackagePath()), 1);
    EXPECT_EQ(installerRuns(), 1);
}

// A copy that runs already (one from before the install, left running by the installer) is shown as at any later
// start, an installer at work or not, and the start ends without a word of the install.
TEST_F(UpdateEndToEnd, AStartWhileAnInstallerWorksShowsACopyThatRunsAlready)
{
    const FakeNotificationService notifications(QDBusConnection::sessionBus());
    ASSERT_TRUE(notifications.registered());
    auto running = startApplication();
    // Up: its store asks the service.
    ASSERT_TRUE(
        waitUntil([&] { return requestsTo(StandinServer::kVersionPolicyPath) == 1 || !running->isRunning(); }, 60000));
    ASSERT_TRUE(running->isRunning()) << contents(m_folder.filePath(u"app.log"_s)).toStdString();
    const LockHoldingProcess installer({.lockPath = rootLock(), .target = root()});
    ASSERT_TRUE(installer.holding()) << installer.output().toStdString();

    SpawnedProcess second(root() + u"/bin/ZovevideMac"_s, applicationEnvironment(), m_folder.filePath(u"second.log"_s));
    ASSERT_TRUE(waitUntil([&] { return !second.isRunning(); }, 60000)) << "the second start kept running";
    EXPECT_EQ(second.exitCode(), 0) << "the running copy did not take the request; "
                                    << contents(m_folder.filePath(u"second.log"_s)).toStdString();
    EXPECT_TRUE(running->isRunning());
    EXPECT_TRUE(notifications.shown().isEmpty());
    EXPECT_FALSE(contents(m_folder.filePath(u"second.log"_s)).contains("正在安装更新"));
    EXPECT_EQ(requestsTo(StandinServer::kVersionPolicyPath), 1);
    running->terminate(10s);
}

// The install root and the package (kept from an earlier check, when there was room for it) on a file system with
// nothing left: the installer can't even write its record. The old application it starts again holds the refusal
// for its run. The rows: no block left (the record can't be written), and no inode either (nothing can be made).
class UpdateOnAFullDisk : public UpdateEndToEnd, public ::testing::WithParamInterface<bool>
{
protected:
    // The application, started in a mount namespace of its own in which the install root's folder and the updates
    // folder are on one small tmpfs holding their copies, the package and the update lock, then filled. It waits
    // for the file "go" before it starts.
    std::unique_ptr<SpawnedProcess> startOnAFullDisk(const QString& package, bool inodesToo)
    {
        const QString script = uR"sh(folder=$1 updates=$2 package=$3 inodes=$4; shift 4
small="$folder/small"
mkdir -p "$small" &&
kib=$(du -sk "$folder/installs" "$package" | awk '{ s += $1 } END { print s + 1024 }') &&
files=$(find "$folder/installs" | wc -l) &&
mount -t tmpfs -o "size=${kib}k,nr_inodes=$((files + 64))" zv "$small" &&
mkdir -p "$small/installs" "$small/updates/0.2.0" && cp -a "$folder/installs/." "$small/installs/" &&
cp "$package" "$small/updates/0.2.0/" && : > "$small/updates/.lock" &&
mount --bind "$small/installs" "$folder/installs" && mount --bind "$small/updates" "$updates" || exit 99
dd if=/dev/zero of="$small/fill" bs=4k 2>/dev/null
if [ "$inodes" = 1 ]; then i=0; while touch "$small/f$i" 2>/dev/null; do i=$((i + 1)); done; fi
: > "$folder/namespace ready"
while [ ! -e "$folder/go" ]; do sleep 0.05; done
exec "$@")sh"_s;
        EXPECT_TRUE(QDir().mkpath(updatesFolder()));
        const QStringList line = MountNamespace::command();
        return std::make_unique<SpawnedProcess>(
            QStandardPaths::findExecutable(line.first()), applicationEnvironment(), m_folder.filePath(u"app.log"_s),
            line.mid(1) + QStringList{u"/bin/sh"_s, u"-c"_s, script, u"sh"_s, m_folder.path(), updatesFolder(), package,
                                      inodesToo ? u"1"_s : u"0"_s, root() + u"/bin/ZovevideMac"_s});
    }
};

TEST_P(UpdateOnAFullDisk, OneAttemptAndTheApplicationStaysUp)
{
    if (!MountNamespace::available())
        GTEST_SKIP() << "no mount namespace of our own here";
    const QString archive = package(completeTree(stub()));
    ASSERT_TRUE(server().publishUpdatePackage(archive, u"0.2.0"_s)) << server().errorString().toStdString();
    const QString executable = root() + u"/bin/ZovevideMac"_s;
    const QByteArray original = contents(executable);
    auto app = startOnAFullDisk(archive, GetParam());
    ASSERT_TRUE(
        waitUntil([&] { return QFile::exists(m_folder.filePath(u"namespace ready"_s)) || !app->isRunning(); }, 30000));
    ASSERT_TRUE(app->isRunning()) << app->exitDescription().toStdString();

    // The update lock is opened when a package is staged and closed when that attempt ends: refused, or at the
    // application's exit once handed over. The namespace's files are seen through a process in it.
    const auto inNamespace = [](pid_t pid, const QString& path) -> QString {
        return u"/proc/"_s + QString::number(pid) + u"/root"_s + path;
    };
    FileClosings lockClosings(inNamespace(app->pid(), updatesFolder() + u"/.lock"_s));
    ASSERT_TRUE(lockClosings.watching());
    QFile go(m_folder.filePath(u"go"_s));
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));

    ASSERT_TRUE(waitUntil([&] { return !app->isRunning(); }, 60000))
        << "the application did not hand the kept package over; "
        << contents(m_folder.filePath(u"app.log"_s)).toStdString();
    EXPECT_EQ(app->exitCode(), 0) << app->exitDescription().toStdString();
    // The old application, started again, has ended its first check: a second hand-over would have ended it.
    ASSERT_TRUE(waitUntil([&] { return lockClosings.count() >= 2; }, 60000))
        << "the old application was not started again, or did not check";
    ASSERT_TRUE(installersEnded(1, 90000)) << "the installer did not end";
    const auto log = [] {
        return QString::fromUtf8(
            contents(QDir(qEnvironmentVariable("XDG_STATE_HOME")).filePath(u"Zovevide/Shiftwell.log"_s)));
    };
    const QRegularExpression started(u"\\] started "_s + QRegularExpression::escape(executable) +
                                         u" as process (\\d+)$"_s,
                                     QRegularExpression::MultilineOption);
    ASSERT_TRUE(waitUntil([&] { return started.match(log()).hasMatch(); }, 10000)) << log().toStdString();
    const QList<pid_t> running{pid_t(started.match(log()).captured(1).toInt())};
    EXPECT_EQ(processesRunning(executable), running) << "the application the installer started does not run";
    EXPECT_EQ(installerRuns(), 1);
    EXPECT_EQ(requestsTo(StandinServer::kVersionPolicyPath), 2);
    EXPECT_EQ(requestsTo(server().updatePackagePath()), 0) << "the kept package was used";
    EXPECT_TRUE(log().contains(u"could not write "_s)) << "the record fitted: " << log().toStdString();

    const QString rootSeen = inNamespace(running.first(), root());
    EXPECT_EQ(contents(rootSeen + u"/bin/ZovevideMac"_s), original) << "the old tree stays";
    EXPECT_EQ(QDir(QFileInfo(rootSeen).path()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{u"install"_s}));
    EXPECT_EQ(QDir(inNamespace(running.first(), versionFolder())).entryList(QDir::Files | QDir::Hidden),
              (QStringList{u"ZovevideMac-0.2.0.tar.gz"_s}));

    // The user reaches it: a second start hands over to it and ends.
    SpawnedProcess second(executable, applicationEnvironment(), m_folder.filePath(u"second.log"_s));
    EXPECT_TRUE(second.waitForExit(30s)) << "the second start did not end";
    EXPECT_EQ(second.exitCode(), 0) << second.exitDescription().toStdString();
    EXPECT_EQ(processesRunning(executable), running);
    EXPECT_EQ(requestsTo(StandinServer::kVersionPolicyPath), 2);
    EXPECT_EQ(installerRuns(), 1);
    endAll(executable);
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdateOnAFullDisk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return row.param ? std::string("NoBlockNorInodeLeft") : std::string("NoBlockLeft");
                         });

} // namespace
