// The system content transport against the stand-in service over TLS: what it sends, what it takes,
// and each way it refuses an answer.

#include "api/content/SystemContentTransport.h"
#include "api/core/APIConfiguration.h"
#include "api/core/APIError.h"
#include "api/core/TransportError.h"
#include "domain/core/DecodingError.h"
#include "domain/library/LibraryFailure.h"
#include "domain/library/SystemContentBatch.h"
#include "domain/library/SystemRoleSnapshot.h"

#include "support/StandinFixture.h"
#include "support/TestSupport.h"
#include "support/TransportErrorNames.h"

#include "StandinContent.h"
#include "StandinRelease.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Outcome = TaskOutcome<std::optional<SystemContentBatch>>;

// Has no leading slash. Scripts take it as it is, while comparisons with recorded paths need
// absolute().
const QString manifestPath = StandinContent::kManifestPath;

// A fetch's outcome as one line: "batch <revision>", "unchanged", or the failure's type and text.
std::string describe(const Outcome& outcome)
{
    // Has to come first: without an error, an unfinished fetch would pass for a success and its
    // value would be read.
    if (!outcome.finished)
        return "unfinished";
    // Two optionals are nested here: the outer one is the task's result, the inner one is empty
    // when the held content is still current.
    if (!outcome.error)
        return *outcome.value ? "batch " + std::to_string((*outcome.value)->manifest.revision) : "unchanged";
    // Rethrowing is how the stored exception's type is found. Handlers are tried in order, so
    // std::exception has to stay last or it would take the types derived from it.
    try {
        std::rethrow_exception(outcome.error);
    } catch (const APIError& error) {
        if (error.kind() == APIError::Kind::server)
            return "APIError " + std::to_string(error.status()) + ' ' + error.message().toStdString();
        // Every kind other than server and invalidResponse reads as invalidData here, so a test of
        // a further kind would need a branch of its own.
        return error.kind() == APIError::Kind::invalidResponse ? "APIError invalidResponse" : "APIError invalidData";
    } catch (const TransportError& error) {
        return "TransportError " + transportKindName(error.kind());
    } catch (const LibraryFailure& error) {
        return "LibraryFailure " + error.description().toStdString();
    } catch (const DecodingError&) {
        return "DecodingError";
    } catch (const std::exception& error) {
        return std::string("other ") + error.what();
    }
}

// The rows for 301, 302 and 503 expect the same text with their own status.
const std::string notFound = "APIError 404 系统资料检查未完成";
const std::string tooLarge = "LibraryFailure 系统资料响应过大。";

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// JSON followed by spaces up to exactly `size` bytes: still the same JSON.
QByteArray padded(QByteArray json, qsizetype size)
{
    // Whitespace after a JSON value is allowed, so the size can be set to the byte: a body of 300
    // bytes padded to 32768 gets 32468 spaces. The body must not be longer than size already, as
    // nothing is cut off.
    json += QByteArray(size - json.size(), ' ');
    return json;
}

// A path as the stand-in records it.
QString absolute(const QString& path)
{
    return u'/' + path;
}

StandinReply jsonReply(const QByteArray& body)
{
    // Sent raw, so that the body goes out byte for byte as given, padding and broken JSON
    // included.
    return StandinReply::raw(200, body, "application/json");
}

class SystemContentTransportTest : public StandinFixture
{
protected:
    // The service's address and trust as the application reads them: the stand-in and the test CA.
    static APIConfiguration service() { return APIConfiguration::standard(); }

    // Builds a transport for a single fetch and runs it to its end, so nothing carries over from
    // one call to the next. Without a session the transport uses its own.
    static Outcome fetch(std::optional<qint64> prior, APIConfiguration configuration = service(),
                         QNetworkAccessManager* session = nullptr, SystemContentTransport::Timeouts timeouts = {})
    {
        SystemContentTransport transport(std::move(configuration), session, timeouts);
        return runTask(transport.fetch(prior), 20000);
    }

    void publish(const StandinRelease& release)
    {
        // Passes the release's own revision and time, so the manifest agrees with the body. Tests
        // of a disagreement call the content's publish directly with other values.
        server().content().publish(release.revision, release.publishedAt, release.toJson());
    }

    // Scripts the next manifest answer: the current one with `change` applied.
    void scriptManifest(const std::function<void(QJsonObject&)>& change)
    {
        // Starts from what is published at this moment, so a test has to publish first and script
        // afterwards.
        QJsonObject manifest = server().content().manifest();
        change(manifest);
        server().script("GET", manifestPath, jsonReply(compact(manifest)));
    }

    // In order of arrival, which lets a test check that the manifest is asked for before the
    // release.
    QStringList requestedPaths()
    {
        QStringList paths;
        for (const RecordedRequest& request : server().requests())
            paths.append(request.path);
        return paths;
    }
};

// Goes through the combinations of held and published revision and checks three things for each:
// the outcome, the exact list of paths, and the headers of every request. A held revision is
// offered as a tag, and the release is requested only once its manifest has been accepted.
TEST_F(SystemContentTransportTest, AsksWithTheHeldRevisionAndNoHeaderOfTheApplication)
{
    struct Case
    {
        const char* name;
        std::optional<qint64> prior;
        // Called after the server's reset, which would otherwise undo it.
        std::function<void()> setUp;
        std::string expected;
        // The revision whose release is asked for after the manifest, if any.
        std::optional<qint64> release;
    };
    const auto publishValid = [this](qint64 revision) {
        // Captures revision by value, because the returned function runs long after this call has
        // ended.
        return [=, this] { publish(StandinRelease::valid(revision)); };
    };
    const std::string invalidManifest = "LibraryFailure 系统资料清单无效。";
    const Case cases[] = {
        {"nothing held", std::nullopt, [] {}, "batch 1", 1},
        {"the held revision is current", 7, publishValid(7), "unchanged", std::nullopt},
        {"a newer revision", 7, publishValid(8), "batch 8", 8},
        {"the held revision answered in full", 7,
         [this] {
             publish(StandinRelease::valid(7));
             // The manifest is left unchanged, but scripting it sends it in full although the
             // request carries the matching tag. The held revision is thus fetched again and
             // accepted, where the row above it ends as unchanged.
             scriptManifest([](QJsonObject&) {});
         },
         "batch 7", 7},
        {"an older revision", 8, publishValid(7), invalidManifest, std::nullopt},
        {"not modified while nothing is held", std::nullopt,
         [this] { server().script("GET", manifestPath, StandinReply::empty(304)); },
         "LibraryFailure 没有可复用的系统资料缓存。", std::nullopt},
    };
    // What Qt itself sends; nothing of the application (no user agent of ours, no device or client
    // header, no token, no cache directives, no cookies).
    const QSet<QByteArray> allowed{"host",       "connection",   "accept-encoding", "accept-language",
                                   "user-agent", "if-none-match"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().reset();
        c.setUp();
        const Outcome outcome = fetch(c.prior);
        EXPECT_EQ(describe(outcome), c.expected);
        QStringList paths{absolute(manifestPath)};
        // A refused or unchanged manifest ends the fetch after one request; an accepted one leads
        // to exactly one more.
        if (c.release)
            paths.append(absolute(StandinContent::releasePath(*c.release)));
        EXPECT_EQ(requestedPaths(), paths);
        for (const RecordedRequest& request : server().requests()) {
            SCOPED_TRACE(request.path.toStdString());
            EXPECT_EQ(request.method, "GET");
            for (const auto& [name, value] : request.headers)
                EXPECT_TRUE(allowed.contains(name.toLower())) << name.toStdString() << ": " << value.toStdString();
            // Unless a request sets this header, Qt asks for compressed answers and unpacks them
            // by itself. With identity the bytes received are the body as the service holds it.
            EXPECT_EQ(request.header("Accept-Encoding"), "identity");
            EXPECT_FALSE(request.header("User-Agent").contains("Zovevide"));
            // The tag belongs to the manifest request alone, and only when a revision is held. The
            // request of the release that may follow must go without it.
            const bool tagged = c.prior && request.path == absolute(manifestPath);
            EXPECT_EQ(request.hasHeader("If-None-Match"), tagged);
            if (tagged) {
                // The quotation marks are part of an entity tag's syntax, so holding revision 7
                // sends "role-content-7" with them.
                EXPECT_EQ(request.header("If-None-Match"), "\"role-content-" + QByteArray::number(*c.prior) + '"');
            }
        }
        if (outcome.value && *outcome.value) {
            const SystemContentBatch& batch = **outcome.value;
            // The batch keeps the release exactly as it was sent, not written anew from the parsed
            // form.
            EXPECT_EQ(batch.bytes, server().content().release(batch.manifest.revision));
            EXPECT_TRUE(batch.originalNames.isEmpty());
            // Validated against the same held revision: one equal to it passes, as with the full
            // answer for 7.
            EXPECT_EQ(batch.validated(c.prior).documents.size(), 16);
        }
    }
}

// The rows follow the order of a fetch: first what fails at the manifest, then what fails at the
// release. Each changes as little as possible, so that the check it is meant for is the one that
// refuses.
TEST_F(SystemContentTransportTest, RefusesContentThatDoesNotHold)
{
    struct Case
    {
        const char* name;
        std::function<void()> setUp;
        std::string expected;
        // 1 when the manifest is refused and the release is never asked for, 2 when the fault
        // shows only in the answer for the release.
        int requests;
    };
    const Case cases[] = {
        {"a manifest that is no JSON",
         [this] { server().script("GET", manifestPath, jsonReply("<html>maintenance</html>")); }, "DecodingError", 1},
        {"a manifest pointing elsewhere",
         [this] {
             // Differs from the address of release 1 only by the slash at the end. A near match is
             // refused as well, before it is requested.
             scriptManifest([](QJsonObject& m) { m[u"bundleUrl"_s] = u"/api/client/role-content/releases/1/"_s; });
         },
         "LibraryFailure 系统资料清单无效。", 1},
        {"a manifest refused by the service",
         [this] { server().script("GET", manifestPath, StandinReply::json(503, QJsonObject{})); },
         "APIError 503 系统资料检查未完成", 1},
        {"a release the service does not have",
         [this] {
             scriptManifest([](QJsonObject& m) {
                 // Revision and address change together, so the manifest is consistent in itself
                 // and accepted; the failure then comes from the request of the release.
                 m[u"revision"_s] = 9;
                 m[u"bundleUrl"_s] = u"/api/client/role-content/releases/9"_s;
             });
         },
         notFound, 2},
        {"a release whose checksum differs",
         [this] { scriptManifest([](QJsonObject& m) { m[u"sha256"_s] = QString(64, u'A'); }); },
         "LibraryFailure 系统资料整包校验失败。", 2},
        {"a release published at another time than the manifest says",
         [this] {
             // The same instant, written with milliseconds.
             StandinRelease release = StandinRelease::valid(3, u"2026-03-01T08:00:00.000Z"_s);
             // The two times are compared as written, not as instants, so another spelling of the
             // same moment makes the batch inconsistent.
             server().content().publish(3, u"2026-03-01T08:00:00Z"_s, release.toJson());
         },
         "LibraryFailure 系统资料批次不一致。", 2},
        {"a release of another revision than the manifest says",
         [this] {
             // Offered as revision 3 with a body that says 4. The checksum is that of this body,
             // so the comparison of the revisions is what fails.
             server().content().publish(3, StandinRelease::kDefaultPublishedAt, StandinRelease::valid(4).toJson());
         },
         "LibraryFailure 系统资料批次不一致。", 2},
        {"a release that breaks a rule of the content",
         [this] {
             StandinRelease release = StandinRelease::valid(2);
             // Removed before the release is published, so the manifest's checksum covers the
             // reduced body and the refusal comes from the rules on the content.
             release.documents.removeIf(
                 [](const auto& d) { return d.roleId == u"cash-sales"_s && d.fileName == u"我的习惯.md"_s; });
             publish(release);
         },
         "LibraryFailure 系统资料缺少个人模板。", 2},
        {"a release body that is no JSON",
         [this] { server().content().publish(2, StandinRelease::kDefaultPublishedAt, "{\"revision\":2"); },
         "DecodingError", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().reset();
        c.setUp();
        EXPECT_EQ(describe(fetch(std::nullopt)), c.expected);
        EXPECT_EQ(server().requests().size(), c.requests);
    }
}

// Tries the size limits from both sides. A declared length can be refused at once, but a chunked
// body or one that runs to the connection's end announces no size and has to be counted as it
// arrives.
TEST_F(SystemContentTransportTest, HoldsNoMoreThanTheLimitWhateverTheFraming)
{
    const auto releaseReply = [this](const QByteArray& body) {
        // Published as well as scripted, because the manifest has to carry the checksum of this
        // very body. Otherwise the padded release of exactly 16 MiB would be refused for its
        // checksum instead of being accepted.
        server().content().publish(1, StandinRelease::kDefaultPublishedAt, body);
        return jsonReply(body);
    };
    const auto release = [](StandinReply reply) { return std::pair{StandinContent::releasePath(1), std::move(reply)}; };
    const auto manifest = [](StandinReply reply) { return std::pair{manifestPath, std::move(reply)}; };
    // Can be read once for all rows, as each reset brings back the revision 1 it describes.
    const QByteArray manifestBody = server().content().manifestBody();
    const QByteArray largeBody = StandinRelease::large().toJson();
    // Padding only adds bytes, so the large release has to start out below the limit.
    ASSERT_LT(largeBody.size(), SystemContentTransport::releaseLimit);

    struct Case
    {
        const char* name;
        // A function rather than a finished reply: the release rows publish while building theirs,
        // which has to happen after the reset. It also means that the bodies of 16 MiB are made
        // only when their row runs.
        std::function<std::pair<QString, StandinReply>()> reply;
        std::string expected;
    };
    // The limits themselves are allowed: 32768 bytes of manifest pass and 32769 don't, and for the
    // release 16 << 20, or 16777216 bytes, pass and 16777217 don't.
    const Case cases[] = {
        {"a manifest of exactly 32 KiB", [&] { return manifest(jsonReply(padded(manifestBody, 32768))); }, "batch 1"},
        {"a manifest of one byte more", [&] { return manifest(jsonReply(padded(manifestBody, 32769))); }, tooLarge},
        {"32 KiB chunked", [&] { return manifest(jsonReply(padded(manifestBody, 32768)).chunked()); }, "batch 1"},
        // Refused as the bytes arrive: the body never ends.
        {"one byte more chunked",
         [&] { return manifest(jsonReply(padded(manifestBody, 32769)).chunked().withoutEnd()); }, tooLarge},
        {"32 KiB up to the connection's end",
         [&] { return manifest(jsonReply(padded(manifestBody, 32768)).untilClose()); }, "batch 1"},
        {"one byte more up to the connection's end",
         [&] { return manifest(jsonReply(padded(manifestBody, 32769)).untilClose()); }, tooLarge},
        {"one byte more and no end",
         [&] { return manifest(jsonReply(padded(manifestBody, 32769)).untilClose().withoutEnd()); }, tooLarge},
        // Refused on the declared length alone: the few bytes sent never complete the body.
        {"a declared length over the limit", [&] { return manifest(jsonReply(manifestBody).declaring(32769)); },
         tooLarge},
        {"a short body without a length", [&] { return manifest(jsonReply(manifestBody).untilClose()); }, "batch 1"},
        {"a release of exactly 16 MiB", [&] { return release(releaseReply(padded(largeBody, 16 << 20))); }, "batch 1"},
        {"a release of one byte more", [&] { return release(releaseReply(padded(largeBody, (16 << 20) + 1))); },
         tooLarge},
        {"a release of one byte more, chunked and without end",
         [&] { return release(releaseReply(padded(largeBody, (16 << 20) + 1)).chunked().withoutEnd()); }, tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().reset();
        // Has to stand between the reset and the script call, since building the reply may publish
        // a release.
        const auto [path, reply] = c.reply();
        server().script("GET", path, reply);
        // A body that is not refused in time ends in the idle time-out instead. The limits leave room for 16 MiB to
        // cross a loaded machine under the sanitizers: what is tested is the size, never the time.
        const Outcome outcome = fetch(std::nullopt, service(), nullptr, {15s, 60s});
        EXPECT_EQ(describe(outcome), c.expected);
        if (outcome.value && *outcome.value) {
            // The trailing spaces must not harm the content, so an accepted batch is validated
            // too.
            EXPECT_NO_THROW((*outcome.value)->validated(std::nullopt));
        }
    }
}

// The targets range from another path on the same server to another scheme and another host. In
// each row the redirect's own status becomes the error, the same as for a refusal by the service.
TEST_F(SystemContentTransportTest, ARedirectIsTheAnswerAndIsNotFollowed)
{
    const QByteArray port = QByteArray::number(server().port());
    struct Case
    {
        const char* name;
        // The path that answers with the redirect. When it is the release's, the manifest is still
        // answered normally, which makes two requests.
        QString path;
        StandinReply reply;
        std::string expected;
        int requests;
    };
    const Case cases[] = {
        {"to another path", manifestPath, StandinReply::redirect(301, "/api/client/role-content/manifest-v2"),
         "APIError 301 系统资料检查未完成", 1},
        {"to another path, found", manifestPath, StandinReply::redirect(302, "/api/client/role-content/manifest-v2"),
         "APIError 302 系统资料检查未完成", 1},
        {"to plain HTTP on the same port", manifestPath,
         StandinReply::redirect(302, "http://127.0.0.1:" + port + "/api/client/role-content/manifest"),
         "APIError 302 系统资料检查未完成", 1},
        {"to another host", manifestPath,
         StandinReply::redirect(301, "https://localhost:" + port + "/api/client/role-content/manifest"),
         "APIError 301 系统资料检查未完成", 1},
        {"of the release", StandinContent::releasePath(1),
         StandinReply::redirect(302, "https://localhost:" + port + "/api/client/role-content/releases/1"),
         "APIError 302 系统资料检查未完成", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().reset();
        server().script("GET", c.path, c.reply);
        EXPECT_EQ(describe(fetch(std::nullopt)), c.expected);
        EXPECT_EQ(server().requests().size(), c.requests);
    }
}

TEST_F(SystemContentTransportTest, AnAnswerFromElsewhereIsRefusedOnAGivenSession)
{
    // A given session is used as it is: this one follows redirects, so only the origin check stands
    // between the transport and an answer from another place.
    QNetworkAccessManager following;
    // This policy follows redirects from HTTPS to HTTPS but not down to plain HTTP, so the targets
    // below are ones it does follow.
    following.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    const QByteArray port = QByteArray::number(server().port());
    struct Case
    {
        const char* name;
        std::optional<StandinReply> redirect;
        std::string expected;
        // Requests of the release: after a refused manifest, none is made. Only these are counted: the network
        // layer may send one request twice when a name has two addresses ("localhost": ::1 is refused here).
        qsizetype releases;
    };
    // The redirect to another path leads to release 1, so the session itself requests that path
    // once, and the transport then refuses the answer for not coming from the manifest's address.
    // The last row names the same server as localhost, which still counts as a different origin
    // from 127.0.0.1.
    const Case cases[] = {
        {"no redirect", std::nullopt, "batch 1", 1},
        {"to another path", StandinReply::redirect(302, "/" + StandinContent::releasePath(1).toUtf8()),
         "APIError invalidResponse", 1},
        {"to another host", StandinReply::redirect(301, "https://localhost:" + port + "/" + manifestPath.toUtf8()),
         "APIError invalidResponse", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().reset();
        if (c.redirect)
            server().script("GET", manifestPath, *c.redirect);
        EXPECT_EQ(describe(fetch(std::nullopt, service(), &following)), c.expected);
        EXPECT_EQ(server().requestsTo(StandinContent::releasePath(1)).size(), c.releases);
    }
}

// The address is judged before anything is sent, so the refused rows expect no request at all.
// User information is refused in each form: a name, a name with a password, and a password alone.
TEST_F(SystemContentTransportTest, OnlyHttpsWithoutUserInformationIsAsked)
{
    const QString authority = u"127.0.0.1:"_s + QString::number(server().port());
    struct Case
    {
        QString baseURL;
        std::string expected;
        // The one path requested, or none.
        QString requested;
    };
    const std::string refused = "LibraryFailure 系统资料仅接受HTTPS。";
    const Case cases[] = {
        {u"http://"_s + authority + u'/', refused, {}},
        {u"https://reader@"_s + authority + u'/', refused, {}},
        {u"https://reader:secret@"_s + authority + u'/', refused, {}},
        {u"https://:secret@"_s + authority + u'/', refused, {}},
        // Appended to the base path, not resolved against it (which would drop "prefix").
        {u"https://"_s + authority + u"/prefix"_s, notFound, u"/prefix/"_s + manifestPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baseURL.toStdString());
        server().reset();
        APIConfiguration configuration = service();
        // Only the address changes. The test CA stays trusted, so a refusal can't be mistaken for
        // a failure of TLS.
        configuration.baseURL = QUrl(c.baseURL);
        EXPECT_EQ(describe(fetch(std::nullopt, configuration)), c.expected);
        EXPECT_EQ(requestedPaths(), c.requested.isEmpty() ? QStringList() : QStringList{c.requested});
    }
}

TEST_F(SystemContentTransportTest, TrustsOnlyWhatTheServiceClientTrusts)
{
    APIConfiguration untrusting = service();
    untrusting.extraCaCertificatesFile.clear();
    EXPECT_EQ(describe(fetch(std::nullopt, untrusting)), "TransportError tlsFailure");
    // A handshake that fails leaves no HTTP request for the service to record.
    EXPECT_TRUE(server().requests().isEmpty());
}

TEST_F(SystemContentTransportTest, IgnoresTheApplicationProxy)
{
    // A proxy that takes connections and closes them.
    QTcpServer proxy;
    ASSERT_TRUE(proxy.listen(QHostAddress::LocalHost, 0));
    int proxied = 0;
    QObject::connect(&proxy, &QTcpServer::newConnection, &proxy, [&] {
        // Takes whatever connections are waiting, as more than one may have come in by the time
        // the slot runs.
        while (QTcpSocket* socket = proxy.nextPendingConnection()) {
            ++proxied;
            // Dropping the connection makes a proxied request fail quickly instead of waiting for
            // an answer; only the count matters.
            socket->abort();
            socket->deleteLater();
        }
    });
    const QNetworkProxy previous = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, proxy.serverPort()));
    // A shared_ptr with a deleter runs it at the end of the scope even when the pointer is null.
    // The proxy is a setting of the whole process, so it has to be restored for later tests also
    // when an ASSERT leaves this one early.
    const std::shared_ptr<void> restore(nullptr, [previous](void*) { QNetworkProxy::setApplicationProxy(previous); });

    // Qt never proxies loopback names, so the service is named by 0.0.0.0, which Linux connects to
    // the local host: a direct connection reaches the stand-in, whose certificate does not name it.
    APIConfiguration anyAddress = service();
    anyAddress.baseURL.setHost(u"0.0.0.0"_s);

    // The application's own requests go through the proxy...
    QNetworkAccessManager ordinary;
    QNetworkRequest request(anyAddress.baseURL.resolved(QUrl(manifestPath)));
    request.setSslConfiguration(trustingSsl());
    // Declared after its manager, so the reply is deleted first, before the manager would delete
    // it as its child.
    const std::unique_ptr<QNetworkReply> reply(ordinary.get(request));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    const int proxiedBefore = proxied;
    // The control of the experiment: if the proxy saw nothing here, its silence during the
    // transport's fetch would prove nothing.
    EXPECT_GT(proxiedBefore, 0);

    // ...the transport's go straight to the service.
    EXPECT_EQ(describe(fetch(std::nullopt, anyAddress)), "TransportError tlsFailure");
    // Compared with the earlier count rather than with zero, as the ordinary request has already
    // added to it.
    EXPECT_EQ(proxied, proxiedBefore);
}

TEST_F(SystemContentTransportTest, TimesOutWhenIdleAndWhenTooSlowInAll)
{
    struct Case
    {
        const char* name;
        StandinReply reply;
        // The idle limit comes first, then the limit on the whole fetch. Each row makes one short
        // and leaves the other at 20 s, so the time taken tells which of them ended it.
        SystemContentTransport::Timeouts timeouts;
        // The limit that ends it: the failure comes no sooner (Qt's own idle timer is coarse, up to 5 %
        // early) and long before the other limit.
        std::chrono::milliseconds after;
    };
    const QByteArray manifestBody = server().content().manifestBody();
    // The trickle keeps delivering bytes, so the idle limit never runs out and only the limit on
    // the whole can stop it. The other two rows fall silent, one before the head and one after it.
    const Case cases[] = {
        {"no answer", StandinReply::stalled(), {300ms, 20s}, 300ms},
        {"a head, then nothing", jsonReply(manifestBody).withHeldBody(), {300ms, 20s}, 300ms},
        {"a steady trickle", jsonReply(manifestBody).trickled(1, 50), {20s, 400ms}, 400ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().reset();
        server().script("GET", manifestPath, c.reply);
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_EQ(describe(fetch(std::nullopt, service(), nullptr, c.timeouts)), "TransportError timedOut");
        // Allows for the timer firing early: 300 ms must have lasted at least 285 ms, and 400 ms
        // at least 380 ms.
        EXPECT_GE(elapsed.elapsed(), c.after.count() * 95 / 100);
        // Half of the other limit's 20 s, which leaves a slow machine plenty of room.
        EXPECT_LT(elapsed.elapsed(), 10000);
    }
}

// The caller drops the transport as soon as its fetch ends, as the application does: a refusal made
// while Qt is still delivering one of the reply's signals must not end the fetch there, or the reply
// goes with the transport before Qt is done with it.
TEST_F(SystemContentTransportTest, ACallerThatDropsTheTransportAtTheEndOutlivesEveryRefusal)
{
    // Captures nothing and takes the timeouts by value, so the coroutine's own frame holds what it
    // needs while it is suspended.
    const auto owningFetch =
        [](SystemContentTransport::Timeouts timeouts) -> QCoro::Task<std::optional<SystemContentBatch>> {
        auto transport = std::make_unique<SystemContentTransport>(service(), nullptr, timeouts);
        // A refusal is thrown out of this co_await, and the unwinding destroys the transport in
        // the same step, with no return to the event loop in between. That makes the moment at
        // which the fetch ends the thing under test.
        std::optional<SystemContentBatch> batch = co_await transport->fetch(std::nullopt);
        co_return batch;
    };
    const QByteArray largeBody = StandinRelease::large().toJson();
    struct Case
    {
        const char* name;
        QString path;
        StandinReply reply;
        SystemContentTransport::Timeouts timeouts;
        std::string expected;
    };
    // Far beyond what the refusals take: under the sanitizers on a loaded machine, sealing 16 MiB for TLS in this
    // thread alone can keep the reading side without progress for seconds.
    constexpr SystemContentTransport::Timeouts sizeRowLimits{30s, 60s};
    // The rows differ in what triggers the refusal: the declared length in the head, the bytes as
    // they are counted, or the timer for the whole fetch. The release bodies needn't match the
    // manifest's checksum here, because the size is refused before that.
    const Case cases[] = {
        {"a release declaring 16 MiB and one byte, then hanging up", StandinContent::releasePath(1),
         StandinReply::truncated(200, "{}").declaring((16 << 20) + 1), sizeRowLimits, tooLarge},
        {"a manifest declaring 32 KiB and one byte, then hanging up", manifestPath,
         StandinReply::truncated(200, "{}").declaring(32769), sizeRowLimits, tooLarge},
        {"a release going past 16 MiB as it arrives", StandinContent::releasePath(1),
         jsonReply(padded(largeBody, (16 << 20) + 1)).chunked().withoutEnd(), sizeRowLimits, tooLarge},
        {"a head, then nothing for too long in all",
         manifestPath,
         jsonReply("{}").withHeldBody(),
         {20s, 300ms},
         "TransportError timedOut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().reset();
        server().script("GET", c.path, c.reply);
        // Waits longer than the 60 s limit of the size rows, so a refusal that fails to come ends
        // as the transport's own time-out and not as "unfinished".
        EXPECT_EQ(describe(runTask(owningFetch(c.timeouts), 90000)), c.expected);
    }
}

TEST_F(SystemContentTransportTest, ATransportDestroyedMidFetchCancelsIt)
{
    // Lives outside the loop and outlasts the transport that uses it. With this session the fetch
    // can't be ended by the manager's destruction, so the transport has to cancel its request
    // itself.
    QNetworkAccessManager given;
    for (QNetworkAccessManager* session : {static_cast<QNetworkAccessManager*>(nullptr), &given}) {
        SCOPED_TRACE(session ? "a given session" : "its own session");
        server().reset();
        // The service never answers, so nothing but the destruction below can end the fetch as
        // cancelled.
        server().script("GET", manifestPath, StandinReply::stalled());
        auto transport = std::make_unique<SystemContentTransport>(service(), session);
        const auto outcome = startTask(transport->fetch(std::nullopt));
        // Waits until the service has the request, so the transport is destroyed in the middle of
        // the exchange and not before it has begun.
        ASSERT_TRUE(waitUntil([&] { return server().requests().size() == 1; }));
        transport.reset();
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
        EXPECT_EQ(describe(*outcome), "TransportError cancelled");
        ASSERT_TRUE(outcome->error);
        try {
            std::rethrow_exception(outcome->error);
        } catch (const std::exception& error) {
            // Callers that tell a cancellation from a real failure by this check have to recognise
            // this error, so its kind alone isn't enough.
            EXPECT_TRUE(isCancellation(error));
        }
    }
}

} // namespace
