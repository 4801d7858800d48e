// The application updates itself: installed in a self-updating root of its own, started against the stand-in
// (over TLS, in this process) that publishes version 0.2.0, it downloads the package, hands it to the installer
// helper and quits; the helper installs the package and starts what it installed. A package the helper
// refuses leaves the old root as it was, and the old application, started again, refuses that package.
#include "bench/SpawnedProcess.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include "StandinServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>

#include <signal.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// What the built application is installed as: the build tree holds <prefix>/{bin,lib,libexec,share}.
const QString buildRoot = QDir::cleanPath(QStringLiteral(ZV_APP_EXECUTABLE) + u"/../.."_s);

class UpdateEndToEnd : public StandinFixture
{
protected:
    void SetUp() override
    {
        StandinFixture::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        // A copy of the installed application, marked as able to update itself.
        for (const char* part : {"bin", "lib", "libexec", "share"})
            copyTree(buildRoot + u'/' + QLatin1String(part), root() + u'/' + QLatin1String(part));
        QFile marker(root() + u"/share/zovevide/self-updating"_s);
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }

    QString root() const { return m_folder.filePath(u"installs/install"_s); }
    QString stubRecord() const { return m_folder.filePath(u"stub starts"_s); }
    static QString versionFolder()
    {
        return QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(u"声笺/Updates/0.2.0"_s);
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

    // A gzip tar of `files` (relative name → contents; executable when the name starts with "bin/"), with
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
            if (it.key().startsWith(u"bin/"_s))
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

    QByteArray stub() const { return "#!/bin/sh\necho started >> '" + QFile::encodeName(stubRecord()) + "'\n"; }

    std::unique_ptr<SpawnedProcess> startApplication()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"QT_FORCE_STDERR_LOGGING"_s, u"1"_s);
        environment.insert(u"QT_LOGGING_RULES"_s, u"zovevide.api=true"_s);
        // The application finds its helpers beside it, as an installed one does.
        environment.remove(u"ZOVEVIDE_HELPERS_DIR"_s);
        return std::make_unique<SpawnedProcess>(root() + u"/bin/ZovevideMac"_s, environment,
                                                m_folder.filePath(u"app.log"_s));
    }

    int requestsTo(const QString& path) { return int(server().requestsTo(path).size()); }

    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The processes running the executable at `path` (the application started again by the helper is no
    // child of ours).
    static QList<pid_t> processesRunning(const QString& path)
    {
        QList<pid_t> found;
        for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = pid_t(entry.toInt(&number));
            if (!number)
                continue;
            std::error_code error;
            const std::filesystem::path exe =
                std::filesystem::read_symlink("/proc/" + entry.toStdString() + "/exe", error);
            if (!error && QString::fromStdString(exe.string()) == path)
                found.append(pid);
        }
        return found;
    }

    QTemporaryDir m_folder;
};

TEST_F(UpdateEndToEnd, ThePublishedPackageReplacesTheInstallAndItsApplicationStarts)
{
    const QString archive = package({{u"bin/ZovevideMac"_s, stub()}, {u"share/zovevide/self-updating"_s, {}}});
    ASSERT_TRUE(server().publishUpdatePackage(archive, u"0.2.0"_s)) << server().errorString().toStdString();
    auto app = startApplication();

    // The stand-in answers in this thread, so the waits keep the event loop turning.
    ASSERT_TRUE(waitUntil([&] { return !app->isRunning(); }, 60000))
        << "the application did not quit after the download; "
        << contents(m_folder.filePath(u"app.log"_s)).toStdString();
    EXPECT_EQ(app->exitCode(), 0) << app->exitDescription().toStdString();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(stubRecord()); }, 60000))
        << "the installed application never started";

    EXPECT_EQ(contents(root() + u"/bin/ZovevideMac"_s), stub());
    EXPECT_FALSE(QFile::exists(root() + u"/libexec/zovevide/Shiftwell"_s)) << "the old tree is gone";
    EXPECT_EQ(QDir(QFileInfo(root()).path()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{u"install"_s}))
        << "nothing is left beside the install root";
    EXPECT_EQ(contents(versionFolder() + u"/ZovevideMac-0.2.0.tar.gz"_s), contents(archive)) << "the package stays";
    EXPECT_EQ(requestsTo(server().updatePackagePath()), 1);
    EXPECT_TRUE(QFile::exists(QDir(qEnvironmentVariable("XDG_STATE_HOME")).filePath(u"Zovevide/Shiftwell.log"_s)));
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
    // The helper refuses the package and starts the old application again, which checks at its start.
    ASSERT_TRUE(waitUntil([&] { return requestsTo(StandinServer::kVersionPolicyPath) == 2; }, 60000))
        << "the old application was not started again";
    const QString failed = versionFolder() + u"/ZovevideMac-0.2.0.tar.gz.failed"_s;
    EXPECT_TRUE(QFile::exists(failed));

    // It refuses the package it already holds (no second download, no second helper run) and stays up.
    waitUntil([] { return false; }, 3000);
    const QList<pid_t> restarted = processesRunning(executable);
    EXPECT_EQ(restarted.size(), 1);
    for (const pid_t pid : restarted)
        kill(pid, SIGTERM);
    EXPECT_EQ(requestsTo(server().updatePackagePath()), 1);
    EXPECT_EQ(requestsTo(StandinServer::kVersionPolicyPath), 2);
    EXPECT_EQ(contents(executable), original) << "the old tree stays";
    EXPECT_TRUE(QFile::exists(root() + u"/libexec/zovevide/Shiftwell"_s));
    EXPECT_FALSE(QFile::exists(stubRecord()));
    EXPECT_TRUE(waitUntil([&] { return processesRunning(executable).isEmpty(); }, 10000));
}

} // namespace
