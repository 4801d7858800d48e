// Staging an update against the stand-in service over TLS (the download, its faults and redirects, the
// checks on disk), and the hand-off to a recording stand-in of the installer helper.

#include "api/core/APIClient.h"
#include "api/core/TransportError.h"
#include "api/update/MacUpdateService.h"
#include "platform/desktop/UpdateStartReport.h"
#include "domain/update/MacUpdateError.h"
#include "platform/storage/StorageError.h"

#include "support/LockHoldingProcess.h"
#include "support/ManualClock.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"
#include "support/TransportErrorNames.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Staged = MacUpdateService::StagedUpdate;
using Outcome = TaskOutcome<Staged>;

// The feed, the scripted path and the expected place on disk are all built from these, so the file
// name has to stay the last part of packagePath.
const QString version = u"2.1.0"_s;
const QString fileName = u"Zovevide-2.1.0.tar.gz"_s;
const QString packagePath = u"updates/Zovevide-2.1.0.tar.gz"_s;
// Staging only hands this location through to its result; the staging tests neither create it nor
// look into it.
const QUrl appURL = QUrl::fromLocalFile(u"/opt/zovevide"_s);

std::string updateKindName(MacUpdateError::Kind kind)
{
    // There is no default, so a compiler that checks switches over enums can point out a kind that
    // was added. The last kind breaks to the final return, which gives the function a result on
    // every path.
    switch (kind) {
    case MacUpdateError::Kind::stageFailed:
        return "stageFailed";
    case MacUpdateError::Kind::invalidFeed:
        return "invalidFeed";
    case MacUpdateError::Kind::downloadFailed:
        return "downloadFailed";
    case MacUpdateError::Kind::checksumMismatch:
        return "checksumMismatch";
    case MacUpdateError::Kind::installHelperMissing:
        break;
    }
    return "installHelperMissing";
}

// A staging's outcome as one line: "staged", or the failure's type and kind.
std::string describe(const Outcome& outcome)
{
    // This has to come first: a task still running has no error yet and would otherwise read as
    // "staged".
    if (!outcome.finished)
        return "unfinished";
    if (!outcome.error)
        return "staged";
    // An exception_ptr does not reveal its type, so the error is thrown again and sorted by the
    // handlers. The handler for std::exception must stay behind the specific ones, or it would
    // take those derived from it.
    try {
        std::rethrow_exception(outcome.error);
    } catch (const MacUpdateError& error) {
        return "MacUpdateError " + updateKindName(error.kind());
    } catch (const TransportError& error) {
        return "TransportError " + transportKindName(error.kind());
    } catch (const StorageError& error) {
        return "StorageError " + error.description().toStdString();
    } catch (const std::exception& error) {
        return std::string("other ") + error.what();
    }
    return "unknown";
}

// A few KiB that begin like a gzip file, the same in every run.
QByteArray packageBytes()
{
    // The fixed seed makes each call return equal bytes. The tests rely on this when they call the
    // function once for the file and again for its digest.
    QRandomGenerator random(7);
    // The length is given because the last of the four bytes is zero and would be lost if the
    // literal were read as a C string. The loop then adds 4996 bytes to reach 5000.
    QByteArray bytes("\x1f\x8b\x08\x00", 4);
    while (bytes.size() < 5000)
        bytes.append(char(random.bounded(256)));
    return bytes;
}

QString sha256Hex(const QByteArray& bytes)
{
    // The digits come out in lower case, which is also the form expectedStaged() wants back.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The line by which the helper's records name the test package's bytes.
QByteArray digestLine()
{
    return "sha256 " + sha256Hex(packageBytes()).toLatin1() + '\n';
}

// Makes missing parent folders and replaces a file that is already there. A failed assertion ends
// only this function; the calling test goes on, marked as failed.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that can't be opened reads as empty, so a test can poll a file the helper has yet to
// write.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The installer helper's stand-in: writes its arguments and where its standard input, output and error
// lead, one per line, into "record" beside itself (complete once it bears that name), then adds a line
// to "runs".
const QByteArray recordingHelper = R"sh(#!/bin/sh
out="$(dirname "$0")/record"
streams="$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)"
{ printf '%s\n' "$@" "$streams"; } > "$out.tmp"
mv "$out.tmp" "$out"
echo run >> "$(dirname "$0")/runs"
)sh";

class MacUpdateServiceTest : public StandinFixture
{
protected:
    void SetUp() override
    {
        StandinFixture::SetUp();
        ASSERT_TRUE(helpers.isValid());
        installHelper();
        useClient(u"updates.example.test"_s);
    }

    // A client of the stand-in whose trusted update host is `updateHost`; its own host is 127.0.0.1.
    void useClient(const QString& updateHost)
    {
        APIClient::Configuration configuration = APIClient::Configuration::standard();
        configuration.trustedUpdateHost = updateHost;
        client = std::make_unique<APIClient>(configuration, clock);
    }

    void installHelper()
    {
        writeFile(helperPath(), recordingHelper);
        // A file made by writeFile() has no execute permission, and the script needs it to be
        // started as a program.
        QFile::setPermissions(helperPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString helperPath() const { return helpers.filePath(u"Shiftwell"_s); }

    QUrl link(const QString& path, const QString& host = u"127.0.0.1"_s)
    {
        return QUrl(u"https://"_s + host + u':' + QString::number(server().port()) + u'/' + path);
    }

    // Size and digest are both taken from the given bytes, so the feed is consistent in itself. A
    // test breaks a rule by changing one field of the result, or by serving other bytes than
    // these.
    MacUpdateFeed feed(const QByteArray& bytes = packageBytes())
    {
        MacUpdateFeed feed;
        feed.schemaVersion = 1;
        feed.platform = u"macOS"_s;
        feed.version = version;
        feed.build = u"210"_s;
        feed.architecture = u"arm64"_s;
        feed.installer = {link(packagePath).toString(), fileName, bytes.size(), sha256Hex(bytes)};
        return feed;
    }

    // Runs the staging to its end before returning. A test that has to move the clock, release
    // bytes or cancel meanwhile uses startTask() instead.
    Outcome stage(const MacUpdateFeed& feed, CancellationToken cancellation = {})
    {
        return runTask(MacUpdateService::stage(*client, feed, appURL, cancellation));
    }

    static QString dataHome() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }
    static QString versionFolder() { return dataHome() + u"/声笺/Updates/"_s + version; }
    static QString package() { return versionFolder() + u'/' + fileName; }

    // Every file and folder under the data home, hidden ones included, relative to it.
    static QStringList entries()
    {
        QStringList found;
        QDirIterator it(dataHome(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(dataHome()).relativeFilePath(it.next()));
        // Folders are walked in no fixed order; sorting here and in leftAfter() lets the two lists
        // be compared directly.
        found.sort();
        return found;
    }
    // What a staging leaves: the folders, and the package when it is given.
    static QStringList leftAfter(bool withPackage)
    {
        // The folders are expected without a package too, since the version folder is made before
        // the download and stays when it fails.
        QStringList expected{u"声笺"_s, u"声笺/Updates"_s, u"声笺/Updates/"_s + version};
        if (withPackage)
            expected.append(u"声笺/Updates/"_s + version + u'/' + fileName);
        expected.sort();
        return expected;
    }
    // The partial downloads in the version folder.
    static QStringList partials()
    {
        // The names begin with a dot, so QDir::Hidden is needed to see them. A folder that does
        // not exist gives an empty list.
        return QDir(versionFolder()).entryList({u".*.partial-*"_s}, QDir::Files | QDir::Hidden);
    }
    // Gives -1 unless there is exactly one partial download, so a test waiting for a size can't be
    // satisfied by a missing file or by one of several.
    static qint64 partialSize()
    {
        const QStringList found = partials();
        return found.size() == 1 ? QFileInfo(versionFolder() + u'/' + found.first()).size() : -1;
    }

    Staged expectedStaged() const
    {
        return {QUrl::fromLocalFile(package()), QUrl::fromLocalFile(helperPath()), appURL, sha256Hex(packageBytes())};
    }

    // Declared before the client, which is given it, and so destroyed after it.
    ManualClock clock;
    QTemporaryDir helpers;
    // Initialised from the folder above, so it must stay declared after it. The variable is what
    // leads the staging to the helper in this folder.
    ScopedEnvironmentVariable helpersVariable{"ZOVEVIDE_HELPERS_DIR", QFile::encodeName(helpers.path())};
    std::unique_ptr<APIClient> client;
};

TEST_F(MacUpdateServiceTest, DownloadsVerifiesAndFindsTheHelper)
{
    const QByteArray bytes = packageBytes();
    struct Row
    {
        const char* name;
        // Replies are used up in order, one for each request to the path, so a redirect to the
        // same path meets the next reply.
        QList<StandinReply> replies;
        QString updateHost;
        bool upperCaseDigest;
        int requests;
    };
    const QString port = QString::number(server().port());
    const StandinReply served = StandinReply::raw(200, bytes, "application/octet-stream");
    // The location has no host and is resolved against the address of the request, so it stays on
    // 127.0.0.1.
    const StandinReply toItself = StandinReply::redirect(302, '/' + packagePath.toUtf8());
    // The host is written in capitals while the row trusts "localhost", so the comparison of hosts
    // has to ignore case.
    const StandinReply toLocalhost =
        StandinReply::redirect(301, "https://LOCALHOST:" + port.toUtf8() + '/' + packagePath.toUtf8());
    // Five redirects are the most that are followed: five replies of 302 and the package make six
    // requests. The table of failures holds the other side of the limit.
    const Row rows[] = {
        {"straight", {served}, u"updates.example.test"_s, false, 1},
        {"upper-case digest in the feed", {served}, u"updates.example.test"_s, true, 1},
        {"trickled in small pieces", {served.trickled(700, 1)}, u"updates.example.test"_s, false, 1},
        {"redirect to the trusted update host", {toLocalhost, served}, u"localhost"_s, false, 2},
        {"five redirects",
         {toItself, toItself, toItself, toItself, toItself, served},
         u"updates.example.test"_s,
         false,
         6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().reset();
        // Without this, the package of the row before would be found on disk and the row would
        // pass or fail without a download.
        QDir(dataHome()).removeRecursively();
        useClient(row.updateHost);
        for (const StandinReply& reply : row.replies)
            server().script("GET", packagePath, reply);
        MacUpdateFeed update = feed(bytes);
        if (row.upperCaseDigest)
            update.installer.sha256 = update.installer.sha256.toUpper();

        const Outcome outcome = stage(update);

        ASSERT_EQ(describe(outcome), "staged");
        // The expected digest is in lower case in every row, so the feed with capitals also shows
        // that the staged digest is normalised and not copied as given.
        EXPECT_EQ(*outcome.value, expectedStaged());
        EXPECT_EQ(readFile(package()), bytes);
        // Beyond the package itself, this shows that no partial file is left next to it.
        EXPECT_EQ(entries(), leftAfter(true));
        const QList<RecordedRequest> requests = server().requests();
        // Fatal, because requests.last() below needs a list that is not empty.
        ASSERT_EQ(requests.size(), row.requests);
        // Each hop is checked, not only the last, since a header could be added again when a
        // redirect is followed. "identity" asks for the file's bytes as they are, which is what
        // the feed's size and digest describe.
        for (const RecordedRequest& request : requests) {
            EXPECT_FALSE(request.hasHeader("Authorization"));
            EXPECT_FALSE(request.hasHeader("X-Zovevide-Device"));
            EXPECT_FALSE(request.hasHeader("X-Zovevide-Client"));
            EXPECT_FALSE(request.hasHeader("Cookie"));
            EXPECT_EQ(request.header("Accept-Encoding"), QByteArray("identity"));
        }
        // Shows that the second request really went to the host the redirect named.
        if (row.updateHost == u"localhost") {
            EXPECT_TRUE(requests.last().header("Host").startsWith("localhost"));
        }
    }
}

TEST_F(MacUpdateServiceTest, FailedDownloadsLeaveNothing)
{
    const QByteArray bytes = packageBytes();
    QByteArray altered = bytes;
    // Flipping one bit keeps the size at 5000, so only the digest can tell the difference.
    altered[100] = char(altered[100] ^ 1);
    const QString port = QString::number(server().port());
    const StandinReply toItself = StandinReply::redirect(302, '/' + packagePath.toUtf8());
    struct Row
    {
        const char* name;
        QList<StandinReply> replies;
        std::string outcome;
        // For a refused redirect the count is 1 although a good reply is scripted behind it, which
        // proves that the target was never asked.
        int requests;
    };
    // A complete reply of 4999 or 5001 bytes counts as a wrong package, while a connection that
    // breaks off is a transport error. The endless body has no length and no end, so the staging
    // must stop by itself once more than the announced 5000 bytes have come. With six redirects
    // the sixth reply is still received but not followed, hence six requests.
    const Row rows[] = {
        {"404", {StandinReply::raw(404, "not here")}, "MacUpdateError downloadFailed", 1},
        {"server error", {StandinReply::raw(503, "busy")}, "MacUpdateError downloadFailed", 1},
        {"right size, wrong digest", {StandinReply::raw(200, altered)}, "MacUpdateError checksumMismatch", 1},
        {"one byte short", {StandinReply::raw(200, bytes.chopped(1))}, "MacUpdateError checksumMismatch", 1},
        {"one byte more", {StandinReply::raw(200, bytes + 'x')}, "MacUpdateError checksumMismatch", 1},
        {"endless body",
         {StandinReply::raw(200, bytes + QByteArray(256 * 1024, 'x')).chunked().withoutEnd()},
         "MacUpdateError checksumMismatch",
         1},
        {"connection closed half-way", {StandinReply::truncated(200, bytes)}, "TransportError connectionLost", 1},
        {"redirect to a host that is not trusted",
         {StandinReply::redirect(302, "https://localhost:" + port.toUtf8() + '/' + packagePath.toUtf8()),
          StandinReply::raw(200, bytes)},
         "MacUpdateError downloadFailed",
         1},
        {"redirect to http",
         {StandinReply::redirect(307, "http://127.0.0.1:" + port.toUtf8() + '/' + packagePath.toUtf8()),
          StandinReply::raw(200, bytes)},
         "MacUpdateError downloadFailed",
         1},
        {"six redirects",
         {toItself, toItself, toItself, toItself, toItself, toItself, StandinReply::raw(200, bytes)},
         "MacUpdateError downloadFailed",
         6},
    };
    // The data home is not cleared between rows: each row has to leave just the folders, or the
    // next would start from its remains.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().reset();
        for (const StandinReply& reply : row.replies)
            server().script("GET", packagePath, reply);

        const Outcome outcome = stage(feed(bytes));

        EXPECT_EQ(describe(outcome), row.outcome);
        EXPECT_EQ(entries(), leftAfter(false));
        EXPECT_EQ(server().requests().size(), row.requests);
    }
}

TEST_F(MacUpdateServiceTest, DownloadFailureText)
{
    server().script("GET", packagePath, StandinReply::raw(404, "not here"));
    // errorOf picks the error out by its type, so a failure of another type stops the test at the
    // next line.
    const auto error = errorOf<MacUpdateError>(stage(feed()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), u"Linux 更新包下载失败。"_s);
}

TEST_F(MacUpdateServiceTest, CompletePackageOnDiskIsNotDownloadedAgain)
{
    writeFile(package(), packageBytes());

    const Outcome outcome = stage(feed());

    ASSERT_EQ(describe(outcome), "staged");
    EXPECT_EQ(*outcome.value, expectedStaged());
    // No reply is scripted, so the matching size and digest on disk have to be enough.
    EXPECT_TRUE(server().requests().isEmpty());
}

// A kept package whose bytes are not the feed's (an earlier one, or one corrected and published again under the same
// name) is downloaded again in the same staging.
TEST_F(MacUpdateServiceTest, AKeptPackageThatIsNotTheFeedsIsDownloadedAgain)
{
    const QByteArray bytes = packageBytes();
    QByteArray altered = bytes;
    altered[altered.size() / 2] = char(altered[altered.size() / 2] ^ 0x01);
    // The first package has the wrong size, 3000 instead of 5000. The second has the right size
    // with one bit changed at byte 2500, so it is found out only by its digest.
    for (const QByteArray& kept : {bytes.left(3000), altered}) {
        SCOPED_TRACE(kept.size());
        server().reset();
        writeFile(package(), kept);
        server().script("GET", packagePath, StandinReply::raw(200, bytes, "application/octet-stream"));

        EXPECT_EQ(describe(stage(feed(bytes))), "staged");
        EXPECT_EQ(readFile(package()), bytes);
        // The mismatch costs one download and is not reported as a failure, unlike the same
        // mismatch in bytes that were just downloaded.
        EXPECT_EQ(server().requests().size(), 1);
    }
}

TEST_F(MacUpdateServiceTest, WithoutTheHelperTheVerifiedPackageStays)
{
    // A missing helper does not stop the download: the staging fails only after the package has
    // been verified and put in place.
    QFile::remove(helperPath());
    server().script("GET", packagePath, StandinReply::raw(200, packageBytes()));

    EXPECT_EQ(describe(stage(feed())), "MacUpdateError installHelperMissing");
    EXPECT_EQ(entries(), leftAfter(true));

    // The next attempt finds the package and needs no download.
    installHelper();
    EXPECT_EQ(describe(stage(feed())), "staged");
    // The count covers both stagings, so the second made no request.
    EXPECT_EQ(server().requests().size(), 1);
}

TEST_F(MacUpdateServiceTest, FeedBreakingARuleWritesNothing)
{
    struct Row
    {
        const char* name;
        std::function<void(MacUpdateFeed&)> change;
    };
    // The fixture trusts only updates.example.test besides the client's own host, so localhost is
    // refused. The version becomes a folder's name: "../2.1.0" would turn Updates/../2.1.0 into a
    // folder beside Updates.
    const Row rows[] = {
        {"host not trusted",
         [this](MacUpdateFeed& f) { f.installer.url = link(packagePath, u"localhost"_s).toString(); }},
        {"size of 1024", [](MacUpdateFeed& f) { f.installer.fileSize = 1024; }},
        {"version is a path", [](MacUpdateFeed& f) { f.version = u"../2.1.0"_s; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MacUpdateFeed update = feed();
        row.change(update);

        EXPECT_EQ(describe(stage(update)), "MacUpdateError invalidFeed");
        // Not even the folders are there, in contrast to a failed download, so the feed is checked
        // before anything is created.
        EXPECT_EQ(entries(), QStringList());
        EXPECT_TRUE(server().requests().isEmpty());
    }
}

TEST_F(MacUpdateServiceTest, SixtySecondsWithoutProgressIsATimeOut)
{
    const QByteArray bytes = packageBytes();
    server().script("GET", packagePath, StandinReply::raw(200, bytes).withHeldBody());
    const auto outcome = startTask(MacUpdateService::stage(*client, feed(bytes), appURL));
    // The clock may move only once the request has arrived, so that the wait being measured has
    // begun.
    ASSERT_TRUE(waitUntil([&] { return !server().requests().isEmpty(); }));

    clock.advance(59s);
    server().releaseHeldBody(1000);
    // Waiting for the bytes on disk makes sure that they were counted as progress before the clock
    // moves again. Advancing earlier could pass the first deadline, at 60 s.
    ASSERT_TRUE(waitUntil([&] { return partialSize() == 1000; }));
    // The bytes moved the deadline to 60 s after they came.
    clock.advance(59s);
    // Now 118 s have passed since the start, but 59 s since the last bytes. One more second
    // reaches the limit.
    EXPECT_FALSE(outcome->finished);
    clock.advance(1s);

    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    EXPECT_EQ(describe(*outcome), "TransportError timedOut");
    EXPECT_EQ(entries(), leftAfter(false));
}

TEST_F(MacUpdateServiceTest, CancelledMidDownload)
{
    server().script("GET", packagePath, StandinReply::raw(200, packageBytes()).withHeldBody());
    CancellationSource cancellation;
    const auto outcome = startTask(MacUpdateService::stage(*client, feed(), appURL, cancellation.token()));
    ASSERT_TRUE(waitUntil([&] { return !server().requests().isEmpty(); }));
    server().releaseHeldBody(1000);
    // The partial file has to exist before the cancellation, or the check for an empty folder
    // would not show that it is removed.
    ASSERT_TRUE(waitUntil([&] { return partialSize() == 1000; }));

    cancellation.cancel();

    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    EXPECT_EQ(describe(*outcome), "TransportError cancelled");
    EXPECT_EQ(entries(), leftAfter(false));
}

// Checking a kept package reads all of it: a quit meanwhile ends the check instead of waiting for the last byte.
TEST_F(MacUpdateServiceTest, CancelledWhileAKeptPackageIsChecked)
{
    // Sparse, so that it costs no disk, yet takes far longer to read than this test waits.
    constexpr qint64 kept = qint64(256) << 30;
    QDir().mkpath(versionFolder());
    QFile file(package());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Resizing an empty file reserves its length without writing data; 256 << 30 is 274877906944
    // bytes.
    ASSERT_TRUE(file.resize(kept));
    file.close();
    MacUpdateFeed large = feed();
    // The size has to agree with the file, or the package would be turned down by its size and
    // never read.
    large.installer.fileSize = kept;
    CancellationSource cancellation;
    const auto outcome = startTask(MacUpdateService::stage(*client, large, appURL, cancellation.token()));

    cancellation.cancel();

    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }, 20000));
    EXPECT_EQ(describe(*outcome), "TransportError cancelled");
    // An interrupted check must not be taken for a mismatch, which would start a download.
    EXPECT_TRUE(server().requests().isEmpty());
}

TEST_F(MacUpdateServiceTest, PartialDownloadOfAnEarlierRunIsRemoved)
{
    const QString folder = versionFolder();
    const QString abandoned = folder + u"/.Zovevide-2.1.0.tar.gz.partial-AbC123"_s;
    // Near misses that must survive: a name without the package's file name, an unrelated file,
    // and a suffix of five characters where the abandoned file has six.
    const QStringList others{folder + u"/.partial-AbC123"_s, folder + u"/notes.txt"_s,
                             folder + u"/.Zovevide-2.1.0.tar.gz.partial-AbC12"_s};
    writeFile(abandoned, "half");
    for (const QString& other : others)
        writeFile(other, "kept");
    server().script("GET", packagePath, StandinReply::raw(200, packageBytes()));

    EXPECT_EQ(describe(stage(feed())), "staged");

    EXPECT_FALSE(QFileInfo::exists(abandoned));
    for (const QString& other : others)
        EXPECT_TRUE(QFileInfo::exists(other)) << other.toStdString();
}

TEST_F(MacUpdateServiceTest, StagingMeanwhileKeepsTheDownloadInProgress)
{
    const QByteArray bytes = packageBytes();
    // The replies are used in order: the first staging gets the one whose body is held back, the
    // second gets the whole package at once.
    server().script("GET", packagePath, StandinReply::raw(200, bytes).withHeldBody());
    server().script("GET", packagePath, StandinReply::raw(200, bytes));
    const auto first = startTask(MacUpdateService::stage(*client, feed(bytes), appURL));
    ASSERT_TRUE(waitUntil([&] { return server().requests().size() == 1; }));
    const QStringList inProgress = partials();
    // The first staging has its partial file open from here on, under a name that the clean-up of
    // abandoned downloads would match.
    ASSERT_EQ(inProgress.size(), 1);

    EXPECT_EQ(describe(stage(feed(bytes))), "staged");
    // The second staging runs the same clean-up, so it has to tell a file in use from an abandoned
    // one.
    EXPECT_EQ(partials(), inProgress);

    // Releases all 5000 bytes, so the first staging completes although the second has already put
    // the package in place.
    server().releaseHeldBody(bytes.size());
    ASSERT_TRUE(waitUntil([&] { return first->finished; }));
    EXPECT_EQ(describe(*first), "staged");
    EXPECT_EQ(entries(), leftAfter(true));
}

// The hand-off, with an installation, a package and the helper's stand-in in folders whose names have blanks.
class MacUpdateLaunchTest : public ::testing::Test
{
protected:
    // Tests with tables call this again to restore the helper, the marker and the package. It
    // removes nothing, so records beside the package and the "runs" file have to be cleared by the
    // test.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        writeFile(helperPath(), recordingHelper);
        QFile::setPermissions(helperPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // An empty file is enough: it marks the installation as one that may update itself, and
        // launch() refuses without it.
        writeFile(target() + u"/share/zovevide/self-updating"_s, {});
        writeFile(package(), packageBytes());
    }

    QString helperPath() const { return root.filePath(u"helpers dir/Shiftwell"_s); }
    QString target() const { return root.filePath(u"Install Root/zovevide"_s); }
    QString package() const { return root.filePath(u"Updates 2/2.1.0/Zovevide 2.1.0.tar.gz"_s); }
    // The script writes beside itself, so this and runs() have to stay in the helper's folder.
    QString record() const { return root.filePath(u"helpers dir/record"_s); }
    QString runs() const { return root.filePath(u"helpers dir/runs"_s); }

    // The digest is that of the package SetUp() wrote, and stays so when a test replaces the file
    // afterwards.
    Staged staged() const
    {
        return {QUrl::fromLocalFile(package()), QUrl::fromLocalFile(helperPath()), QUrl::fromLocalFile(target()),
                sha256Hex(packageBytes())};
    }

    // The description of the error launch() throws, "launched", or "waits for the lock" when it started nothing.
    static std::string launchOutcome(const Staged& given)
    {
        try {
            return MacUpdateService::launch(given) ? "launched" : "waits for the lock";
        } catch (const MacUpdateError& error) {
            return updateKindName(error.kind()) + ": " + error.description().toStdString();
        }
    }
    std::string launchOutcome() const { return launchOutcome(staged()); }

    QTemporaryDir root;
};

TEST_F(MacUpdateLaunchTest, StartsTheHelperWithSixArgumentsAndNoInputOrOutput)
{
    EXPECT_EQ(launchOutcome(), "launched");

    // The script adds to "runs" last, so once that file exists the record is complete.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(runs()); }));
    const QStringList lines = QString::fromUtf8(readFile(record())).split(u'\n', Qt::SkipEmptyParts);
    // Six arguments, then the targets of standard input, output and error, make nine lines. The
    // paths hold blanks, so one line for each also shows that no argument was split.
    const QStringList expected{
        u"--parent-pid"_s, QString::number(QCoreApplication::applicationPid()),
        u"--dmg"_s,        package(),
        u"--target"_s,     target(),
        u"/dev/null"_s,    u"/dev/null"_s,
        u"/dev/null"_s,
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(MacUpdateLaunchTest, RefusesWhatCannotInstallAndStartsNothing)
{
    const QString prefix = u"stageFailed: 无法准备 Linux 更新："_s;
    struct Row
    {
        const char* name;
        std::function<void()> change;
        QString outcome;
    };
    // A failure record is quoted by its first line, trimmed: the blanks, the tab and the second
    // line of the first example do not show. A line of 300 characters is cut to 200. A "retry"
    // line with a time still to come adds that another try will follow.
    const Row rows[] = {
        {"no marker of a self-updating installation",
         [this] { QFile::remove(target() + u"/share/zovevide/self-updating"_s); }, u"当前安装方式不支持自动更新。"_s},
        {"no installation", [this] { QDir(target()).removeRecursively(); }, u"当前安装方式不支持自动更新。"_s},
        {"not a gzip archive", [this] { writeFile(package(), "PK\x03\x04 a zip archive"); }, u"更新包格式无效。"_s},
        {"no package", [this] { QFile::remove(package()); }, u"更新包格式无效。"_s},
        {"the helper failed on it before",
         [this] { writeFile(package() + u".failed"_s, "  磁盘空间不足\t\n复制到目标位置时出错\n" + digestLine()); },
         u"上次安装此更新失败：磁盘空间不足"_s},
        {"a long failure record",
         [this] { writeFile(package() + u".failed"_s, QString(300, u'错').toUtf8() + '\n' + digestLine()); },
         u"上次安装此更新失败："_s + QString(200, u'错')},
        {"the machine failed and the time for another try has not come",
         [this] {
             // An hour ahead, in seconds since the epoch, so the time can't come while the test
             // runs.
             const qint64 later = QDateTime::currentSecsSinceEpoch() + 3600;
             writeFile(package() + u".failed"_s,
                       "磁盘空间不足。\nretry 1 " + QByteArray::number(later) + '\n' + digestLine());
         },
         u"上次安装此更新失败：磁盘空间不足。稍后会自动重试。"_s},
        {"installed before", [this] { writeFile(package() + u".installed"_s, "0.1.9\n" + digestLine()); },
         u"此更新已安装过一次，不再重复安装。"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        // SetUp() leaves records alone, so the failure of the row before must go. The row that
        // writes ".installed" is the last one, and its record is removed after the loop; a row
        // placed behind it would meet that record.
        QFile::remove(package() + u".failed"_s);
        row.change();

        EXPECT_EQ(launchOutcome(), QString(prefix + row.outcome).toStdString());
    }

    // Only the launch that may go on starts the helper: a failure of the machine whose time for another try has
    // come does not stop it.
    SetUp();
    QFile::remove(package() + u".installed"_s);
    // A minute in the past, so the time for another try has come.
    const qint64 earlier = QDateTime::currentSecsSinceEpoch() - 60;
    writeFile(package() + u".failed"_s, "磁盘空间不足。\nretry 2 " + QByteArray::number(earlier) + '\n' + digestLine());
    EXPECT_EQ(launchOutcome(), "launched");
    // Exactly one line, although "runs" was never cleared: a helper started by a refused row would
    // have added its own.
    EXPECT_TRUE(waitUntil([&] { return readFile(runs()) == "run\n"; })) << readFile(runs()).toStdString();
}

// Records about other bytes under the package's name (a corrected package published again), or naming no bytes,
// don't stop the launch.
TEST_F(MacUpdateLaunchTest, RecordsOfOtherBytesDoNotStopTheLaunch)
{
    // Well formed with its 64 digits, but not the digest of the package, so it is the comparison
    // that lets the launch go on.
    const QByteArray otherDigest = "sha256 " + QByteArray(64, 'a') + '\n';
    const std::pair<const char*, QByteArray> records[] = {
        {".installed", "0.1.9\n" + otherDigest},
        {".installed", "0.1.9\n"},
        {".failed", "新版本未能启动。\n" + otherDigest},
        {".failed", "新版本未能启动。\n"},
    };
    for (const auto& [kind, text] : records) {
        SCOPED_TRACE(kind + std::string(" ") + text.toStdString());
        QFile::remove(package() + u".installed"_s);
        QFile::remove(package() + u".failed"_s);
        // Cleared for each row, so that exactly one "run" proves the launch of this row.
        QFile::remove(runs());
        writeFile(package() + QLatin1String(kind), text);

        EXPECT_EQ(launchOutcome(), "launched");
        EXPECT_TRUE(waitUntil([&] { return readFile(runs()) == "run\n"; })) << readFile(runs()).toStdString();
    }
}

// The helper failed on a package just before it started this run, and said which in the environment: its bytes, or
// its path when it could not read them (or, from an installer of the earlier form, its path alone). That package is
// not handed over again in the run, whether or not the record of the failure fitted on the disk; other bytes under
// its name (a corrected package published since) are. A value of neither form is ignored.
TEST_F(MacUpdateLaunchTest, APackageTheHelperJustRefusedIsNotHandedOverAgainInThisRun)
{
    const QByteArray digest = sha256Hex(packageBytes()).toLatin1();
    const QByteArray path = QFile::encodeName(package());
    const QByteArray reason = "无法在安装目录旁创建临时文件夹。";
    const std::string refused =
        "stageFailed: 无法准备 Linux 更新：上次安装此更新失败：无法在安装目录旁创建临时文件夹。";
    struct Row
    {
        const char* name;
        QByteArray value;
        std::string outcome;
    };
    // The value is the reason, the digest and the path, parted by tabs. A digest decides alone,
    // whatever the path says; the path counts only when the digest is empty or, in the earlier
    // form, not there. A digest of 63 digits or with a "g", an empty reason or path, and a
    // relative path make the whole value void.
    const Row rows[] = {
        {"these bytes at this path", reason + '\t' + digest + '\t' + path, refused},
        {"these bytes, in capitals", reason + '\t' + digest.toUpper() + '\t' + path, refused},
        {"these bytes under another name", reason + '\t' + digest + "\t/elsewhere/Zovevide 2.1.0.tar.gz", refused},
        {"other bytes under this name", reason + '\t' + QByteArray(64, 'a') + '\t' + path, "launched"},
        {"no bytes named, this path", reason + "\t\t" + path, refused},
        {"no bytes named, another path", reason + "\t\t" + path + ".old", "launched"},
        {"the helper found another at work", "另一个安装程序正在安装此更新。\t" + digest + '\t' + path,
         "stageFailed: 无法准备 Linux 更新：另一个安装程序正在安装此更新。"},
        {"an installer of the earlier form, naming the path alone", reason + '\t' + path, refused},
        {"the earlier form, another path", reason + '\t' + path + ".old", "launched"},
        {"63 digits", reason + '\t' + digest.left(63) + '\t' + path, "launched"},
        {"not hexadecimal", reason + '\t' + digest.left(63) + "g\t" + path, "launched"},
        {"no reason", '\t' + digest + '\t' + path, "launched"},
        {"no package", reason + '\t' + digest + '\t', "launched"},
        {"a relative package path", reason + "\t\tZovevide 2.1.0.tar.gz", "launched"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // The variable lives only for this block, so the launch below depends on what adopt()
            // remembered and not on the environment.
            const ScopedEnvironmentVariable variable("ZOVEVIDE_UPDATE_REFUSED", row.value);
            UpdateStartReport::adopt();
            EXPECT_TRUE(qEnvironmentVariableIsEmpty("ZOVEVIDE_UPDATE_REFUSED")) << "nothing started later inherits it";
        }

        // adopt() has to replace what it remembered for the row before: rows that launch follow
        // rows that were refused.
        EXPECT_EQ(launchOutcome(), row.outcome);
        if (row.outcome == "launched")
            EXPECT_TRUE(waitUntil([&] { return readFile(runs()) == "run\n"; })) << readFile(runs()).toStdString();
        else
            EXPECT_FALSE(QFileInfo::exists(runs()));
        // Both branches look at this file, so the next row must start without it.
        QFile::remove(runs());
    }
    // A run the helper did not start holds no refusal.
    UpdateStartReport::adopt();
    EXPECT_EQ(launchOutcome(), "launched");
    EXPECT_TRUE(waitUntil([&] { return readFile(runs()) == "run\n"; }));
}

// An installer at work on the install root holds the installers' lock of it: a file in their state folder named after
// the root's real path, or, where that file can't be, the root's parent folder itself. Nothing is handed over while
// it works (the application it starts again would hand over once more, and again). Nor while another process holds
// the lock an installer would take, shared or not, however /proc/locks names it: the installer would find it taken.
// Looking creates nothing. A lock the installer would not take (another root's, the parent folder beside a lock
// file), or one of this process's own, which ends with it, puts nothing off: a misfire would put off every hand-over.
TEST_F(MacUpdateLaunchTest, NothingIsHandedOverWhileTheInstallerCouldNotTakeItsLock)
{
    const QString stateHome = root.filePath(u"state"_s);
    const QString home = root.filePath(u"home"_s);
    const ScopedEnvironmentVariable stateVariable("XDG_STATE_HOME", QFile::encodeName(stateHome));
    const ScopedEnvironmentVariable homeVariable("HOME", QFile::encodeName(home));
    // Gives the lock file of an install root within a state home. The rows lock this path as an
    // installer would, so it has to agree with the one launch() looks for.
    const auto lockFile = [](const QString& stateFolder, const QString& installRoot) {
        return LockHoldingProcess::installLockOf(stateFolder + u"/Zovevide"_s, installRoot);
    };
    const QString link = root.filePath(u"link to the root"_s);
    ASSERT_TRUE(QFile::link(target(), link));
    // Lies in the same parent folder as the target but is another root, so its lock file is a
    // different one.
    const QString besideRoot = root.filePath(u"Install Root/beside"_s);
    QDir().mkpath(besideRoot);
    const QString parent = QFileInfo(target()).path();
    const QString atWork = u"stageFailed: 无法准备 Linux 更新：另一个安装程序正在安装此更新。"_s;
    const QString waits = u"waits for the lock"_s;

    // Holds `path` (made if missing) locked as this process (the application itself), or as a process of its own.
    struct Held
    {
        // Descriptors held by this process, and below a process of its own; a row uses one or the
        // other, and clear() lets go of both.
        std::vector<int> fds;
        std::optional<LockHoldingProcess> process;
        ~Held() { clear(); }
        void clear()
        {
            // Closing the descriptor gives up its flock; the file itself stays.
            for (const int fd : fds)
                ::close(fd);
            fds.clear();
            process.reset();
        }
    } held;
    const auto holdHere = [&](const QString& path) {
        QDir().mkpath(QFileInfo(path).path());
        const QByteArray name = QFile::encodeName(path);
        // O_CLOEXEC keeps the descriptor from the helper that launch() starts, which would
        // otherwise inherit the lock and go on holding it.
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path.toStdString();
        // Stored before the lock is tried, so it is closed even when the assertion below ends the
        // lambda.
        held.fds.push_back(fd);
        // LOCK_NB makes a lock that is already taken fail at once and not hang the test.
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    };
    using Options = LockHoldingProcess::Options;
    const auto holdIn = [&](const Options& options) {
        held.process.emplace(options);
        // Waits for nothing to be assumed: unless the process reports its lock, the row would look
        // like one with nothing locked.
        ASSERT_TRUE(held.process->holding()) << held.process->output().toStdString();
    };
    // A process that is no installer, whatever its command line says.
    const auto other = [](const QString& path, const QString& installRoot) {
        return Options{.lockPath = path, .target = installRoot, .program = u"lock-holder"_s};
    };
    struct Row
    {
        const char* name;
        std::function<void()> prepare;
        QString outcome;
        QString targetPath;
    };
    // There are three results: a lock held by the root's own installer is an error with a message,
    // one held by any other process puts the launch off without an error, and one the installer
    // would not need lets it go on. An empty last field means the fixture's target.
    const Row rows[] = {
        {"nothing locked", [] {}, u"launched"_s, {}},
        {"the root's lock, held by its installer",
         [&] { holdIn({.lockPath = lockFile(stateHome, target()), .target = target()}); },
         atWork,
         {}},
        {"the root's lock, held by its installer, the root given through a link",
         [&] { holdIn({.lockPath = lockFile(stateHome, target()), .target = target()}); }, atWork, link},
        {"the root's lock, there and free",
         [&] {
             // Leaves the lock file behind with nobody holding it: the file's presence alone must
             // not put the launch off.
             holdHere(lockFile(stateHome, target()));
             held.clear();
         },
         u"launched"_s,
         {}},
        {"the root's lock, held by a program that is no installer",
         [&] { holdIn(other(lockFile(stateHome, target()), target())); },
         waits,
         {}},
        {"the root's lock, held shared by a program that is no installer",
         [&] {
             // A shared lock also keeps an installer from taking the exclusive one, so it counts
             // as held.
             Options shared = other(lockFile(stateHome, target()), target());
             shared.shared = true;
             holdIn(shared);
         },
         waits,
         {}},
        {"the root's lock, left by an installer to a process it started",
         [&] { holdIn({.lockPath = lockFile(stateHome, target()), .target = target(), .leaveToChild = true}); },
         waits,
         {}},
        {"the root's lock, held by this application itself",
         [&] { holdHere(lockFile(stateHome, target())); },
         u"launched"_s,
         {}},
        {"the lock of another root beside it, held by its installer",
         [&] { holdIn({.lockPath = lockFile(stateHome, besideRoot), .target = besideRoot}); },
         u"launched"_s,
         {}},
        {"the parent folder, held by the root's installer",
         [&] { holdIn({.lockPath = parent, .target = target()}); },
         atWork,
         {}},
        {"the parent folder, held by a program that is no installer, while the installer would lock its file",
         [&] { holdIn(other(parent, target())); },
         u"launched"_s,
         {}},
        {"the parent folder, held by a program that is no installer, a folder in the lock file's place",
         [&] {
             // A folder by the lock file's name can't be opened as that file, so the installer
             // would fall back on the parent folder, and the lock on that now matters.
             QDir().mkpath(lockFile(stateHome, target()));
             holdIn(other(parent, target()));
         },
         waits,
         {}},
        {"a link in the lock's place to a file its installer holds, which no installer follows",
         [&] {
             holdIn({.lockPath = root.filePath(u"elsewhere.lock"_s), .target = target()});
             QDir().mkpath(stateHome + u"/Zovevide"_s);
             // The target of the link is locked, but the lock is looked for at the link itself, so
             // the launch goes on.
             ASSERT_TRUE(QFile::link(root.filePath(u"elsewhere.lock"_s), lockFile(stateHome, target())));
         },
         u"launched"_s,
         {}},
        {"a relative state home: the lock under the home folder, held by its installer",
         [&] {
             // The XDG rules have a relative path ignored, which leaves .local/state under HOME.
             // This overrides the value set just before the row was prepared.
             qputenv("XDG_STATE_HOME", "state");
             holdIn({.lockPath = lockFile(home + u"/.local/state"_s, target()), .target = target()});
         },
         atWork,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(stateHome).removeRecursively();
        QDir(home).removeRecursively();
        // Set again for each row, since the row with the relative path changes it.
        qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome));
        row.prepare();
        // Taken after the preparation, so what a row sets up itself does not count as made by
        // looking.
        const bool stateFolderBefore = QFileInfo::exists(stateHome);
        const QStringList before = QDir(stateHome + u"/Zovevide"_s).entryList(QDir::AllEntries | QDir::System);

        Staged given = staged();
        if (!row.targetPath.isEmpty())
            given.targetAppURL = QUrl::fromLocalFile(row.targetPath);
        const std::string outcome = launchOutcome(given);

        EXPECT_EQ(outcome, row.outcome.toStdString());
        if (row.outcome == u"launched"_s)
            EXPECT_TRUE(waitUntil([&] { return readFile(runs()) == "run\n"; })) << readFile(runs()).toStdString();
        else
            EXPECT_FALSE(QFileInfo::exists(runs()));
        EXPECT_EQ(QDir(stateHome + u"/Zovevide"_s).entryList(QDir::AllEntries | QDir::System), before)
            << "looking made a file";
        EXPECT_EQ(QFileInfo::exists(stateHome), stateFolderBefore) << "looking made the state folder";
        QFile::remove(runs());
        // The lock has to be held until the launch has been judged, and be gone before the next
        // row prepares its own.
        held.clear();
    }
}

TEST_F(MacUpdateLaunchTest, RefusesAnInstallationInAFolderItCannotChange)
{
    // Permissions do not bind root, so the refusal could not be brought about.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write to any folder, so this test can't make one it may not change";
    const QString parent = QFileInfo(target()).path();
    QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                      QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    const std::string outcome = launchOutcome();
    // Restored before the checks, so that the temporary folder can be deleted whatever they find.
    QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The marker and the package are in order, so the refusal comes from the parent folder alone,
    // with the text used for an installation that can't update itself.
    EXPECT_EQ(outcome, "stageFailed: 无法准备 Linux 更新：当前安装方式不支持自动更新。");
    EXPECT_FALSE(QFileInfo::exists(runs()));
}

TEST_F(MacUpdateLaunchTest, HelperThatCannotStart)
{
    // The helper is there but may not be executed, so it is the start that fails and not the
    // search for it.
    QFile::setPermissions(helperPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    try {
        const bool launched = MacUpdateService::launch(staged());
        // Reached with either result of launch(): putting the launch off would be as wrong here as
        // a start.
        ADD_FAILURE() << "the helper was started: " << launched;
    } catch (const MacUpdateError& error) {
        EXPECT_EQ(error.kind(), MacUpdateError::Kind::stageFailed);
        EXPECT_FALSE(error.reason().isEmpty());
        // The reason's wording is left open; only its place behind the fixed beginning of the
        // message is checked.
        EXPECT_EQ(error.description(), u"无法准备 Linux 更新："_s + error.reason());
    }
}

} // namespace
