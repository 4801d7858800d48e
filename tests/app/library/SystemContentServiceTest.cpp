// The system content repository on its real transport against the stand-in service over TLS.

#include "app/library/SystemContentRepository.h"

#include "api/core/APIConfiguration.h"

#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

using namespace Qt::Literals::StringLiterals;
using Reason = SystemContentRepository::Reason;

namespace {

class SystemContentServiceTest : public StandinFixture
{
protected:
    // Each call builds a new repository over the same folder, so a second one in a test starts
    // from what the first left on disk. The packaged snapshot is a default one, whose revision 0
    // shows that nothing was adopted.
    std::unique_ptr<SystemContentRepository> repository()
    {
        APIConfiguration service;
        service.baseURL = server().baseUrl();
        service.extraCaCertificatesFile = TestCertificates::get().caPem;
        return std::make_unique<SystemContentRepository>(
            root, SystemRoleSnapshot{}, SystemContentRepository::transportFetch(service),
            [] { return QDateTime::currentDateTimeUtc(); }, [this] { return uptime; });
    }

    SystemContentCheck check(SystemContentRepository& repository, Reason reason)
    {
        const auto outcome = runTask(repository.check(reason));
        EXPECT_TRUE(outcome.finished && !outcome.error);
        return outcome.value.value_or(SystemContentCheck{});
    }

    // Hidden and system entries are listed too, so a temporary file left behind by a write would
    // break the exact comparisons; a folder that was never created gives an empty list.
    QStringList files() const { return QDir(root).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    QTemporaryDir dir;
    // Built from dir, which therefore has to be declared first.
    QString root = dir.filePath(u"role-content-v1"_s);
    double uptime = 100;
};

} // namespace

TEST_F(SystemContentServiceTest, ASecondRunAdoptsTheCacheAndAsksOnlyWhetherItIsCurrent)
{
    {
        auto first = repository();
        const SystemContentCheck adopted = check(*first, Reason::use);
        EXPECT_EQ(adopted.diagnostic, u"updated"_s);
        EXPECT_EQ(adopted.snapshot.revision, 1);
        EXPECT_EQ(files(), (QStringList{u"current.json"_s, u"schedule.json"_s}));
    }
    const QList<RecordedRequest> firstRun = server().requestsTo(StandinContent::kManifestPath);
    ASSERT_EQ(firstRun.size(), 1);
    EXPECT_FALSE(firstRun.front().hasHeader("If-None-Match"));

    auto second = repository();
    const auto loaded = runTask(second->load());
    ASSERT_TRUE(loaded.value);
    EXPECT_EQ(loaded.value->revision, 1);
    EXPECT_EQ(second->diagnostic(), u"cache"_s);
    const SystemContentCheck unchanged = check(*second, Reason::use);
    EXPECT_EQ(unchanged.diagnostic, u"unchanged"_s);
    EXPECT_EQ(unchanged.snapshot.revision, 1);
    const QList<RecordedRequest> manifests = server().requestsTo(StandinContent::kManifestPath);
    ASSERT_EQ(manifests.size(), 2);
    EXPECT_EQ(manifests.back().header("If-None-Match"), StandinContent::entityTag(1));
    // Still the one download of the first run: the second manifest request carried the tag of
    // revision 1, and the unchanged answer made another download needless.
    EXPECT_EQ(server().requestsTo(StandinContent::releasePath(1)).size(), 1);
}

TEST_F(SystemContentServiceTest, AWriteTheSystemRefusesKeepsWhatWasHeld)
{
    // A file size limit makes the cache write fail at the disk, as a full disk would.
    auto repo = repository();
    ASSERT_TRUE(QDir().mkpath(root));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A write past the limit raises SIGXFSZ, which ends the process by default; ignored, it lets
    // the write fail with an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered, so it can be raised again afterwards. The 1024 bytes leave
    // room for schedule.json, while current.json does not fit.
    limited.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const SystemContentCheck refused = check(*repo, Reason::use);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(refused.diagnostic, u"retained:StorageError"_s);
    EXPECT_EQ(refused.snapshot.revision, 0);
    EXPECT_EQ(files(), QStringList{u"schedule.json"_s});
}

TEST_F(SystemContentServiceTest, ARepositoryThatGoesEndsAStalledDownloadAtOnce)
{
    // The whole release is sent but the chunked body is never closed, so the download stays open
    // until the repository goes.
    server().script("GET", StandinContent::releasePath(1),
                    StandinReply::raw(200, *server().content().release(1)).withoutEnd().chunked());
    auto repo = repository();
    const auto running = startTask(repo->check(Reason::use));
    // The request for the release shows that the manifest step is over and the check is in the
    // stalled download.
    ASSERT_TRUE(waitUntil([&] { return !server().requestsTo(StandinContent::releasePath(1)).isEmpty(); }));
    QElapsedTimer elapsed;
    elapsed.start();
    repo.reset();
    ASSERT_TRUE(waitUntil([&] { return running->finished; }));
    EXPECT_LT(elapsed.elapsed(), 1000);
    ASSERT_TRUE(running->value);
    EXPECT_EQ(running->value->snapshot.revision, 0);
    // Not even schedule.json is written, unlike after a refused cache write.
    EXPECT_TRUE(files().isEmpty());
}
