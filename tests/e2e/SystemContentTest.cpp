// The application keeps the service's system content: started against the stand-in over TLS (in this
// process), it downloads the published release into its cache, and a SIGTERM while a download stalls
// ends it promptly without leaving half a file.
#include "bench/SpawnedProcess.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include "StandinServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <chrono>

#include <signal.h>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

class SystemContentEndToEnd : public StandinFixture
{
protected:
    std::unique_ptr<SpawnedProcess> startApplication()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"QT_FORCE_STDERR_LOGGING"_s, u"1"_s);
        environment.insert(u"QT_LOGGING_RULES"_s, u"zovevide.*=true"_s);
        return std::make_unique<SpawnedProcess>(QStringLiteral(ZV_APP_EXECUTABLE), environment,
                                                QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath(u"app.log"_s));
    }

    static QString cacheFolder()
    {
        return QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(u"Zovevide/role-content-v1"_s);
    }
    static QStringList cacheFiles()
    {
        // Hidden and system entries are included so that a leftover temporary file shows up too.
        // Sorting by name lets tests compare with a fixed list, and a folder that does not exist
        // gives an empty one.
        return QDir(cacheFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
};

} // namespace

TEST_F(SystemContentEndToEnd, TheApplicationCachesThePublishedRelease)
{
    auto app = startApplication();
    const QString cache = QDir(cacheFolder()).filePath(u"current.json"_s);
    // The wait also ends when the application dies, so that a crash is reported at once instead of
    // after 30 s; the assertion that follows tells the two outcomes apart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(cache) || !app->isRunning(); }, 30000))
        << "no cache file; the application " << app->exitDescription().toStdString();
    ASSERT_TRUE(app->isRunning()) << app->exitDescription().toStdString();
    // The schedule comes last: then the cache is complete.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cacheFiles().contains(u"schedule.json"_s); }, 10000));

    QFile file(cache);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(stored.value(u"manifest"_s).toObject(), server().content().manifest());
    // The bytes are decoded before comparing, since the JSON file holds them as base64 text.
    EXPECT_EQ(QByteArray::fromBase64(stored.value(u"bytes"_s).toString().toLatin1()),
              server().content().release(1).value_or(QByteArray()));
    // Comparing the whole list also rules out a temporary file left beside the two.
    EXPECT_EQ(cacheFiles(), (QStringList{u"current.json"_s, u"schedule.json"_s}));

    app->sendSignal(SIGTERM);
    EXPECT_TRUE(app->waitForExit(5s)) << "still running 5 s after SIGTERM";
}

TEST_F(SystemContentEndToEnd, SigtermDuringAStalledDownloadEndsTheApplicationWithoutHalfAFile)
{
    // The whole release is sent but its end is withheld, so the transfer stays open although all
    // the content has been sent.
    server().script(
        "GET", StandinContent::releasePath(1),
        StandinReply::raw(200, server().content().release(1).value_or(QByteArray())).withoutEnd().chunked());
    auto app = startApplication();
    // The signal must not go out before the request has arrived, or the test would only cover an
    // ordinary shutdown with no download under way.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !server().requestsTo(StandinContent::releasePath(1)).isEmpty() || !app->isRunning(); }, 30000))
        << "the release was never asked for";
    ASSERT_TRUE(app->isRunning()) << app->exitDescription().toStdString();

    app->sendSignal(SIGTERM);
    // The stand-in answers from this thread, so the wait keeps the event loop turning.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->isRunning(); }, 5000)) << "still running 5 s after SIGTERM";
    // Either a normal exit with 0 or death by SIGTERM itself will do; a crash by another signal or
    // a non-zero status fails.
    EXPECT_TRUE(app->exitCode() == 0 || app->exitSignal() == SIGTERM) << app->exitDescription().toStdString();
    // Not even schedule.json may exist, since the attempt was cut off before it had a result.
    EXPECT_TRUE(cacheFiles().isEmpty()) << cacheFiles().join(u' ').toStdString();
}

// The declared length is 16 * 1048576 + 1 = 16777217 bytes, one more than 16 MiB, while the body
// is only the two bytes of "{}".
TEST_F(SystemContentEndToEnd, AReleaseDeclaredOverTheLimitIsRefusedAndTheApplicationStaysUp)
{
    // The head alone is refused; the server hangs up after a few bytes of the body.
    server().script("GET", StandinContent::releasePath(1),
                    StandinReply::truncated(200, "{}").declaring((16 << 20) + 1));
    auto app = startApplication();
    const QString schedule = QDir(cacheFolder()).filePath(u"schedule.json"_s);
    // Waits for the schedule and not for current.json, which a refused release must never produce.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(schedule) || !app->isRunning(); }, 30000))
        << "no schedule; the application " << app->exitDescription().toStdString();
    // Given a moment in which a late crash would show.
    QTest::qWait(500);
    ASSERT_TRUE(app->isRunning()) << app->exitDescription().toStdString();

    QFile file(schedule);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    // The refusal has to be recorded as a failed attempt, and with no earlier download there can
    // be no success beside it.
    EXPECT_TRUE(stored.contains(u"lastFailure"_s)) << QJsonDocument(stored).toJson().toStdString();
    EXPECT_FALSE(stored.contains(u"lastSuccess"_s));
    EXPECT_EQ(cacheFiles(), QStringList{u"schedule.json"_s});

    app->sendSignal(SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->isRunning(); }, 5000)) << "still running 5 s after SIGTERM";
    EXPECT_TRUE(app->exitCode() == 0 || app->exitSignal() == SIGTERM) << app->exitDescription().toStdString();
}
