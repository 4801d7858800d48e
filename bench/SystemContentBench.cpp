// The system content on its real transport against the stand-in over TLS in this process, with a release of
// 1000 documents just under 16 MiB published: an adopting manual check into an empty folder, against a bare
// QNetworkAccessManager downloading the manifest and the release, one SHA-256 of the body and one QSaveFile
// write (and, of the check, the time until the transport handed over its verified batch); then the load of the
// cache that check wrote, against reading the file, decoding its Base64 body and one SHA-256. For each, the
// longest main-thread stall: the largest gap between the ticks of a 1 ms timer on the main thread while the
// operation runs, less the period. The stand-in serves from a thread of its own, so its work is not counted as
// the client's stalls. Last, a keystroke of the knowledge search over that release with all its knowledge in one
// role (about 16 MiB): the search over the forms prepared once per snapshot, against a bare QString::contains over
// the same prepared texts, with the unprepared search and the one-time preparation for reference.

#include "bench/RunsOption.h"
#include "bench/MainThreadMeasures.h"
#include "bench/StandinThread.h"
#include "api/core/APIConfiguration.h"
#include "app/library/SystemContentRepository.h"
#include "domain/library/SystemKnowledgeIndex.h"
#include "domain/library/SystemRoleSnapshot.h"

#include "StandinRelease.h"
#include "StandinServer.h"
#include "support/TestCertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

using namespace Qt::Literals::StringLiterals;
using Reason = SystemContentRepository::Reason;
using namespace MainThreadMeasures;

constexpr int kDefaultRuns = 15;
constexpr int kRunLimitMs = 60000;
constexpr int kStallGoalMs = 50;

struct Samples
{
    std::vector<double> ms;
    std::vector<double> stallMs;
    // Of the check: the time until the transport handed over its batch.
    std::vector<double> fetchedMs;
};

// Runs `operation` (which returns once it is done) under the watch; exits on failure.
void measure(const char* name, Samples* samples, const std::function<bool()>& operation)
{
    StallWatch watch;
    watch.start();
    QElapsedTimer clock;
    clock.start();
    const bool ok = operation();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    const double stall = watch.stop();
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", name);
        std::exit(1);
    }
    if (samples) {
        samples->ms.push_back(ms);
        samples->stallMs.push_back(stall);
    }
}

std::unique_ptr<SystemContentRepository> repository(const QString& root, SystemContentRepository::Fetch fetch)
{
    return std::make_unique<SystemContentRepository>(
        root, SystemRoleSnapshot{}, std::move(fetch), [] { return QDateTime::currentDateTimeUtc(); },
        [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); });
}

// `fetch`, calling `done` when it has handed over its batch (downloaded and verified).
QCoro::Task<std::optional<SystemContentBatch>> noting(SystemContentRepository::Fetch fetch, std::optional<qint64> prior,
                                                      CancellationToken cancellation, std::function<void()> done)
{
    QCoro::Task<std::optional<SystemContentBatch>> fetching = fetch(prior, std::move(cancellation));
    std::optional<SystemContentBatch> batch = co_await std::move(fetching);
    done();
    co_return batch;
}

// The reply's body once it has ended well; nothing otherwise.
std::optional<QByteArray> download(QNetworkAccessManager& session, const QUrl& url, const QSslConfiguration& tls)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(tls);
    const std::unique_ptr<QNetworkReply> reply(session.get(request));
    if (!spinUntil([&] { return reply->isFinished(); }, kRunLimitMs) || reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    return reply->readAll();
}

bool bareCheck(const QUrl& base, const QSslConfiguration& tls, const QString& path)
{
    QNetworkAccessManager session;
    session.setProxy(QNetworkProxy::NoProxy);
    const std::optional<QByteArray> manifestBody =
        download(session, base.resolved(QUrl(StandinContent::kManifestPath)), tls);
    if (!manifestBody)
        return false;
    const QJsonObject manifest = QJsonDocument::fromJson(*manifestBody).object();
    const std::optional<QByteArray> body =
        download(session, base.resolved(QUrl(manifest.value(u"bundleUrl"_s).toString().mid(1))), tls);
    if (!body || SystemRoleSnapshot::hash(*body) != manifest.value(u"sha256"_s).toString())
        return false;
    QSaveFile output(path);
    return output.open(QIODevice::WriteOnly) && output.write(*body) == body->size() && output.commit();
}

bool bareLoad(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject cache = QJsonDocument::fromJson(file.readAll()).object();
    const QByteArray body = QByteArray::fromBase64(cache.value(u"bytes"_s).toString().toLatin1());
    return SystemRoleSnapshot::hash(body) == cache.value(u"manifest"_s).toObject().value(u"sha256"_s).toString();
}

void print(const char* label, const Samples& ours, const char* bareLabel, const Samples& bare)
{
    const auto row = [](const char* name, const Samples& s) {
        std::printf("  %-40s %9.1f %9.1f %11.1f %11.1f %11.1f\n", name, percentile(s.ms, 0.5), percentile(s.ms, 0.95),
                    percentile(s.stallMs, 0.5), percentile(s.stallMs, 0.95), percentile(s.stallMs, 1.0));
    };
    std::printf("%s\n  %-40s %9s %9s %11s %11s %11s\n", label, "", "median", "p95", "stall med", "stall p95",
                "stall max");
    row("SystemContentRepository", ours);
    if (!ours.fetchedMs.empty()) {
        std::printf("  %-40s %9.1f %9.1f\n", "  of which the transport's fetch", percentile(ours.fetchedMs, 0.5),
                    percentile(ours.fetchedMs, 0.95));
    }
    row(bareLabel, bare);
    std::printf("  %-40s %9.2f %9.2f\n\n", "ratio (ours / bare)", percentile(ours.ms, 0.5) / percentile(bare.ms, 0.5),
                percentile(ours.ms, 0.95) / percentile(bare.ms, 0.95));
}

// Median and 95th percentile of `runs` timings of `operation` (ms), after one warm-up.
std::pair<double, double> timed(int runs, const std::function<void()>& operation)
{
    std::vector<double> ms;
    QElapsedTimer clock;
    for (int i = -1; i < runs; ++i) {
        clock.start();
        operation();
        if (i >= 0)
            ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return {percentile(ms, 0.5), percentile(ms, 0.95)};
}

// A keystroke of the knowledge search over `snapshot` with all its knowledge moved to one role.
void measureKeystrokes(SystemRoleSnapshot snapshot, int runs)
{
    const QString base = u"retail-sales"_s;
    qint64 bytes = 0;
    for (SystemRoleDocument& document : snapshot.documents) {
        if (document.category == u"knowledge") {
            document.roleId = base;
            bytes += document.byteLength;
        }
    }
    const QLocale locale;
    QElapsedTimer clock;
    clock.start();
    const SystemKnowledgeIndex index(snapshot, locale);
    const double preparing = double(clock.nsecsElapsed()) / 1e6;
    QStringList prepared;
    for (const SystemRoleDocument& document : snapshot.knowledge(base, QString())) {
        prepared.append(SystemKnowledgeIndex::searchable(locale, document.title));
        prepared.append(SystemKnowledgeIndex::searchable(locale, document.content));
    }
    // Found nowhere, so that every keystroke reads everything.
    const QString typed = u"无此词"_s;
    bool failed = false;
    const auto ours = timed(runs, [&] { failed |= !index.knowledge(base, typed).isEmpty(); });
    const auto bare = timed(runs, [&] {
        const QString needle = SystemKnowledgeIndex::searchable(locale, typed);
        for (const QString& text : std::as_const(prepared))
            failed |= text.contains(needle);
    });
    const auto unprepared = timed(std::min(runs, 5), [&] { failed |= !snapshot.knowledge(base, typed).isEmpty(); });
    if (failed) {
        std::fprintf(stderr, "the knowledge search found what is not there\n");
        std::exit(1);
    }
    std::printf("knowledge search, one keystroke over %.2f MiB of one role's knowledge (ms)\n  %-40s %9s %9s\n",
                double(bytes) / (1024 * 1024), "", "median", "p95");
    std::printf("  %-40s %9.2f %9.2f\n", "prepared once per snapshot (ours)", ours.first, ours.second);
    std::printf("  %-40s %9.2f %9.2f\n", "bare: QString::contains, prepared text", bare.first, bare.second);
    std::printf("  %-40s %9.2f %9.2f\n", "ratio (ours / bare)", ours.first / bare.first, ours.second / bare.second);
    std::printf("  %-40s %9.2f %9.2f\n", "unprepared, every keystroke", unprepared.first, unprepared.second);
    std::printf("  %-40s %9.2f\n\n", "the preparation, once per snapshot", preparing);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::optional<int> runsGiven = runsOption(argc, argv, kDefaultRuns, "bench_systemcontent");
    if (!runsGiven)
        return 2;
    const int runs = *runsGiven;
    const TestCertificates& certificates = TestCertificates::get();
    if (!certificates.isValid()) {
        std::fprintf(stderr, "cannot make test certificates: %s\n", qPrintable(certificates.error));
        return 1;
    }
    const StandinRelease& release = StandinRelease::large();
    const QByteArray releaseBody = release.toJson();

    const StandinThread standin([&](StandinServer& server) {
        server.content().publish(release.revision, release.publishedAt, releaseBody);
        // The stand-in hashes the release for every manifest it sends (about 90 ms with Qt's SHA-256):
        // queue each run's manifest, made once, so the figures are the client's.
        const StandinReply manifest =
            StandinReply::raw(200, server.content().manifestBody(), QByteArrayLiteral("application/json"))
                .withHeader("ETag", StandinContent::entityTag(release.revision));
        for (int i = 0; i < 2 * (runs + 1); ++i)
            server.script("GET", StandinContent::kManifestPath, manifest);
    });
    if (!standin.error().isEmpty()) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(standin.error()));
        return 1;
    }
    const QUrl base = standin.baseUrl();

    APIConfiguration service;
    service.baseURL = base;
    service.extraCaCertificatesFile = certificates.caPem;
    const SystemContentRepository::Fetch transportFetch = SystemContentRepository::transportFetch(service);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(tls.caCertificates() + QSslCertificate::fromPath(certificates.caPem));

    // The warm-up's check writes the cache that every load reads.
    QTemporaryDir kept;
    const QString cacheRoot = kept.filePath(u"role-content-v1"_s);
    Samples checks;
    Samples bareChecks;
    // One warm-up of each, then alternate which goes first, so drifts of the machine fall on both alike.
    for (int i = -1; i < runs; ++i) {
        QTemporaryDir fresh;
        const QString root = i < 0 ? cacheRoot : fresh.filePath(u"role-content-v1"_s);
        QElapsedTimer clock;
        double fetchedMs = 0;
        const auto repo = repository(root, [&](std::optional<qint64> prior, CancellationToken cancellation) {
            return noting(transportFetch, prior, std::move(cancellation),
                          [&] { fetchedMs = double(clock.nsecsElapsed()) / 1e6; });
        });
        const auto ours = [&] {
            measure("check", i < 0 ? nullptr : &checks, [&] {
                clock.start();
                const std::optional<SystemContentCheck> result = finished(repo->check(Reason::manual), kRunLimitMs);
                return result && result->diagnostic == u"updated" && result->snapshot.revision == release.revision;
            });
            if (i >= 0)
                checks.fetchedMs.push_back(fetchedMs);
        };
        const auto bare = [&] {
            measure("bare download", i < 0 ? nullptr : &bareChecks,
                    [&] { return bareCheck(base, tls, fresh.filePath(u"release.json"_s)); });
        };
        if (i % 2 == 0) {
            ours();
            bare();
        } else {
            bare();
            ours();
        }
    }

    Samples loads;
    Samples bareLoads;
    SystemRoleSnapshot searched;
    for (int i = -1; i < runs; ++i) {
        const auto repo = repository(cacheRoot, transportFetch);
        const auto ours = [&] {
            measure("load", i < 0 ? nullptr : &loads, [&] {
                const std::optional<SystemRoleSnapshot> loaded = finished(repo->load(), kRunLimitMs);
                if (loaded)
                    searched = *loaded;
                return loaded && loaded->revision == release.revision && repo->diagnostic() == u"cache";
            });
        };
        const auto bare = [&] {
            measure("bare load", i < 0 ? nullptr : &bareLoads,
                    [&] { return bareLoad(QDir(cacheRoot).filePath(SystemContentRepository::kCacheFile)); });
        };
        if (i % 2 == 0) {
            ours();
            bare();
        } else {
            bare();
            ours();
        }
    }

    std::printf("System content: %lld documents, release body %.2f MiB, cache file %.2f MiB, %d runs each (ms)\n\n",
                static_cast<long long>(release.documents.size()), double(releaseBody.size()) / (1024 * 1024),
                double(QFileInfo(QDir(cacheRoot).filePath(SystemContentRepository::kCacheFile)).size()) / (1024 * 1024),
                runs);
    print("manual check into an empty folder", checks, "bare: QNAM + SHA-256 + QSaveFile", bareChecks);
    print("load of that cache", loads, "bare: read + Base64 + SHA-256", bareLoads);
    measureKeystrokes(searched, runs);
    std::printf("stall: the longest gap between 1 ms ticks on the main thread, less 1 ms (goal: under %d ms)\n",
                kStallGoalMs);
    return 0;
}
