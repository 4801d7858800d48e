// What /proc tells of processes: their executable, a pseudo-terminal master they hold, for Wine's processes their
// prefix and whether one is Wine's desktop, and whether one is this user's GNUstep pasteboard server. The Wine
// processes here are `sleep` copied under a Wine executable's name and started under a Windows command line, as Wine
// rewrites its own; the pasteboard servers are `sleep` copied under gpbs's name.
#include "platform/desktop/ProcessFiles.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A copy of `sleep` under that name in `root`, so that a process's executable is named so; "" where it can't be made.
QString sleepCopy(const QTemporaryDir& root, const QString& name)
{
    const QString sleep = QStandardPaths::findExecutable(u"sleep"_s);
    const QString copy = root.filePath(name);
    return !sleep.isEmpty() && QFile::copy(sleep, copy) ? copy : QString();
}

// A program whose /proc/<pid>/exe is `executable` and whose first argument is `program`, with that environment; ended
// in the destructor.
class Impostor
{
public:
    Impostor(const QString& executable, const QString& program, const QProcessEnvironment& environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(u"/bin/bash"_s, {u"-c"_s, u"exec -a \"$1\" \"$2\" 30"_s, u"impostor"_s, program, executable});
    }
    ~Impostor()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    Impostor(const Impostor&) = delete;
    Impostor& operator=(const Impostor&) = delete;

    // Once it runs the executable, not bash, with its arguments and environment in place: in the middle of an exec
    // /proc names the new executable before the new arguments and environment show.
    qint64 pid(const QString& executableName)
    {
        if (!m_process.waitForStarted(5000))
            return 0;
        const qint64 pid = m_process.processId();
        const auto shows = [pid](const char* entry) {
            QFile file(u"/proc/"_s + QString::number(pid) + u'/' + QLatin1String(entry));
            return file.open(QIODevice::ReadOnly) && !file.readAll().isEmpty();
        };
        waitUntil(
            [&] { return ProcessFiles::executableName(pid) == executableName && shows("cmdline") && shows("environ"); },
            5000);
        return pid;
    }

private:
    QProcess m_process;
};

} // namespace

TEST(ProcessFiles, NamesAProcesssExecutableAndThePseudoTerminalItHolds)
{
    const qint64 self = QCoreApplication::applicationPid();
    EXPECT_EQ(ProcessFiles::executableName(self), QFileInfo(QFile::symLinkTarget(u"/proc/self/exe"_s)).fileName());
    EXPECT_FALSE(ProcessFiles::holdsPseudoTerminalMaster(self));
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    EXPECT_TRUE(ProcessFiles::holdsPseudoTerminalMaster(self));
    ::close(master);
    EXPECT_FALSE(ProcessFiles::holdsPseudoTerminalMaster(self));
    for (const qint64 none : {qint64(0), qint64(-1)}) {
        EXPECT_EQ(ProcessFiles::executableName(none), QString());
        EXPECT_FALSE(ProcessFiles::holdsPseudoTerminalMaster(none));
    }
}

// Chromium's browser process starts its zygote and renderers with "--type=…", which they rewrite into one string of
// arguments separated by spaces: a process with such a child is one; one whose children have other arguments, or
// whose helper is a grandchild, is not.
TEST(ProcessFiles, TellsAProcessThatStartsChromiumHelpers)
{
    const qint64 self = QCoreApplication::applicationPid();
    const auto start = [](QProcess& process, const QStringList& arguments) {
        // The trailing no-op keeps bash from replacing itself with sleep, so its arguments stay.
        process.start(u"/bin/bash"_s, QStringList{u"-c"_s, u"sleep 30; :"_s} + arguments);
        return process.waitForStarted(5000);
    };
    const auto stop = [](QProcess& process) {
        process.kill();
        process.waitForFinished(5000);
    };
    EXPECT_FALSE(ProcessFiles::startsChromiumHelpers(self));
    QProcess plain;
    ASSERT_TRUE(start(plain, {u"--typeless"_s, u"type=zygote"_s}));
    EXPECT_FALSE(ProcessFiles::startsChromiumHelpers(self));
    // As the helper shows its arguments, and as they were given.
    const QStringList helperArguments[] = {{u"/usr/lib/chromium/chromium --type=zygote --no-zygote-sandbox"_s},
                                           {u"--type=renderer"_s, u"--lang=en-US"_s}};
    for (const QStringList& arguments : helperArguments) {
        SCOPED_TRACE(arguments.join(u'|').toStdString());
        QProcess helper;
        ASSERT_TRUE(start(helper, arguments));
        // Its arguments show once its exec is through.
        EXPECT_TRUE(waitUntil([&] { return ProcessFiles::startsChromiumHelpers(self); }, 5000));
        // Its parent (bash) is this process's child: this process is the browser, bash is not.
        EXPECT_FALSE(ProcessFiles::startsChromiumHelpers(helper.processId()));
        stop(helper);
        EXPECT_FALSE(ProcessFiles::startsChromiumHelpers(self));
    }
    stop(plain);
    for (const qint64 none : {qint64(0), qint64(-1)})
        EXPECT_FALSE(ProcessFiles::startsChromiumHelpers(none));
}

// Two Wine processes share a prefix when the folder is the same one, however it is named (WINEPREFIX, or ~/.wine
// without it); Wine's desktop is told by its Windows command line; a process that isn't Wine's has no prefix.
TEST(ProcessFiles, TellsWinesDesktopAndItsPrefix)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString wine = sleepCopy(root, u"wine64"_s);
    const QString other = sleepCopy(root, u"notwine"_s);
    ASSERT_FALSE(wine.isEmpty() || other.isEmpty());
    ASSERT_TRUE(QDir(root.path()).mkpath(u"home/.wine"_s));
    ASSERT_TRUE(QDir(root.path()).mkpath(u"elsewhere"_s));
    ASSERT_TRUE(QFile::link(root.filePath(u"home/.wine"_s), root.filePath(u"prefix-link"_s)));

    const auto environment = [&](const QString& prefix) {
        QProcessEnvironment env;
        env.insert(u"HOME"_s, root.filePath(u"home"_s));
        if (!prefix.isEmpty())
            env.insert(u"WINEPREFIX"_s, root.filePath(prefix));
        return env;
    };
    const QString desktopProgram = u"C:\\windows\\system32\\explorer.exe"_s;
    const QString notepadProgram = u"C:\\windows\\system32\\notepad.exe"_s;
    Impostor desktop(wine, desktopProgram, environment(u"home/.wine"_s));
    Impostor notepadByHome(wine, notepadProgram, environment({}));
    Impostor notepadByLink(wine, notepadProgram, environment(u"prefix-link"_s));
    Impostor notepadElsewhere(wine, notepadProgram, environment(u"elsewhere"_s));
    Impostor notWine(other, desktopProgram, environment(u"home/.wine"_s));

    const qint64 desktopPid = desktop.pid(u"wine64"_s);
    ASSERT_NE(desktopPid, 0);
    EXPECT_TRUE(ProcessFiles::isWineDesktop(desktopPid));
    const std::optional<ProcessFiles::WinePrefix> prefix = ProcessFiles::winePrefix(desktopPid);
    ASSERT_TRUE(prefix);

    EXPECT_EQ(ProcessFiles::winePrefix(notepadByHome.pid(u"wine64"_s)), prefix);
    EXPECT_FALSE(ProcessFiles::isWineDesktop(notepadByHome.pid(u"wine64"_s)));
    EXPECT_EQ(ProcessFiles::winePrefix(notepadByLink.pid(u"wine64"_s)), prefix);
    const std::optional<ProcessFiles::WinePrefix> elsewhere =
        ProcessFiles::winePrefix(notepadElsewhere.pid(u"wine64"_s));
    ASSERT_TRUE(elsewhere);
    EXPECT_NE(elsewhere, prefix);
    const qint64 notWinePid = notWine.pid(u"notwine"_s);
    EXPECT_FALSE(ProcessFiles::isWineDesktop(notWinePid));
    EXPECT_EQ(ProcessFiles::winePrefix(notWinePid), std::nullopt);
}

// GNUstep's pasteboard server is told by its executable's name, not by the name it was started under.
TEST(ProcessFiles, TellsGnustepsPasteboardServerByItsExecutable)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString gpbs = sleepCopy(root, u"gpbs"_s);
    const QString other = sleepCopy(root, u"gpbs-helper"_s);
    ASSERT_FALSE(gpbs.isEmpty() || other.isEmpty());

    Impostor server(gpbs, u"gpbs"_s, QProcessEnvironment::systemEnvironment());
    Impostor notServer(other, u"gpbs"_s, QProcessEnvironment::systemEnvironment());
    EXPECT_TRUE(ProcessFiles::isGnustepPasteboardServer(server.pid(u"gpbs"_s)));
    EXPECT_FALSE(ProcessFiles::isGnustepPasteboardServer(notServer.pid(u"gpbs-helper"_s)));
    for (const qint64 none : {qint64(0), qint64(-1)})
        EXPECT_FALSE(ProcessFiles::isGnustepPasteboardServer(none));
}

// Another user's gpbs reads for that user's programs: root reads every user's /proc, yet such a process is not this
// user's pasteboard server.
TEST(ProcessFiles, TakesAnotherUsersGpbsForNoPasteboardServerOfOurs)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(u"setpriv"_s).isEmpty())
        GTEST_SKIP() << "running a process as another user needs root and setpriv";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString gpbs = sleepCopy(root, u"gpbs"_s);
    ASSERT_FALSE(gpbs.isEmpty());
    // The other user runs the copy from a folder it may enter.
    ASSERT_TRUE(QFile::setPermissions(root.path(), QFile::permissions(root.path()) | QFileDevice::ReadOther |
                                                       QFileDevice::ExeOther));
    QProcess foreign;
    foreign.start(u"setpriv"_s, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, gpbs, u"30"_s});
    ASSERT_TRUE(foreign.waitForStarted(5000));
    const qint64 pid = foreign.processId();
    EXPECT_TRUE(waitUntil([&] { return ProcessFiles::executableName(pid) == u"gpbs"_s; }, 5000));
    EXPECT_FALSE(ProcessFiles::isGnustepPasteboardServer(pid));
    foreign.kill();
    foreign.waitForFinished(5000);
}
