// Staging of a 128 MiB update package from the stand-in service, which runs as a process of its own so that
// neither its time nor its memory is counted here, against a bare baseline: a QNetworkAccessManager GET of the
// same package streamed to a file, then one OpenSSL SHA-256 pass over it. Each run starts from an empty staging
// folder; the two alternate. Reported: the median time of each and their ratio, and each one's peak memory
// growth (the high-water mark of resident memory, reset before each run, less the resident memory at its start).

#include "bench/BenchError.h"
#include "bench/MainThreadMeasures.h"
#include "bench/RunsOption.h"
#include "bench/SpawnedProcess.h"
#include "api/core/APIClient.h"
#include "api/update/MacUpdateService.h"
#include "support/TestCertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace Qt::Literals::StringLiterals;
using namespace MainThreadMeasures;

constexpr int kDefaultRuns = 7;
// A whole number of MiB, so the loop in writePackage ends on exactly this size after 128 pieces;
// any other size would be rounded up to the next piece.
constexpr qint64 kPackageBytes = 128LL * 1024 * 1024;
constexpr int kRunLimitMs = 120000;

// A gzip-headed file of random bytes, written in 1 MiB pieces.
void writePackage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw BenchError(u"cannot write the package: "_s + file.errorString());
    QByteArray piece(1024 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < kPackageBytes; written += piece.size()) {
        // The fill takes a count of four-byte values: 1,048,576 / 4 = 262,144 covers the whole
        // piece, which is why it may start out uninitialized.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(piece.data()), piece.size() / 4);
        // The header bytes go in after the fill, which would otherwise overwrite them, and only at
        // the start of the file.
        if (written == 0) {
            piece[0] = char(0x1f);
            piece[1] = char(0x8b);
        }
        file.write(piece);
    }
}

// Returns the number after `field` in this process's status, or 0 when the file can't be opened or
// has no such line. `field` must include the colon: from "VmRSS:    5120 kB", cutting the six
// characters of "VmRSS:" and trimming leaves "5120 kB", whose first word gives 5120.
qint64 procStatusKiB(const char* field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Resets the high-water mark of resident memory, so the next reading is this run's own peak.
qint64 resetPeak()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    // Read after the reset, as the starting level that the run's peak is measured from.
    return procStatusKiB("VmRSS:");
}

// Hashes in pieces of 1 MiB, so the pass adds little to the bare run's peak memory whatever the
// file's size. The result is lower-case hex, and callers must compare it with a lower-case digest.
QString sha256Hex(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw BenchError(u"cannot read the download"_s);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), chunk.size());
        // Zero is the end of the file and a negative count a read error; both end the loop.
        if (read <= 0)
            break;
        EVP_DigestUpdate(context.get(), chunk.constData(), size_t(read));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

// The baseline: the package streamed to a file as it arrives, then hashed once.
bool bareDownload(QNetworkAccessManager& manager, const QUrl& url, const QSslConfiguration& tls, const QString& path,
                  const QString& expectedSha)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QNetworkRequest request(url);
    request.setSslConfiguration(tls);
    QNetworkReply* reply = manager.get(request);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { file.write(reply->readAll()); });
    const bool ended = spinUntil([&] { return reply->isFinished(); }, kRunLimitMs);
    // Takes what arrived after the last readyRead was handled, so the file is complete before it
    // is hashed.
    file.write(reply->readAll());
    // Closing flushes QFile's buffer; sha256Hex opens the same path anew and would otherwise miss
    // the tail.
    file.close();
    const bool ok = ended && reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    // The hash pass runs only after a download that ended well, and it falls inside the time the
    // caller measures.
    return ok && sha256Hex(path) == expectedSha;
}

// One entry per run in both vectors, so the same index means the same run.
struct Series
{
    std::vector<double> ms;
    std::vector<double> peakMiB;
};

void report(const char* name, const Series& series)
{
    std::printf("%-6s median %8.1f ms  p90 %8.1f ms   peak memory growth median %6.1f MiB  max %6.1f MiB\n", name,
                percentile(series.ms, 0.5), percentile(series.ms, 0.9), percentile(series.peakMiB, 0.5),
                percentile(series.peakMiB, 1));
}

int run(int runs)
{
    QTemporaryDir root;
    if (!root.isValid())
        throw BenchError(u"no temporary folder"_s);
    const QDir folder(root.path());
    const QString package = folder.filePath(u"ZovevideMac-0.2.0.tar.gz"_s);
    writePackage(package);

    // The helper only has to exist for staging to finish.
    folder.mkpath(u"helpers"_s);
    QFile helper(folder.filePath(u"helpers/Shiftwell"_s));
    if (!helper.open(QIODevice::WriteOnly))
        throw BenchError(u"cannot write the helper stand-in"_s);
    helper.close();
    qputenv("ZOVEVIDE_HELPERS_DIR", QFile::encodeName(folder.filePath(u"helpers"_s)));
    // Moves the data folder under the temporary root, so that the updates folder emptied before
    // each run is the bench's own and not the user's.
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath(u"data"_s)));

    const TestCertificates& certificates = TestCertificates::get();
    if (!certificates.isValid())
        throw BenchError(certificates.error);
    const QString standinOutput = folder.filePath(u"standin.out"_s);
    SpawnedProcess standin(QStringLiteral(ZV_STANDIN_EXECUTABLE), QProcessEnvironment::systemEnvironment(),
                           standinOutput,
                           {u"--cert"_s, certificates.certPem, u"--key"_s, certificates.keyPem, u"--port"_s, u"0"_s,
                            u"--update-package"_s, package, u"--update-version"_s, u"0.2.0"_s});
    int port = 0;
    // Reads the whole output again on each try until the port is known or the process has ended.
    // "listening " has ten characters, so "listening 40123" gives 40123.
    spinUntil(
        [&] {
            QFile output(standinOutput);
            if (output.open(QIODevice::ReadOnly)) {
                for (const QByteArray& line : output.readAll().split('\n')) {
                    if (line.startsWith("listening "))
                        port = line.mid(10).toInt();
                }
            }
            return port != 0 || !standin.isRunning();
        },
        30000);
    // Reached after 30 seconds without a port or after an early exit; the process's own output
    // goes into the message to show which.
    if (port == 0) {
        QFile output(standinOutput);
        output.open(QIODevice::ReadOnly);
        throw BenchError(u"the stand-in did not start: it "_s + standin.exitDescription() + u"; "_s +
                         QString::fromUtf8(output.readAll()));
    }

    APIClient::Configuration configuration;
    configuration.baseURL = QUrl(u"https://127.0.0.1:%1/"_s.arg(port));
    configuration.trustedUpdateHost = u"localhost"_s;
    configuration.extraCaCertificatesFile = certificates.caPem;
    APIClient api(configuration);
    // Fetched once, before the timed runs, so that both operations work from the same feed entry
    // and neither is charged for it.
    const std::optional<MacUpdateFeed> feed =
        finished(api.macUpdateFeed(configuration.baseURL.resolved(QUrl(u"api/client/updates/feed"_s))), 30000);
    if (!feed)
        throw BenchError(u"no feed"_s);
    const QUrl installRoot = QUrl::fromLocalFile(folder.filePath(u"install"_s));

    // Shared by all bare runs, so a connection that is still open can be used again.
    QNetworkAccessManager bareManager;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(tls.caCertificates() + QSslCertificate::fromPath(certificates.caPem));
    const QString updates = folder.filePath(u"data/声笺/Updates"_s);
    const QString bareFile = folder.filePath(u"bare.tar.gz"_s);

    Series staged;
    Series bare;
    std::printf("staging a %lld MiB package from the stand-in (own process), %d runs each, alternating\n",
                kPackageBytes / (1024 * 1024), runs);
    for (int i = 0; i < runs; ++i) {
        // Emptying the folder comes before the memory reset and the clock, so its cost is in
        // neither figure.
        QDir(updates).removeRecursively();
        qint64 start = resetPeak();
        QElapsedTimer elapsed;
        elapsed.start();
        const std::optional<MacUpdateService::StagedUpdate> result =
            finished(MacUpdateService::stage(api, *feed, installRoot), kRunLimitMs);
        staged.ms.push_back(double(elapsed.nsecsElapsed()) / 1e6);
        // Must be read before the bare run resets the mark. Both readings are in KiB: from 40,960
        // at the start to a peak of 51,200 is 10,240, or 10 MiB of growth.
        staged.peakMiB.push_back(double(procStatusKiB("VmHWM:") - start) / 1024);
        if (!result)
            throw BenchError(u"staging failed"_s);

        QFile::remove(bareFile);
        start = resetPeak();
        elapsed.restart();
        if (!bareDownload(bareManager, QUrl(feed->installer.url), tls, bareFile, feed->installer.sha256.toLower()))
            throw BenchError(u"the bare download failed"_s);
        bare.ms.push_back(double(elapsed.nsecsElapsed()) / 1e6);
        bare.peakMiB.push_back(double(procStatusKiB("VmHWM:") - start) / 1024);
    }
    report("stage", staged);
    report("bare", bare);
    // Above 1 means staging is slower: medians of 900 ms and 600 ms give 1.50.
    std::printf("ratio stage / bare: median %.2f\n", percentile(staged.ms, 0.5) / percentile(bare.ms, 0.5));
    return 0;
}

} // namespace

// Exits with 0 after a full report, 1 on a BenchError and 2 when runsOption yields no run count.
// The application object comes first because the network classes and their event loop need it.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const std::optional<int> runs = runsOption(argc, argv, kDefaultRuns, "bench_update_staging");
    if (!runs)
        return 2;
    try {
        return run(*runs);
    } catch (const BenchError& error) {
        std::fprintf(stderr, "bench_update_staging: %s\n", qPrintable(error.description()));
        return 1;
    }
}
