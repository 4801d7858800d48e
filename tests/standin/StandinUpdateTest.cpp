// The stand-in's application updates: what the version policy, the current release and the feed say with and
// without a published package (read with the client's own records and rules), and what the package path sends
// for each scripted reply, as it goes on the wire.

#include "StandinTestClient.h"

#include "FileBodyWriter.h"

#include "domain/update/ClientVersionPolicy.h"
#include "domain/update/MacPublishedRelease.h"
#include "domain/update/MacUpdateError.h"
#include "domain/update/MacUpdateFeed.h"
#include "domain/update/MacUpdateRules.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTemporaryDir>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

using PackageReply = StandinServer::PackageReply;

// Larger than several of the writer's pieces and not a multiple of one, so the pieces' seams are all crossed.
constexpr qint64 kPackageSize = FileBodyWriter::kPieceBytes * 12 + 1000;
// The space matters: the feed must percent-encode it in the package's URL yet keep it in the file
// name.
const QString kPackageName = u"ZovevideMac 0.2.0.tar.gz"_s;

// Each test starts with no package published and calls publish() where it needs one; get() sends
// its requests with a client that trusts the test certificate.
class StandinUpdateTest : public StandinFixture
{
protected:
    void SetUp() override
    {
        StandinFixture::SetUp();
        ASSERT_TRUE(m_folder.isValid());
    }

    Exchange get(const QString& path) { return exchange(server().baseUrl().resolved(QUrl(path))); }

    // Writes bytes that repeat nowhere (a misplaced piece would show) and publishes them as version 0.2.0.
    QByteArray publish()
    {
        // Rounded up to whole 32-bit words, so the cast below never reads past the list: 5 bytes
        // would take 2 words.
        QList<quint32> words((kPackageSize + 3) / 4);
        // The fixed seed gives the same bytes on each call and each run, so a failure can be
        // repeated.
        QRandomGenerator(20260301).fillRange(words.data(), words.size());
        const QByteArray bytes = QByteArray(reinterpret_cast<const char*>(words.constData()), kPackageSize);
        QFile file(m_folder.filePath(kPackageName));
        // EXPECT rather than ASSERT, which can't be used in a function that returns a value; a
        // failure here is recorded and the test goes on.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == kPackageSize);
        // Closing flushes the buffered bytes, so the server finds the whole file when it is
        // published.
        file.close();
        EXPECT_TRUE(server().publishUpdatePackage(file.fileName(), u"0.2.0"_s)) << server().errorString().toStdString();
        return bytes;
    }

    static QJsonObject object(const Exchange& reply) { return QJsonDocument::fromJson(reply.body).object(); }

private:
    QTemporaryDir m_folder;
};

TEST_F(StandinUpdateTest, OffersNoUpdateUntilAPackageIsPublished)
{
    const Exchange policy = get(StandinServer::kVersionPolicyPath + u"?platform=macOS&clientVersion=0.1.9"_s);
    ASSERT_EQ(policy.status, 200);
    EXPECT_EQ(object(policy), QJsonObject({{u"currentVersion"_s, u"0.1.9"_s}}));

    const Exchange current = get(StandinServer::kCurrentReleasePath + u"?platform=macOS"_s);
    ASSERT_EQ(current.status, 200);
    const MacPublishedRelease release = MacPublishedRelease::fromJson(object(current));
    EXPECT_EQ(release.version, u"0.1.9"_s);
    EXPECT_FALSE(release.downloadUrl);
    EXPECT_THROW(MacUpdateFeed::fromRelease(release), MacUpdateError);

    for (const QString& path :
         QStringList{StandinServer::kUpdateFeedPath, StandinServer::kUpdatePackagesPath + u"/a.tar.gz"_s}) {
        SCOPED_TRACE(path.toStdString());
        const Exchange missing = get(path);
        EXPECT_EQ(missing.status, 404);
        EXPECT_TRUE(object(missing).value(u"message"_s).isString());
    }

    // A file that can't be read is refused, with its path in the error, and leaves nothing
    // published.
    EXPECT_FALSE(server().publishUpdatePackage(u"/nonexistent/package.tar.gz"_s, u"0.2.0"_s));
    EXPECT_TRUE(server().errorString().contains(u"/nonexistent/package.tar.gz"_s));
    EXPECT_FALSE(server().updatePackage());
}

TEST_F(StandinUpdateTest, DescribesThePublishedPackageAlikeEverywhereAndServesItsBytes)
{
    const QByteArray bytes = publish();
    // Ends with a slash, as the joins below rely on.
    const QString base = server().baseUrl().toString();

    const ClientVersionPolicy policy = ClientVersionPolicy::fromJson(
        object(get(StandinServer::kVersionPolicyPath + u"?platform=macOS&clientVersion=0.1.9"_s)));
    EXPECT_EQ(policy.currentVersion, u"0.2.0"_s);
    // ASSERT, because the URL is dereferenced next.
    ASSERT_EQ(policy.feedUrl, base + u"api/client/updates/feed"_s);

    const Exchange feedReply = exchange(QUrl(*policy.feedUrl));
    ASSERT_EQ(feedReply.status, 200);
    const MacUpdateFeed feed = MacUpdateFeed::fromJson(object(feedReply));
    EXPECT_EQ(feed.version, u"0.2.0"_s);
    // Size and hash are worked out here from the published bytes, so they check the server's own
    // figures. The URL holds %20 where the name holds a space.
    EXPECT_EQ(feed.installer,
              (MacUpdateFeed::Installer{
                  base + u"api/client/updates/packages/ZovevideMac%200.2.0.tar.gz"_s, kPackageName, kPackageSize,
                  QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())}));
    const MacUpdateRules::TrustedHosts hosts{u"127.0.0.1"_s, u"127.0.0.1"_s};
    EXPECT_EQ(MacUpdateRules::firstBrokenRule(feed, hosts), std::nullopt);
    // The current release stands for the same feed.
    EXPECT_EQ(MacUpdateFeed::fromRelease(MacPublishedRelease::fromJson(
                  object(get(StandinServer::kCurrentReleasePath + u"?platform=macOS"_s)))),
              feed);

    const Exchange package = exchange(QUrl(feed.installer.url));
    EXPECT_EQ(package.status, 200);
    EXPECT_EQ(package.contentType, "application/octet-stream");
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print the whole package.
    EXPECT_TRUE(package.body == bytes);
    EXPECT_EQ(server().requestsTo(StandinServer::kUpdateFeedPath).size(), 1);
    EXPECT_EQ(server().requestsTo(server().updatePackagePath()).size(), 1);
}

// A raw GET over TLS, so that the head, the framing and the connection's end can be seen.
struct RawReply
{
    QByteArray head;
    QByteArray body; // without the chunk framing
    bool lastChunk = false;
    bool closed = false;
    // From sending the request until the wait for the body ended: neither the TLS handshake nor
    // the closing wait counts.
    qint64 elapsedMs = 0;
};

// Takes the complete chunks off the front of `wire`.
void unchunk(QByteArray& wire, RawReply& reply)
{
    // For 5 CR LF hello CR LF, lineEnd is 1 and size is 5, so 1 + 2 + 5 + 2 = 10 bytes are
    // removed. The loop goes on until no complete chunk is left.
    for (;;) {
        const qsizetype lineEnd = wire.indexOf("\r\n");
        if (lineEnd < 0)
            return;
        bool ok = false;
        const qsizetype size = wire.left(lineEnd).toLongLong(&ok, 16);
        // A chunk still arriving stays in `wire` until a later call finds it whole; a size line
        // that isn't hexadecimal stays too.
        if (!ok || wire.size() < lineEnd + 2 + size + 2)
            return;
        reply.body += wire.mid(lineEnd + 2, size);
        reply.lastChunk = reply.lastChunk || size == 0;
        wire.remove(0, lineEnd + 2 + size + 2);
    }
}

// Reads until the declared length has come, the connection has closed or `enough` bytes of the body have come,
// then briefly for anything that follows.
RawReply rawGet(quint16 port, const QString& host, const QString& path, qint64 enough)
{
    QSslSocket socket;
    socket.setSslConfiguration(StandinFixture::trustingSsl());
    socket.connectToHostEncrypted(u"127.0.0.1"_s, port);
    RawReply reply;
    // Without an encrypted connection the head stays empty, so the caller's status check fails.
    if (!waitUntil([&] { return socket.isEncrypted(); }))
        return reply;
    QElapsedTimer elapsed;
    elapsed.start();
    // No Connection: close is sent, so HTTP/1.1 keeps the connection open by default and a close
    // is the server's own doing.
    socket.write("GET /" + path.toUtf8() + " HTTP/1.1\r\nHost: " + host.toUtf8() + ':' + QByteArray::number(port) +
                 "\r\n\r\n");
    QByteArray received;
    std::optional<qint64> declared;
    bool chunked = false;
    // Called again and again while waiting, so it carries on from what earlier calls left: first
    // the head, then the body by its framing.
    const auto drain = [&] {
        received += socket.readAll();
        reply.closed = socket.state() == QAbstractSocket::UnconnectedState;
        if (reply.head.isEmpty()) {
            const qsizetype end = received.indexOf("\r\n\r\n");
            // Until the blank line comes, the partial head stays in `received`.
            if (end < 0)
                return;
            reply.head = received.left(end);
            received.remove(0, end + 4);
            for (const QByteArray& line : reply.head.split('\n')) {
                // The prefix is 16 characters long; trimming drops the CR that splitting at LF
                // leaves behind.
                if (line.startsWith("Content-Length: "))
                    declared = line.mid(16).trimmed().toLongLong();
                chunked = chunked || line.trimmed() == "Transfer-Encoding: chunked";
            }
        }
        if (chunked) {
            unchunk(received, reply);
        } else {
            reply.body += received;
            received.clear();
        }
    };
    const auto complete = [&] {
        drain();
        // `enough` bounds replies that would never end or take too long; the body can overshoot
        // it, since a drain takes all that has come.
        return reply.closed || reply.lastChunk || reply.body.size() >= enough ||
               (declared && reply.body.size() >= *declared);
    };
    waitUntil(complete, 10000);
    // Taken before the extra wait below, which would otherwise add to a row's time.
    reply.elapsedMs = elapsed.elapsed();
    // Catches surplus bytes after the declared length and a close that comes a little late.
    waitUntil(
        [&] {
            drain();
            return reply.closed;
        },
        100);
    return reply;
}

TEST_F(StandinUpdateTest, AnswersThePackageRequestAsScripted)
{
    const QByteArray bytes = publish();
    // Only named in the Location header: rawGet follows no redirect, so the host needn't exist.
    server().setTrustedUpdateHost(u"updates.wx.test"_s);
    const QString path = server().updatePackagePath();
    const QByteArray port = QByteArray::number(server().port());
    const QByteArray full = "Content-Length: " + QByteArray::number(kPackageSize);
    QByteArray flipped = bytes;
    // One inverted byte keeps the length right, so only the content differs.
    flipped[kPackageSize / 2] = char(~flipped[kPackageSize / 2]);
    const QByteArray padding(StandinServer::kWrongSizeBytes, '\0');
    constexpr qint64 throttledPieces = 3;

    struct Row
    {
        const char* name;
        PackageReply reply;
        int status;
        QByteArray line; // a line the head must hold
        std::optional<QByteArray> body;
        bool closed = false;
        qint64 enough = kPackageSize * 2; // read no further than this
        QString host = u"127.0.0.1"_s;
        qint64 minimumMs = 0;
    };
    // The wrong-size replies declare the length they really send. The truncated one declares the
    // full size, sends half and closes, the only row that expects a close. Three throttled pieces
    // need at least two intervals, as the first may come at once.
    const Row rows[] = {
        {"good", PackageReply::good, 200, full, bytes},
        {"wrong bytes", PackageReply::wrongBytes, 200, full, flipped},
        {"shorter", PackageReply::shorter, 200,
         "Content-Length: " + QByteArray::number(kPackageSize - StandinServer::kWrongSizeBytes),
         bytes.left(kPackageSize - StandinServer::kWrongSizeBytes)},
        {"longer", PackageReply::longer, 200,
         "Content-Length: " + QByteArray::number(kPackageSize + StandinServer::kWrongSizeBytes), bytes + padding},
        // Read until well past the file: zero bytes follow it, and no last chunk ends them.
        {"endless", PackageReply::endless, 200, "Transfer-Encoding: chunked",
         bytes + QByteArray(2 * FileBodyWriter::kPieceBytes, '\0'), false,
         kPackageSize + 2 * FileBodyWriter::kPieceBytes},
        {"truncated", PackageReply::truncated, 200, full, bytes.left(kPackageSize / 2), true},
        {"not found", PackageReply::notFound, 404, "Content-Type: application/json", std::nullopt},
        // The first pieces, each an interval after the one before.
        {"throttled", PackageReply::throttled, 200, full, bytes.left(throttledPieces * StandinServer::kThrottledBytes),
         false, throttledPieces * StandinServer::kThrottledBytes, u"127.0.0.1"_s,
         (throttledPieces - 1) * StandinServer::kThrottledIntervalMs},
        {"to localhost", PackageReply::redirectToOtherHostName, 302,
         "Location: https://localhost:" + port + '/' + path.toUtf8(), std::nullopt},
        {"to 127.0.0.1 when asked on localhost", PackageReply::redirectToOtherHostName, 302,
         "Location: https://127.0.0.1:" + port + '/' + path.toUtf8(), std::nullopt, false, kPackageSize * 2,
         u"localhost"_s},
        {"to http", PackageReply::redirectToHttp, 302, "Location: http://127.0.0.1:" + port + '/' + path.toUtf8(),
         std::nullopt},
        {"to the trusted host", PackageReply::redirectToTrustedHost, 302,
         "Location: https://updates.wx.test:" + port + '/' + path.toUtf8(), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Scripts one reply, which the single request below uses up, so rows don't affect each
        // other.
        server().scriptPackage(row.reply);
        const RawReply raw = rawGet(server().port(), row.host, path, row.enough);
        QList<QByteArray> lines;
        for (const QByteArray& line : raw.head.split('\n'))
            lines.append(line.trimmed());
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.first().startsWith(QByteArray("HTTP/1.1 " + QByteArray::number(row.status) + ' ')))
            << lines.first().toStdString();
        EXPECT_TRUE(lines.contains(row.line)) << raw.head.toStdString();
        if (row.body) {
            // Cut to `enough`, since what was read can go past it, as in the endless row.
            EXPECT_TRUE(raw.body.left(row.enough) == *row.body) << raw.body.size() << " bytes";
        }
        // Holds for every row, the endless one included: its chunks go on without the closing one.
        EXPECT_FALSE(raw.lastChunk);
        EXPECT_EQ(raw.closed, row.closed);
        EXPECT_GE(raw.elapsedMs, row.minimumMs);
    }
}

TEST_F(StandinUpdateTest, ScriptedPackageRepliesComeInTurnThenTheGoodOne)
{
    const QByteArray bytes = publish();
    const QUrl package = server().baseUrl().resolved(QUrl(server().updatePackagePath()));
    server().scriptPackage(PackageReply::notFound, 2);
    server().scriptPackage(PackageReply::redirectToOtherHostName);
    // Another file name is not the package: it takes nothing from the queue.
    EXPECT_EQ(get(StandinServer::kUpdatePackagesPath + u"/other.tar.gz"_s).status, 404);
    EXPECT_EQ(exchange(package).status, 404);
    EXPECT_EQ(exchange(package).status, 404);
    // The test certificate names localhost too, so the redirect can be followed to the good reply.
    const Exchange redirected = exchange(package);
    EXPECT_EQ(redirected.status, 200);
    EXPECT_TRUE(redirected.body == bytes);
    const QList<RecordedRequest> requests = server().requestsTo(server().updatePackagePath());
    // Two 404s, the redirect and the good reply after it; the other file name was a different
    // path. ASSERT, because last() needs a non-empty list.
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests.last().header("Host"), "localhost:" + QByteArray::number(server().port()));
}

TEST_F(StandinUpdateTest, ResetWithdrawsThePackage)
{
    publish();
    server().scriptPackage(PackageReply::notFound);
    server().setTrustedUpdateHost(u"updates.wx.test"_s);
    server().reset();

    EXPECT_FALSE(server().updatePackage());
    EXPECT_EQ(server().trustedUpdateHost(), u"localhost"_s);
    EXPECT_EQ(object(get(StandinServer::kVersionPolicyPath)), QJsonObject({{u"currentVersion"_s, u"0.1.9"_s}}));
    EXPECT_EQ(get(StandinServer::kUpdateFeedPath).status, 404);
    EXPECT_EQ(get(StandinServer::kUpdatePackagesPath + u'/' + kPackageName).status, 404);
    // Published again, the package is served: the scripted reply went with the reset.
    publish();
    // A 404 left in the queue would answer here instead of the package.
    EXPECT_EQ(get(server().updatePackagePath()).status, 200);
}

} // namespace
