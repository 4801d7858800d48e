// The stand-in's system content: what it publishes, the releases its builder makes (checked with the
// client's own rules) and the reply shapes a content test can ask for, as they go on the wire.

#include "StandinLogCapture.h"
#include "StandinTestClient.h"

#include "StandinContent.h"
#include "StandinRelease.h"

#include "domain/library/SystemContentBatch.h"
#include "domain/library/SystemContentManifest.h"
#include "domain/library/SystemRoleSnapshot.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>

#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Adds the client's two steps to the common fixture: a GET that may carry an entity tag, and the
// walk from the manifest to the release it names.
class StandinContentTest : public StandinFixture
{
protected:
    // An empty tag sends no If-None-Match header at all. The quotes are part of the tag, so
    // callers pass them along, as in "\"role-content-1\"".
    Exchange get(const QString& path, const QByteArray& entityTag = {})
    {
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!entityTag.isEmpty())
            headers.append({"If-None-Match", entityTag});
        return exchange(server().baseUrl().resolved(QUrl(path)), "GET", {}, headers);
    }

    // What the client makes of the published content: the manifest, then the release it names.
    SystemRoleSnapshot fetchAndValidate()
    {
        const Exchange manifest = get(StandinContent::kManifestPath);
        EXPECT_EQ(manifest.status, 200);
        SystemContentBatch batch;
        batch.manifest = SystemContentManifest::decode(manifest.body);
        // The manifest's URL begins with a slash, which mid(1) removes to give the same relative
        // form as kManifestPath.
        const Exchange release = get(batch.manifest.bundleUrl.mid(1));
        EXPECT_EQ(release.status, 200);
        // Passed on as the bytes received and not parsed first, because the manifest's sha256 is
        // taken over the exact text of the release.
        batch.bytes = release.body;
        return batch.validated(std::nullopt);
    }
};

TEST_F(StandinContentTest, PublishesTheNewestManifestAndEveryRelease)
{
    // Held in an optional so that reset() can end the capture halfway through the test. Only the
    // two requests in between belong in the log; the many that follow would break the comparison.
    std::optional<StandinLogCapture> log(std::in_place);
    const Exchange fresh = get(StandinContent::kManifestPath);
    const Exchange unchanged = get(StandinContent::kManifestPath, "\"role-content-1\"");
    log.reset();
    EXPECT_EQ(StandinLogCapture::lines(),
              QStringList({u"GET /api/client/role-content/manifest 200"_s,
                           u"GET /api/client/role-content/manifest 304 If-None-Match: \"role-content-1\""_s}));

    // A fresh service: revision 1 of the valid release.
    ASSERT_EQ(fresh.status, 200);
    // Compares the whole object, so a member too many fails as much as a wrong or a lacking one.
    EXPECT_EQ(QJsonDocument::fromJson(fresh.body).object(),
              QJsonObject({{u"schemaVersion"_s, 1},
                           {u"revision"_s, 1},
                           {u"publishedAt"_s, u"2026-03-01T08:00:00Z"_s},
                           {u"sha256"_s, SystemRoleSnapshot::hash(StandinRelease::valid().toJson())},
                           {u"bundleUrl"_s, u"/api/client/role-content/releases/1"_s}}));
    EXPECT_EQ(unchanged.status, 304);
    EXPECT_TRUE(unchanged.body.isEmpty());
    EXPECT_EQ(fetchAndValidate().revision, 1);

    // A newer release: the manifest names it, the older one stays downloadable, no other one exists.
    const StandinRelease second = StandinRelease::valid(2, u"2026-03-02T08:00:00.250+08:00"_s);
    // The second time has a fraction and an offset other than Z, and must come back from the
    // client's side as it was given.
    server().content().publish(second.revision, second.publishedAt, second.toJson());
    // The tag that got a 304 above is now out of date and gets the full manifest; the tag of
    // revision 2 takes its place.
    EXPECT_EQ(get(StandinContent::kManifestPath, "\"role-content-1\"").status, 200);
    EXPECT_EQ(get(StandinContent::kManifestPath, "\"role-content-2\"").status, 304);
    EXPECT_EQ(fetchAndValidate().publishedAt, second.publishedAt);
    EXPECT_EQ(get(StandinContent::releasePath(1)).body, StandinRelease::valid().toJson());
    // One path has a well-formed revision that was not published, the other has a word where the
    // number belongs.
    for (const QString& missing :
         QStringList{StandinContent::releasePath(3), StandinContent::kReleasesPath + u"/two"_s})
        EXPECT_EQ(get(missing).status, 404) << missing.toStdString();

    server().reset();
    EXPECT_EQ(server().content().revision(), 1);
}

TEST_F(StandinContentTest, BuildsReleasesThatPassTheClientsRules)
{
    // Goes through JSON text and back, so the rules are checked on what would be sent and not on
    // the builder's own objects.
    const SystemRoleSnapshot valid = SystemRoleSnapshot::fromJson(
        QJsonDocument::fromJson(StandinRelease::valid(5, u"2026-03-01T08:00:00.5Z"_s).toJson()).object());
    EXPECT_NO_THROW(valid.validate());
    EXPECT_EQ(valid.revision, 5);
    EXPECT_EQ(valid.publishedAt, u"2026-03-01T08:00:00.5Z"_s);
    QStringList roles;
    for (const SystemRoleDefinition& role : valid.roles)
        roles.append(role.id + u' ' + role.name);
    EXPECT_EQ(roles, QStringList({u"personal-daily 个人日常"_s, u"sales-recruitment 招商销售"_s,
                                  u"retail-sales 零售销售"_s, u"cash-sales 相亲销售"_s}));
    QStringList documents;
    for (const SystemRoleDocument& d : valid.documents) {
        if (d.roleId == u"retail-sales"_s)
            documents.append(d.category + u' ' + d.fileName);
    }
    EXPECT_EQ(documents, QStringList({u"personal 角色档案.md"_s, u"personal 我的习惯.md"_s,
                                      u"capability 违禁词替换.md"_s, u"knowledge 产品库.md"_s}));
    // The total over the four roles, of which the four listed above belong to retail-sales.
    EXPECT_EQ(valid.documents.size(), 16);

    const QByteArray largeBody = StandinRelease::large().toJson();
    // The size must lie between 16,711,680 and 16,777,216 bytes, that is, under 16 MiB by less
    // than 64 KiB, so the release stays a test of nearly the largest size.
    EXPECT_LT(largeBody.size(), 16 << 20);
    EXPECT_GT(largeBody.size(), (16 << 20) - (64 << 10));
    const SystemRoleSnapshot large = SystemRoleSnapshot::fromJson(QJsonDocument::fromJson(largeBody).object());
    EXPECT_EQ(large.documents.size(), 1000);
    EXPECT_NO_THROW(large.validate());
}

// One raw exchange over TLS, so that the framing itself can be seen: what arrives until the body
// ends with `wire` or the connection closes, then a short grace for anything sent after it (which
// would have come in the same write), or until the connection closes when that is expected.
struct RawExchange
{
    QByteArray head;
    QByteArray body;
    bool closed = false;
    qint64 elapsedMs = 0;
};

// `path` comes without its leading slash, which the request line adds. If the encrypted connection
// does not come about, the result is returned empty. `closes` only sets how long to wait for the
// end of the connection.
RawExchange rawGet(quint16 port, const QString& path, const QByteArray& wire, bool closes)
{
    QSslSocket socket;
    socket.setSslConfiguration(StandinFixture::trustingSsl());
    socket.connectToHostEncrypted(u"127.0.0.1"_s, port);
    RawExchange result;
    if (!waitUntil([&] { return socket.isEncrypted(); }))
        return result;
    QElapsedTimer elapsed;
    elapsed.start();
    // No Connection header is sent, and HTTP/1.1 then keeps the connection open by default, so a
    // close seen here is the server's decision.
    socket.write("GET /" + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray received;
    // Splits everything received so far anew at each call, so a blank line cut in two by separate
    // reads is still found. Until it has arrived, all bytes count as head and the body is empty;
    // the 4 skips the blank line's "\r\n\r\n".
    const auto drain = [&] {
        received += socket.readAll();
        result.closed = socket.state() == QAbstractSocket::UnconnectedState;
        const qsizetype end = received.indexOf("\r\n\r\n");
        result.head = end < 0 ? received : received.left(end);
        result.body = end < 0 ? QByteArray() : received.mid(end + 4);
    };
    waitUntil([&] {
        drain();
        return result.body.endsWith(wire) || result.closed;
    });
    // Taken before the grace below, which would otherwise count towards a case's minimum time.
    result.elapsedMs = elapsed.elapsed();
    // Running out of time is the normal outcome for a connection that stays open, so the result is
    // ignored. The short limit of 100 keeps those cases quick, while an expected close gets up to
    // 5000.
    waitUntil(
        [&] {
            drain();
            return result.closed;
        },
        closes ? 5000 : 100);
    return result;
}

TEST_F(StandinContentTest, ShapesTheBodyAsATestAsks)
{
    struct Case
    {
        const char* name;
        StandinReply reply;
        QByteArray line;   // a line the head must hold
        QByteArray absent; // a header it must not
        QByteArray wire;   // the body exactly as sent
        bool closed;
        qint64 minimumMs = 0;
    };
    // Constant, so each row builds its variant from the same untouched reply.
    const StandinReply plain = StandinReply::raw(200, "hello");
    // In the chunked rows "5" is the length of "hello" and the "0" chunk marks the end, which
    // withoutEnd() leaves off. The row declaring 9 sends 5 bytes and leaves the connection open,
    // so a client would go on waiting for 4 more. Trickled by 2, the body goes out as "he", "ll",
    // "o": two gaps of 30 ms make the minimum of 60.
    const Case cases[] = {
        {"with its length", plain, "Content-Length: 5", "Transfer-Encoding", "hello", false},
        {"declaring more than it sends", plain.declaring(9), "Content-Length: 9", "Transfer-Encoding", "hello", false},
        {"chunked", plain.chunked(), "Transfer-Encoding: chunked", "Content-Length", "5\r\nhello\r\n0\r\n\r\n", false},
        {"chunked without end", plain.chunked().withoutEnd(), "Transfer-Encoding: chunked", "Content-Length",
         "5\r\nhello\r\n", false},
        {"up to the connection's end", plain.untilClose(), "Connection: close", "Content-Length", "hello", true},
        {"no length and no end", plain.untilClose().withoutEnd(), "Connection: close", "Content-Length", "hello",
         false},
        // Three pieces, 30 ms apart.
        {"trickled", plain.trickled(2, 30), "Content-Length: 5", "Transfer-Encoding", "hello", false, 60},
        {"redirected", StandinReply::redirect(302, "/elsewhere"), "Location: /elsewhere", "Transfer-Encoding", "moved",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().script("GET", "shape", c.reply);
        const RawExchange raw = rawGet(server().port(), u"shape"_s, c.wire, c.closed);
        // Cut into trimmed lines so that a whole header is compared: "Content-Length: 5" does not
        // match "Content-Length: 55". The header that must be absent is instead searched for
        // anywhere in the head.
        QList<QByteArray> lines;
        for (const QByteArray& line : raw.head.split('\n'))
            lines.append(line.trimmed());
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.first().startsWith(QByteArray("HTTP/1.1 " + QByteArray::number(c.reply.status) + ' ')));
        EXPECT_TRUE(lines.contains(c.line)) << raw.head.toStdString();
        EXPECT_FALSE(raw.head.contains(c.absent)) << raw.head.toStdString();
        // Compared after the grace, so bytes sent beyond the expected ones show up here.
        EXPECT_EQ(raw.body, c.wire);
        EXPECT_EQ(raw.closed, c.closed);
        EXPECT_GE(raw.elapsedMs, c.minimumMs);
    }
}

} // namespace
