// The update checks against the stand-in service: what each answer leads to, the hand-off to the helper and
// the automatic loop.
#include "app/update/UpdateController.h"

#include "api/core/APIClient.h"
#include "support/LockHoldingProcess.h"
#include "support/ManualClock.h"
#include "support/MountNamespace.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/StandinFixture.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include <sys/file.h>
#include <sys/mount.h>

using namespace std::chrono_literals;

namespace {

const QString policyPath = QStringLiteral("api/client/version-policy");
const QString releasePath = QStringLiteral("api/releases/current");
const QString feedPath = QStringLiteral("updates/feed");
const QString packagePath = QStringLiteral("updates/ZovevideMac-0.2.0.tar.gz");
// The tests take 0.1.9 for the running version: a policy or feed that names it must end in this
// status.
const QString upToDate = QStringLiteral("当前已是最新版本（0.1.9）。");
const QString failurePrefix = QStringLiteral("暂时无法检查 Linux 更新：");

// Gzip's magic first, so the launch takes it for an archive; the rest is filler past the smallest size.
QByteArray packageBytes()
{
    // The length is given so that the array is built from exactly these two bytes. The content is
    // the same on every call, which keeps the size and digest in the feed, the digest in the
    // records and the served body in agreement.
    QByteArray bytes("\x1f\x8b", 2);
    // Two bytes are there already, so i runs from 0 to 4093 and the result is exactly 4096 bytes.
    // Only the low byte of the sum is kept: i = 37 gives 262, stored as 6.
    for (int i = 0; bytes.size() < 4096; ++i)
        bytes.append(char(i * 7 + 3));
    return bytes;
}

class UpdateChecks : public StandinFixture
{
protected:
    void SetUp() override
    {
        StandinFixture::SetUp();
        ASSERT_TRUE(m_folders.isValid());
        QDir root(m_folders.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("helpers")));
        // The space in the folder name is carried into the helper's arguments, so a path that was
        // split on the way would show up as a wrong argument count.
        ASSERT_TRUE(root.mkpath(QStringLiteral("install root/share/zovevide")));
        // An empty marker is enough, as its presence is what counts. Without it the controller
        // reports that this kind of install can't update itself and downloads nothing.
        QFile marker(root.filePath(QStringLiteral("install root/share/zovevide/self-updating")));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        installFakeHelper();
        // Set before the controller exists, and held in an optional because the path is known only
        // once the temporary folder has been made.
        m_helpersDir.emplace("ZOVEVIDE_HELPERS_DIR", QFile::encodeName(root.filePath(QStringLiteral("helpers"))));

        APIClient::Configuration configuration;
        configuration.baseURL = server().baseUrl();
        configuration.trustedUpdateHost = QStringLiteral("localhost");
        configuration.extraCaCertificatesFile = TestCertificates::get().caPem;
        m_api = std::make_unique<APIClient>(configuration, m_clock);
        makeController(false);
    }

    void TearDown() override
    {
        // The controller was built on a reference to the client, so it has to go first; both go
        // before the base fixture takes down what they talk to.
        m_updates.reset();
        m_api.reset();
        StandinFixture::TearDown();
    }

    // Replaces the controller, which gives a table row a fresh status and updating flag. The
    // termination callback only counts, so a hand-over doesn't end the test process. The automatic
    // setting is read through a callback, so a test changes m_automaticChecks without building a
    // new controller.
    void makeController(bool localAcceptance)
    {
        // Emptied first because the assignment below would build the new controller while the old
        // one was still alive.
        m_updates.reset();
        UpdateController::Environment environment{localAcceptance, QUrl::fromLocalFile(installRoot()),
                                                  [this] { ++m_terminations; }};
        m_updates =
            std::make_unique<UpdateController>(*m_api, m_clock, environment, [this] { return m_automaticChecks; });
    }

    // Writes a script that puts each of its arguments on a line of its own in the record file.
    // That file is the only trace of a launch: no file means that no helper ran.
    void installFakeHelper()
    {
        const QString path = QDir(m_folders.path()).filePath(QStringLiteral("helpers/Shiftwell"));
        QFile helper(path);
        ASSERT_TRUE(helper.open(QIODevice::WriteOnly));
        // The single quotes keep the record's path whole, since its file name contains a space.
        // The shell creates the file before the loop writes to it, so a reader can meet it empty
        // or half filled.
        helper.write("#!/bin/sh\nfor argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > '" +
                     QFile::encodeName(helperRecord()) + "'\n");
        // Linux refuses to execute a file that is still open for writing, so the script is closed
        // before it can be launched.
        helper.close();
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    QString installRoot() const { return QDir(m_folders.path()).filePath(QStringLiteral("install root")); }
    QString helperRecord() const { return QDir(m_folders.path()).filePath(QStringLiteral("helper arguments")); }
    // Lies under the user's data location and not in m_folders, so a test that goes through
    // several rounds has to remove it itself between them.
    static QString versionFolder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/声笺/Updates/0.2.0");
    }
    QString url(const QString& path) { return server().baseUrl().resolved(QUrl(path)).toString(); }

    // Only the version follows the parameter. The installer part names the 0.2.0 package with its
    // true size and digest, so a feed built here passes the checks on the download unless the test
    // changes the reply.
    QJsonObject feed(const QString& version)
    {
        const QByteArray bytes = packageBytes();
        return QJsonObject{
            {QStringLiteral("schemaVersion"), 1},
            {QStringLiteral("platform"), QStringLiteral("macOS")},
            {QStringLiteral("version"), version},
            {QStringLiteral("build"), QStringLiteral("200")},
            {QStringLiteral("architecture"), QStringLiteral("arm64")},
            {QStringLiteral("releaseNotes"), QStringLiteral("修复若干问题。")},
            {QStringLiteral("installer"),
             QJsonObject{
                 {QStringLiteral("url"), url(packagePath)},
                 {QStringLiteral("fileName"), QStringLiteral("ZovevideMac-0.2.0.tar.gz")},
                 {QStringLiteral("fileSize"), bytes.size()},
                 {QStringLiteral("sha256"),
                  QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
             }},
        };
    }

    // The line by which the installer's records name the package's bytes.
    static QByteArray digestLine()
    {
        // The digest is 64 hexadecimal digits and the newline belongs to the line. The tests
        // append it as the last line of a record, after the version or the failure text.
        return "sha256 " + QCryptographicHash::hash(packageBytes(), QCryptographicHash::Sha256).toHex() + '\n';
    }

    void scriptPolicy(const QJsonObject& policy)
    {
        server().script("GET", policyPath, StandinReply::json(200, policy));
    }
    // A newer version with its feed and its package.
    void scriptUpdate()
    {
        // The replies are scripted for one check. A test that checks twice calls this again before
        // the second one.
        scriptPolicy(
            {{QStringLiteral("currentVersion"), QStringLiteral("0.2.0")}, {QStringLiteral("feedUrl"), url(feedPath)}});
        server().script("GET", feedPath, StandinReply::json(200, feed(QStringLiteral("0.2.0"))));
        server().script("GET", packagePath, StandinReply::raw(200, packageBytes(), "application/octet-stream"));
    }

    // The paths asked for, in order, without the query.
    QStringList requested()
    {
        QStringList paths;
        // Drops the leading slash, so the recorded "/updates/feed" equals feedPath.
        for (const RecordedRequest& request : server().requests())
            paths.append(request.path.mid(1));
        return paths;
    }

    // For checks that end by themselves. A check that hands a package over ends only after the
    // termination delay on the manual clock, so those tests use startTask and advance the clock. A
    // failed assertion here leaves this method only; the calling test goes on.
    void check()
    {
        const TaskOutcome<void> outcome = runTask(m_updates->checkForUpdates());
        ASSERT_TRUE(outcome.finished);
        ASSERT_FALSE(outcome.error);
    }

    QStringList helperArguments() const
    {
        // A record that can't be opened counts as no arguments, which is how the tests prove that
        // nothing was launched. After a launch they wait for the full six lines, because the
        // script writes while the test is already reading.
        QFile record(helperRecord());
        if (!record.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(record.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Lets a deferred start run.
    static void settle() { QCoreApplication::processEvents(); }

    // Declared before the environment variable, so the variable is restored before the folder it
    // points to is deleted.
    QTemporaryDir m_folders;
    std::optional<ScopedEnvironmentVariable> m_helpersDir;
    ManualClock m_clock;
    std::unique_ptr<APIClient> m_api;
    std::unique_ptr<UpdateController> m_updates;
    bool m_automaticChecks = true;
    // Counts over the whole test and is not cleared by makeController, so a zero after a table row
    // covers the rows before it as well.
    int m_terminations = 0;
};

TEST_F(UpdateChecks, EachAnswerEndsInItsStatus)
{
    // Scripts a release answer that is complete but for the named field. The values come from the
    // feed's installer, so the missing field is the only thing that can make the answer invalid.
    const auto release = [this](const QString& without) {
        const QJsonObject installer = feed(QStringLiteral("0.2.0")).value(u"installer").toObject();
        QJsonObject body{{QStringLiteral("version"), QStringLiteral("0.2.0")},
                         {QStringLiteral("build"), QStringLiteral("200")},
                         {QStringLiteral("architecture"), QStringLiteral("arm64")},
                         {QStringLiteral("releaseNotes"), QString()},
                         {QStringLiteral("downloadUrl"), installer.value(u"url")},
                         {QStringLiteral("fileName"), installer.value(u"fileName")},
                         {QStringLiteral("fileSize"), installer.value(u"fileSize")},
                         {QStringLiteral("sha256"), installer.value(u"sha256")}};
        body.remove(without);
        server().script("GET", releasePath, StandinReply::json(200, body));
    };
    // Without a feed link the controller asks for the current release instead, which the loop at
    // the end of this test relies on.
    const QJsonObject newer{{QStringLiteral("currentVersion"), QStringLiteral("0.2.0")}};
    const QString invalidFeed = failurePrefix + QStringLiteral("Linux 更新清单无效。");
    struct Row
    {
        const char* name;
        std::function<void()> script;
        QString status;
        bool isUpdating;
        QStringList requests;
    };
    // The request lists matter as much as the statuses: they show at which step a check stopped.
    // An empty status stands for a text of which only the failure prefix is compared.
    const Row rows[] = {
        {"the running version is current",
         [&] {
             scriptPolicy({{QStringLiteral("currentVersion"), u"0.1.9"_qs}});
         },
         upToDate,
         false,
         {policyPath}},
        {"an older one is offered",
         [&] {
             scriptPolicy({{QStringLiteral("currentVersion"), u"0.1.10-beta"_qs}});
         },
         upToDate,
         false,
         {policyPath}},
        {"no policy configured",
         [&] { server().script("GET", policyPath, StandinReply::empty(404)); },
         QStringLiteral("服务端尚未配置 Linux 版本策略，自动下载与安装暂不可用。"),
         false,
         {policyPath}},
        {"the policy fails",
         [&] { server().script("GET", policyPath, StandinReply::empty(500)); },
         failurePrefix + QStringLiteral("请求失败（HTTP 500）。"),
         false,
         {policyPath}},
        {"the policy does not decode",
         [&] { server().script("GET", policyPath, StandinReply::json(200, QJsonObject{})); },
         QString(),
         false,
         {policyPath}},
        {"a relative feed link is untrusted",
         [&] {
             // The bare path is given here on purpose, not url(feedPath): a link without a host is
             // refused before the feed is requested.
             scriptPolicy({{QStringLiteral("currentVersion"), u"0.2.0"_qs}, {QStringLiteral("feedUrl"), feedPath}});
         },
         failurePrefix + QStringLiteral("Linux 更新源地址不受信任。"),
         false,
         {policyPath}},
        {"a feed text that is no link falls back to the release",
         [&] {
             // The text is neither refused nor requested. The check goes on to the release, and
             // the digest left out there ends it with the invalid manifest status, so the request
             // list proves the fallback.
             scriptPolicy(
                 {{QStringLiteral("currentVersion"), u"0.2.0"_qs}, {QStringLiteral("feedUrl"), u"not a link"_qs}});
             release(QStringLiteral("sha256"));
         },
         invalidFeed,
         false,
         {policyPath, releasePath}},
        {"a feed that is not found",
         [&] {
             scriptPolicy(
                 {{QStringLiteral("currentVersion"), u"0.2.0"_qs}, {QStringLiteral("feedUrl"), url(feedPath)}});
             // A missing feed gives the same status as a missing policy, without the failure
             // prefix that the server error above receives.
             server().script("GET", feedPath, StandinReply::empty(404));
         },
         QStringLiteral("服务端尚未配置 Linux 版本策略，自动下载与安装暂不可用。"),
         false,
         {policyPath, feedPath}},
        {"the feed carries the running version",
         [&] {
             scriptPolicy(
                 {{QStringLiteral("currentVersion"), u"0.2.0"_qs}, {QStringLiteral("feedUrl"), url(feedPath)}});
             // The policy announces 0.2.0 but the feed carries 0.1.9. The feed's own version
             // decides, so the package is not requested.
             server().script("GET", feedPath, StandinReply::json(200, feed(QStringLiteral("0.1.9"))));
         },
         upToDate,
         false,
         {policyPath, feedPath}},
        {"the package is not found",
         [&] {
             scriptPolicy(
                 {{QStringLiteral("currentVersion"), u"0.2.0"_qs}, {QStringLiteral("feedUrl"), url(feedPath)}});
             server().script("GET", feedPath, StandinReply::json(200, feed(QStringLiteral("0.2.0"))));
             server().script("GET", packagePath, StandinReply::empty(404));
         },
         failurePrefix + QStringLiteral("Linux 更新包下载失败。"),
         false,
         {policyPath, feedPath, packagePath}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the replies and requests of the row before. Together with the new controller this
        // keeps one row's outcome out of the next.
        server().reset();
        makeController(false);
        row.script();
        check();
        if (row.status.isEmpty())
            EXPECT_TRUE(m_updates->updateStatus().startsWith(failurePrefix)) << m_updates->updateStatus().toStdString();
        else
            EXPECT_EQ(m_updates->updateStatus(), row.status);
        EXPECT_EQ(m_updates->isUpdating(), row.isUpdating);
        EXPECT_EQ(requested(), row.requests);
        EXPECT_EQ(m_terminations, 0);
    }

    // Each of these four is required: leaving out any one must end in the invalid manifest status,
    // after the release was asked for and before a package is.
    for (const char* field : {"downloadUrl", "fileName", "fileSize", "sha256"}) {
        SCOPED_TRACE(field);
        server().reset();
        makeController(false);
        scriptPolicy(newer);
        release(QString::fromLatin1(field));
        check();
        EXPECT_EQ(m_updates->updateStatus(), invalidFeed);
        EXPECT_FALSE(m_updates->isUpdating());
        EXPECT_EQ(requested(), (QStringList{policyPath, releasePath}));
    }
}

TEST_F(UpdateChecks, ANotFoundAnswerLeavesTheUpdatingFlagAlone)
{
    // Set beforehand because the table above starts with the flag off, where a flag left alone and
    // a flag cleared look the same.
    m_updates->setIsUpdating(true);
    server().script("GET", policyPath, StandinReply::empty(404));
    check();
    EXPECT_TRUE(m_updates->isUpdating());
}

TEST_F(UpdateChecks, AVerifiedPackageIsHandedToTheHelperThenTheApplicationQuits)
{
    // Collects every status as it changes, which also proves the order and that no other status
    // comes between.
    QStringList statuses;
    QObject::connect(m_updates.get(), &UpdateController::updateStatusChanged, m_updates.get(),
                     [&] { statuses.append(m_updates->updateStatus()); });
    scriptUpdate();
    // Started and not awaited: the check stays unfinished until the clock has passed the
    // termination delay.
    const auto checked = startTask(m_updates->checkForUpdates());
    ASSERT_TRUE(waitUntil([&] {
        return m_updates->updateStatus() == QStringLiteral("更新已准备完成，应用即将重启。");
    })) << m_updates->updateStatus().toStdString();

    EXPECT_EQ(statuses, (QStringList{QStringLiteral("正在检查 Linux 更新…"),
                                     QStringLiteral("发现新版本 0.2.0，正在下载并准备更新…"),
                                     QStringLiteral("更新已准备完成，应用即将重启。")}));
    EXPECT_TRUE(m_updates->isUpdating());
    const QString package = versionFolder() + QStringLiteral("/ZovevideMac-0.2.0.tar.gz");
    // The status can change before the script has written all its lines, hence the wait for three
    // option names with their three values.
    ASSERT_TRUE(waitUntil([&] { return helperArguments().size() == 6; }));
    EXPECT_EQ(helperArguments(),
              (QStringList{QStringLiteral("--parent-pid"), QString::number(QCoreApplication::applicationPid()),
                           QStringLiteral("--dmg"), package, QStringLiteral("--target"), installRoot()}));
    EXPECT_TRUE(QFile::exists(package)) << "the helper reads the package after the application has gone";

    // One millisecond short of the delay must not quit the application; the next one must. This
    // leaves the helper's launch and the final status ahead of the quit by the full delay.
    m_clock.advance(UpdateController::terminationDelay - 1ms);
    EXPECT_EQ(m_terminations, 0);
    m_clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return checked->finished; }));
    EXPECT_EQ(m_terminations, 1);

    // Nothing more once the package is handed over: a second helper would race the first on the install.
    server().clearRecords();
    check();
    EXPECT_TRUE(requested().isEmpty());
    EXPECT_EQ(m_updates->updateStatus(), QStringLiteral("更新已准备完成，应用即将重启。"));
    EXPECT_EQ(m_terminations, 1);
}

// The request lists show the order of the checks: the install's own kind is looked at after the
// policy, while records and locks are looked at after the feed and before the package. The package
// is scripted in each row, so a download that did start would succeed and appear in the list.
TEST_F(UpdateChecks, WhatCannotBeInstalledIsNeitherDownloadedNorHandedOver)
{
    const QString package = versionFolder() + QStringLiteral("/ZovevideMac-0.2.0.tar.gz");
    std::optional<QFile> heldLock;
    std::optional<LockHoldingProcess> installer;
    struct Row
    {
        const char* name;
        std::function<void()> prepare;
        QString status;
        QStringList requests;
    };
    const Row rows[] = {
        {"an install that its package manager keeps",
         [&] { QFile::remove(installRoot() + QStringLiteral("/share/zovevide/self-updating")); },
         QStringLiteral(
             "发现新版本 0.2.0。当前安装方式不支持自动更新，请通过安装本应用的方式（如系统的软件包管理器）更新。"),
         {policyPath}},
        {"a package installed before that started as another version",
         [&] {
             // The record sits beside the package under its name. It holds the version that
             // started afterwards and the digest of the same bytes; only with a matching digest
             // does it stop the update.
             QDir().mkpath(versionFolder());
             QFile record(package + QStringLiteral(".installed"));
             ASSERT_TRUE(record.open(QIODevice::WriteOnly));
             record.write("0.1.9\n" + digestLine());
         },
         failurePrefix + QStringLiteral("无法准备 Linux 更新：此更新已安装过一次，安装后启动的版本是 0.1.9，不是 "
                                        "0.2.0。更新包与其版本号不符，不再重复安装。"),
         {policyPath, feedPath}},
        {"another running copy prepares the update",
         [&] {
             QDir().mkpath(versionFolder());
             // The lock file lies beside the version folders, one level above 0.2.0, so it covers
             // the preparation of whichever version.
             heldLock.emplace(QFileInfo(versionFolder()).path() + QStringLiteral("/.lock"));
             ASSERT_TRUE(heldLock->open(QIODevice::ReadWrite));
             // A flock belongs to the open file and not to the process, so this lock stands in the
             // controller's way although both live in the same process. LOCK_NB makes the call
             // fail at once instead of hanging the test.
             ASSERT_EQ(::flock(heldLock->handle(), LOCK_EX | LOCK_NB), 0);
         },
         QStringLiteral("另一个正在运行的声笺正在准备更新。"),
         {policyPath, feedPath}},
        {"an installer works on the install root",
         [&] {
             // Held by a separate process and tied to this install root, as the lock's path is
             // derived from both the state folder and the root.
             installer.emplace(LockHoldingProcess::Options{
                 .lockPath = LockHoldingProcess::installLockOf(
                     qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/Zovevide"), installRoot()),
                 .target = installRoot()});
             ASSERT_TRUE(installer->holding()) << installer->output().toStdString();
         },
         QStringLiteral("另一个安装程序正在安装此更新。"),
         {policyPath, feedPath}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Created again for each row because the first one deletes it. Without it the later rows
        // would end in the first row's status.
        QFile marker(installRoot() + QStringLiteral("/share/zovevide/self-updating"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        // Removes the record of an earlier installation, which would otherwise decide the rows
        // after it.
        QDir(versionFolder()).removeRecursively();
        server().reset();
        makeController(false);
        scriptUpdate();
        row.prepare();

        check();

        EXPECT_EQ(m_updates->updateStatus(), row.status);
        EXPECT_FALSE(m_updates->isUpdating());
        EXPECT_EQ(requested(), row.requests);
        EXPECT_TRUE(helperArguments().isEmpty());
        EXPECT_EQ(m_terminations, 0);
        // Closing the file lets the first lock go, and dropping the process the second, so neither
        // blocks the next row.
        heldLock.reset();
        installer.reset();
    }
}

// Another program holds the installers' lock: the installer could not take it and would only start the application
// again unchanged. The package is staged and stays; the status says what the install waits for, and once the lock is
// let go the next check hands the staged package over without downloading it again.
TEST_F(UpdateChecks, APackageWaitsStagedWhileAnotherProgramHoldsTheInstallersLock)
{
    std::optional<LockHoldingProcess> holder;
    // Differs from the installer in the table above only in the program's name. That is enough to
    // change the outcome: there nothing is downloaded, here the package is fetched and kept.
    holder.emplace(LockHoldingProcess::Options{
        .lockPath = LockHoldingProcess::installLockOf(
            qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/Zovevide"), installRoot()),
        .target = installRoot(),
        .program = QStringLiteral("lock-holder")});
    ASSERT_TRUE(holder->holding()) << holder->output().toStdString();
    scriptUpdate();

    check();

    EXPECT_EQ(m_updates->updateStatus(),
              QStringLiteral("更新已准备完成，但安装锁正被其他程序占用；锁释放后，下次检查更新时安装。"));
    EXPECT_FALSE(m_updates->isUpdating());
    EXPECT_EQ(requested(), (QStringList{policyPath, feedPath, packagePath}));
    EXPECT_TRUE(QFile::exists(versionFolder() + QStringLiteral("/ZovevideMac-0.2.0.tar.gz")));
    EXPECT_TRUE(helperArguments().isEmpty());
    EXPECT_EQ(m_terminations, 0);

    holder.reset();
    server().clearRecords();
    // The package is scripted again although it should not be needed. A second download would thus
    // succeed, and the request list below would give it away.
    scriptUpdate();
    const auto checked = startTask(m_updates->checkForUpdates());
    ASSERT_TRUE(waitUntil([&] { return helperArguments().size() == 6; })) << m_updates->updateStatus().toStdString();
    EXPECT_EQ(requested(), (QStringList{policyPath, feedPath}));
    EXPECT_EQ(m_updates->updateStatus(), QStringLiteral("更新已准备完成，应用即将重启。"));
    m_clock.advance(UpdateController::terminationDelay);
    EXPECT_TRUE(waitUntil([&] { return checked->finished; }));
    EXPECT_EQ(m_terminations, 1);
}

// An install root that is a mount point can't trade places with a folder beside it: the install can't update itself
// and nothing is downloaded. Mounting needs a mount namespace of the test's own: the test runs itself again in one,
// where it finds ZV_IN_MOUNT_NAMESPACE set.
TEST_F(UpdateChecks, AnInstallRootThatIsAMountPointDownloadsNothing)
{
    // The outer run only starts the inner one and judges its result; the mounts further down
    // happen in the inner run alone.
    if (!qEnvironmentVariableIsSet("ZV_IN_MOUNT_NAMESPACE")) {
        if (!MountNamespace::available())
            GTEST_SKIP() << "no mount namespace of our own here";
        const ::testing::TestInfo* self = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZV_IN_MOUNT_NAMESPACE"), QStringLiteral("1"));
        QProcess inNamespace;
        inNamespace.setProcessEnvironment(environment);
        inNamespace.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList line = MountNamespace::command();
        // The namespace command comes first and this test program follows as its arguments,
        // filtered to this one test so that the inner run does not repeat the others.
        inNamespace.start(line.first(), line.mid(1) + QStringList{QCoreApplication::applicationFilePath(),
                                                                  QStringLiteral("--gtest_filter=%1.%2")
                                                                      .arg(QLatin1String(self->test_suite_name()),
                                                                           QLatin1String(self->name()))});
        ASSERT_TRUE(inNamespace.waitForFinished(60000 * waitScale));
        const QString output = QString::fromUtf8(inNamespace.readAll());
        EXPECT_EQ(inNamespace.exitCode(), 0) << output.toStdString();
        // The exit code alone is not enough: GoogleTest also returns 0 when the test was skipped
        // or the filter matched nothing. This line appears only when one test really passed.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
        return;
    }

    const QByteArray root = QFile::encodeName(installRoot());
    const QString elsewhere = QDir(m_folders.path()).filePath(QStringLiteral("another file system"));
    struct Row
    {
        const char* name;
        // What is unmounted at the end of the row. In the last row this is the other folder and
        // not the install root, which is only a link into it.
        QByteArray mountPoint;
        std::function<int()> mount;
    };
    const Row rows[] = {
        {"a file system of its own", root, [&] { return ::mount("zv", root.constData(), "tmpfs", 0, nullptr); }},
        {"a folder of its parent's file system mounted there", root,
         [&] { return ::mount(root.constData(), root.constData(), nullptr, MS_BIND, nullptr); }},
        // Not a mount point itself: only the devices tell.
        {"a link to a folder on another file system", QFile::encodeName(elsewhere),
         [&] {
             QDir().mkpath(elsewhere);
             const int mounted = ::mount("zv", QFile::encodeName(elsewhere).constData(), "tmpfs", 0, nullptr);
             // The root has to go before a link can take its name. It stays a link afterwards, so
             // this row comes last.
             QDir(installRoot()).removeRecursively();
             QDir(elsewhere).mkpath(QStringLiteral("install"));
             // A failed link is reported as -1 like a failed mount, so the one assertion on the
             // row's result covers both.
             return QFile::link(elsewhere + QStringLiteral("/install"), installRoot()) ? mounted : -1;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.mount(), 0) << std::strerror(errno);
        QDir(versionFolder()).removeRecursively();
        QFile::remove(helperRecord());
        // Has to follow the mount, because a new tmpfs is empty and hides the marker made in
        // SetUp. A missing marker leads to the very same status, so without this step the test
        // would pass without proving anything about mounts.
        QDir().mkpath(installRoot() + QStringLiteral("/share/zovevide"));
        QFile marker(installRoot() + QStringLiteral("/share/zovevide/self-updating"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        server().reset();
        makeController(false);
        scriptUpdate();

        check();

        EXPECT_EQ(m_updates->updateStatus(),
                  QStringLiteral("发现新版本 0.2.0。当前安装方式不支持自动更新，请通过安装本应用的方式（如系统的软件包"
                                 "管理器）更新。"));
        EXPECT_EQ(requested(), QStringList{policyPath});
        EXPECT_FALSE(QFileInfo::exists(versionFolder()));
        EXPECT_TRUE(helperArguments().isEmpty());
        EXPECT_EQ(m_terminations, 0);
        // The marker is still open on the mounted file system, so a plain unmount would fail as
        // busy. MNT_DETACH takes the mount out of the tree at once, and the next row finds the
        // place free.
        ASSERT_EQ(::umount2(row.mountPoint.constData(), MNT_DETACH), 0) << std::strerror(errno);
    }
}

// A corrected package published again under the same version and name: the records of the earlier bytes neither
// stop its download nor its hand-over.
TEST_F(UpdateChecks, RecordsOfOtherBytesUnderTheSameNameDoNotStopTheUpdate)
{
    // Has the length of a real digest, so the line is well formed and differs from the package's
    // only in its value.
    const QByteArray otherDigest = "sha256 " + QByteArray(64, 'a') + '\n';
    // The last entry has no digest line at all: a failure that can't be tied to the present bytes
    // doesn't stop the update either.
    const std::pair<const char*, QByteArray> records[] = {
        {".installed", "0.2.0\n" + otherDigest},
        {".failed", "新版本未能启动。\n" + otherDigest},
        {".failed", "新版本未能启动。\n"},
    };
    for (const auto& [kind, text] : records) {
        SCOPED_TRACE(kind + std::string(" ") + text.toStdString());
        QDir(versionFolder()).removeRecursively();
        QDir().mkpath(versionFolder());
        QFile record(versionFolder() + QStringLiteral("/ZovevideMac-0.2.0.tar.gz") + QLatin1String(kind));
        ASSERT_TRUE(record.open(QIODevice::WriteOnly));
        record.write(text);
        record.close();
        server().reset();
        makeController(false);
        scriptUpdate();

        const auto checked = startTask(m_updates->checkForUpdates());
        ASSERT_TRUE(waitUntil([&] { return helperArguments().size() == 6; }))
            << m_updates->updateStatus().toStdString();
        EXPECT_EQ(requested(), (QStringList{policyPath, feedPath, packagePath}));
        m_clock.advance(UpdateController::terminationDelay);
        EXPECT_TRUE(waitUntil([&] { return checked->finished; }));
        // The next round waits for six lines, and a record left over from this one would satisfy
        // that before any helper had run.
        QFile::remove(helperRecord());
    }
}

TEST_F(UpdateChecks, AFailureOfTheMachineIsTriedAgainOnceItsTimeHasCome)
{
    scriptUpdate();
    QDir().mkpath(versionFolder());
    QFile record(versionFolder() + QStringLiteral("/ZovevideMac-0.2.0.tar.gz.failed"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    // Three lines: the reason, which the status repeats; the retry line, whose last number is the
    // due time in seconds since the epoch, here 900 seconds from now; and the digest of the
    // package on offer, without which the record would not apply.
    record.write("磁盘空间不足，无法解压更新包。\nretry 1 " +
                 QByteArray::number(m_clock.wallNow().addSecs(15 * 60).toSecsSinceEpoch()) + '\n' + digestLine());
    record.close();

    check();
    EXPECT_EQ(
        m_updates->updateStatus(),
        failurePrefix +
            QStringLiteral("无法准备 Linux 更新：上次安装此更新失败：磁盘空间不足，无法解压更新包。稍后会自动重试。"));
    EXPECT_TRUE(helperArguments().isEmpty());

    // Moves the clock by just the 900 seconds written in the record, so the update is tried again
    // as soon as the due time is reached, not only after it.
    m_clock.advance(15min);
    scriptUpdate();
    const auto checked = startTask(m_updates->checkForUpdates());
    ASSERT_TRUE(waitUntil([&] { return helperArguments().size() == 6; })) << m_updates->updateStatus().toStdString();
    EXPECT_EQ(m_updates->updateStatus(), QStringLiteral("更新已准备完成，应用即将重启。"));
    m_clock.advance(UpdateController::terminationDelay);
    EXPECT_TRUE(waitUntil([&] { return checked->finished; }));
}

TEST_F(UpdateChecks, ACancelledDownloadLeavesNoFile)
{
    scriptPolicy({{QStringLiteral("currentVersion"), u"0.2.0"_qs}, {QStringLiteral("feedUrl"), url(feedPath)}});
    server().script("GET", feedPath, StandinReply::json(200, feed(QStringLiteral("0.2.0"))));
    // The body is held back so that the download can be stopped midway.
    server().script("GET", packagePath,
                    StandinReply::raw(200, packageBytes(), "application/octet-stream").withHeldBody());
    // Started through the loop and not through check(), because switching the automatic checks off
    // cancels the check that the loop is running.
    m_updates->startAutomaticUpdateChecks();
    settle();
    ASSERT_TRUE(waitUntil([&] { return requested().contains(packagePath); }));
    // Lets 1000 of the 4096 bytes through. The test then waits for the version folder, so the
    // cancellation comes after the preparation on disk has begun.
    server().releaseHeldBody(1000);
    ASSERT_TRUE(waitUntil([&] { return QDir(versionFolder()).exists(); }));

    m_automaticChecks = false;
    // With the setting off this call cancels the running loop and starts no new one. The
    // cancellation takes effect through the event loop, hence the wait below.
    m_updates->startAutomaticUpdateChecks();
    ASSERT_TRUE(waitUntil([&] { return !m_updates->isUpdating(); }));
    EXPECT_EQ(m_updates->updateStatus(), failurePrefix + QStringLiteral("已取消。"));
    // Hidden files are listed too, so a partial download under a dotted name would also be
    // noticed.
    EXPECT_TRUE(QDir(versionFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(helperArguments().isEmpty());
    EXPECT_EQ(m_terminations, 0);
}

TEST_F(UpdateChecks, TheLoopChecksAtOnceThenEverySixHoursUntilSwitchedOff)
{
    const auto policyRequests = [this] { return server().requestsTo(policyPath).size(); };
    // A failure does not end the loop.
    server().script("GET", policyPath, StandinReply::empty(500));
    m_updates->startAutomaticUpdateChecks();
    EXPECT_EQ(policyRequests(), 0) << "the loop starts on the next turn of the event loop";
    settle();
    ASSERT_TRUE(waitUntil([&] { return m_updates->updateStatus().startsWith(failurePrefix); }));
    EXPECT_EQ(policyRequests(), 1);

    m_clock.advance(UpdateController::automaticCheckInterval - 1ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(policyRequests(), 1);
    m_clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return m_updates->updateStatus() == upToDate; }));
    EXPECT_EQ(policyRequests(), 2);

    // Switched off during the wait: the loop ends when the wait does.
    m_automaticChecks = false;
    // Here startAutomaticUpdateChecks is not called: the loop reads the setting itself when it
    // wakes. It then neither asks nor sets another timer.
    m_clock.advance(UpdateController::automaticCheckInterval);
    QCoreApplication::processEvents();
    EXPECT_EQ(policyRequests(), 2);
    EXPECT_EQ(m_clock.pendingTimers(), 0);

    // Switched on again: a check at once.
    m_automaticChecks = true;
    m_updates->startAutomaticUpdateChecks();
    settle();
    ASSERT_TRUE(waitUntil([&] { return policyRequests() == 3; }));
    // The request is counted before its answer has been handled. Only the pending timer shows that
    // the loop has reached its wait, which the next step interrupts.
    ASSERT_TRUE(waitUntil([&] { return m_clock.pendingTimers() == 1; }));

    // Switched off in the middle of the wait: the toggle's restart cancels it.
    m_clock.advance(1h);
    m_automaticChecks = false;
    m_updates->startAutomaticUpdateChecks();
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_updates->isCheckingAutomatically());
    // Goes past the moment at which the cancelled wait would have ended, so a loop that had
    // survived would have asked a fourth time.
    m_clock.advance(UpdateController::automaticCheckInterval);
    QCoreApplication::processEvents();
    EXPECT_EQ(policyRequests(), 3);
}

TEST_F(UpdateChecks, ShutdownEndsTheLoop)
{
    m_updates->startAutomaticUpdateChecks();
    settle();
    ASSERT_TRUE(waitUntil([&] { return m_updates->updateStatus() == upToDate; }));
    m_updates->shutdown();
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_updates->isCheckingAutomatically());
    // Two whole intervals pass, and the request count stays at the one made before the shutdown.
    m_clock.advance(UpdateController::automaticCheckInterval * 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(server().requestsTo(policyPath).size(), 1);
}

TEST_F(UpdateChecks, AButtonPressWaitsForTheRunningCheck)
{
    const QByteArray body = QByteArrayLiteral(R"({"currentVersion":"0.1.9"})");
    // The held body keeps the loop's check unfinished while the button is pressed.
    server().script("GET", policyPath, StandinReply::raw(200, body, "application/json").withHeldBody());
    m_updates->startAutomaticUpdateChecks();
    settle();
    ASSERT_TRUE(waitUntil([&] { return server().requestsTo(policyPath).size() == 1; }));

    const auto pressed = startTask(m_updates->checkForUpdates());
    QCoreApplication::processEvents();
    // This wait is expected to run out: for 300 milliseconds no second request may arrive.
    EXPECT_FALSE(waitUntil([&] { return server().requestsTo(policyPath).size() > 1; }, 300))
        << "the second check asks only once the first has ended";
    server().releaseHeldBody(body.size());
    ASSERT_TRUE(waitUntil([&] { return pressed->finished; }));
    // The pressed check is not merged into the running one: it asks for itself once its turn has
    // come.
    EXPECT_EQ(server().requestsTo(policyPath).size(), 2);
    EXPECT_EQ(m_updates->updateStatus(), upToDate);
}

TEST_F(UpdateChecks, ALocalAcceptanceBuildNeverAsks)
{
    // The flag is part of the controller's environment, so the controller from SetUp has to be
    // replaced.
    makeController(true);
    m_updates->startAutomaticUpdateChecks();
    settle();
    EXPECT_FALSE(m_updates->isCheckingAutomatically());
    // A check asked for by hand still ends normally and sets its own status, but does so without a
    // single request.
    check();
    EXPECT_EQ(m_updates->updateStatus(), QStringLiteral("本地验收版暂不参与线上更新。"));
    EXPECT_FALSE(m_updates->isUpdating());
    EXPECT_TRUE(requested().isEmpty());
    EXPECT_EQ(m_clock.pendingTimers(), 0);
}

} // namespace
