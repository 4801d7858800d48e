// The client against the stand-in service over real TLS: headers on the wire, the one token
// recovery, server messages, transport failures and time-outs on the client's clock.

#include "api/core/APIClient.h"
#include "api/core/APIError.h"
#include "api/core/TransportError.h"
#include "domain/core/BuildSettings.h"
#include "platform/storage/DeviceIdentity.h"

#include "support/ManualClock.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace {

using namespace std::chrono_literals;

// Runs the real client against the service that StandinFixture supplies, with time under the
// test's control. Timed tests first wait until a request or byte has really arrived and only then
// move the clock, because network delivery takes real time while an advance is immediate. Tests
// script replies before starting the call that meets them, then judge the task's outcome and the
// requests the service recorded. Table tests clear the shared server state and the recorded tokens
// between rows where a row depends on them.
class APIClientServiceTest : public StandinFixture
{
protected:
    // Records every token the client reports as refused for good.
    void recordInvalidations(APIClient& client)
    {
        // The client is sender and context at once, so the connection ends with it and the lambda
        // cannot run for a client that is gone. Connect before starting the call, or an early
        // report is lost.
        QObject::connect(&client, &APIClient::authorizationInvalidated, &client,
                         [this](const QString& token) { invalidated.append(token); });
    }

    // The body bytes the client holds of its replies in flight. Qt's reply is a child of the
    // client's manager, and the client has seen every byte it holds arrive.
    static qint64 received(const APIClient& client)
    {
        // bytesAvailable() counts bytes that have arrived and not yet been read. The sum therefore
        // works as a progress measure only while the client leaves a reply's body unread until it
        // ends.
        qint64 bytes = 0;
        // findChildren() searches recursively by default, which is needed here: the replies are
        // grandchildren of the client, below its manager.
        for (const QNetworkReply* reply : client.findChildren<QNetworkReply*>())
            bytes += reply->bytesAvailable();
        return bytes;
    }

    // Starts a version-policy call whose reply headers come at once and whose body only as the test
    // releases it; nothing when the request never reached the service.
    std::shared_ptr<TaskOutcome<ClientVersionPolicy>> startVersionPolicyWithHeldBody(APIClient& client)
    {
        const QString path = QStringLiteral("api/client/version-policy");
        // The script has to stand before the call starts, otherwise the request could be answered
        // before the held body is set up.
        server().script(
            "GET", path,
            StandinReply::json(200, QJsonObject{{QStringLiteral("currentVersion"), QStringLiteral("9.9.9")}})
                .withHeldBody());
        // The task is only started, not run to its end: its body is held back, so it cannot finish
        // until the test releases bytes or moves the clock.
        auto outcome = startTask(client.versionPolicy());
        // Once the request is recorded, the caller may move the clock knowing the call is under
        // way. A null return stands in for an assertion because GoogleTest's ASSERT macros work
        // only in functions returning void; callers assert on the pointer instead.
        if (!waitUntil([&] { return !server().requestsTo(path).isEmpty(); }))
            return nullptr;
        return outcome;
    }

    // As a fixture member the clock outlives the clients, which are locals of the test bodies. It
    // moves only when a test advances it, so a 45 s limit is tested without waiting 45 s.
    ManualClock clock;
    // Filled by recordInvalidations() in order of arrival. A test that loops over several clients
    // has to clear it for each row.
    QStringList invalidated;
};

// Compares one authorised call with one that is not: both carry the common headers, but only the
// first carries the token and the cache rule.
TEST_F(APIClientServiceTest, CommonHeadersOnTheWire)
{
    APIClient client(APIClient::Configuration::standard(), clock);
    client.accessToken = server().issueCredentials().value(u"accessToken").toString();
    ASSERT_TRUE(runTask(client.me()).value);
    // The result is ignored because only the request matters here. Being second, this call becomes
    // requests[1] below; swapping the two calls would swap the expectations.
    runTask(client.versionPolicy());

    const QByteArray version(BuildSettings::clientVersion);
    const QList<RecordedRequest> requests = server().requests();
    // Fatal on purpose, since the indexed checks after the loop would read past the end of a
    // shorter list.
    ASSERT_EQ(requests.size(), 2);
    for (const RecordedRequest& request : requests) {
        SCOPED_TRACE(request.path.toStdString());
        EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
        EXPECT_EQ(request.header("User-Agent"), "Zovevide-macOS/" + version);
        EXPECT_EQ(request.header("X-Zovevide-Device"), DeviceIdentity::shared().value().toUtf8());
        EXPECT_EQ(request.header("X-Zovevide-Client"), QByteArray("desktop"));
        EXPECT_FALSE(request.hasHeader("Pragma"));
        EXPECT_FALSE(request.hasHeader("Content-Type"));
    }
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + client.accessToken->toUtf8());
    EXPECT_EQ(requests[0].header("Cache-Control"), QByteArray("no-cache"));
    // The client still holds a token at this point, so the absent header shows that the kind of
    // call decides whether it is sent, not merely whether one is set.
    EXPECT_FALSE(requests[1].hasHeader("Authorization"));
    EXPECT_FALSE(requests[1].hasHeader("Cache-Control"));
    // target() is compared with the query included, so this fixes the order of the parameters as
    // well as their values.
    EXPECT_EQ(requests[1].target(),
              u"/api/client/version-policy?platform=macOS&clientVersion=" + QString::fromUtf8(version));
}

// Walks the ways a 401 on an authorised call can end. At most one recovery leads to at most one
// repeat, and a token is reported as invalid only when a 401 settles the matter, not when the
// recovery itself fails for another reason.
TEST_F(APIClientServiceTest, OneRecoveryAfter401)
{
    enum class Recovery { newToken, noToken, refused401, otherError, newTokenRejectedToo, notInstalled };
    struct Row
    {
        const char* name;
        // Without a value the client sends no token, so there is nothing to recover and nothing to
        // report.
        std::optional<QString> sentToken;
        Recovery recovery;
        // Counts only requests to the me() path. The recovery is a local lambda that sends
        // nothing, so 2 means the original and its one repeat.
        int requests;
        // The reported token is the one refused last. When the repeat fails too, that is the
        // replacement and not the token first sent.
        QStringList invalidated;
        bool succeeds;
    };
    const QString stale = QStringLiteral("stale");
    // Take "retry answered 401 again": "stale" gets a 401, recovery returns "also-stale", the
    // second request gets a 401 as well, and there is no third. Two requests are recorded and only
    // "also-stale" is reported. In "recovery fails otherwise" a refused connection says nothing
    // about the token, so nothing is reported.
    const Row rows[] = {
        {"new token", stale, Recovery::newToken, 2, {}, true},
        {"no token from recovery", stale, Recovery::noToken, 1, {}, false},
        {"recovery refused with 401", stale, Recovery::refused401, 1, {stale}, false},
        {"recovery fails otherwise", stale, Recovery::otherError, 1, {}, false},
        {"retry answered 401 again", stale, Recovery::newTokenRejectedToo, 2, {QStringLiteral("also-stale")}, false},
        {"no recovery installed", stale, Recovery::notInstalled, 1, {stale}, false},
        {"no token sent", std::nullopt, Recovery::newToken, 1, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().reset();
        invalidated.clear();
        QStringList recoveredFor;
        // Issued after the reset, so the reset cannot discard the credentials this row relies on.
        const QString fresh = server().issueCredentials().value(u"accessToken").toString();
        APIClient::RecoverAuthorization recover;
        // For notInstalled the handler stays default-constructed, which is how the client learns
        // that there is no recovery to ask.
        if (row.recovery != Recovery::notInstalled) {
            // A coroutine lambda keeps its captures in the closure and not in the coroutine frame,
            // so the closure must live until the task ends. The rejected token is taken by value
            // and therefore does live in the frame.
            recover = [&, recovery = row.recovery](QString rejected) -> QCoro::Task<std::optional<QString>> {
                recoveredFor.append(rejected);
                switch (recovery) {
                case Recovery::refused401:
                    throw APIError::server(401, QStringLiteral("登录已过期，请重新登录。"));
                case Recovery::otherError:
                    throw TransportError(TransportError::Kind::connectionRefused);
                case Recovery::noToken:
                    co_return std::nullopt;
                case Recovery::newTokenRejectedToo:
                    co_return QStringLiteral("also-stale");
                // Reached by newToken, which goes on to return the fresh token. notInstalled
                // cannot get here because the handler is not set for it.
                default:
                    break;
                }
                co_return fresh;
            };
        }
        APIClient client(APIClient::Configuration::standard(), clock, recover);
        client.accessToken = row.sentToken;
        recordInvalidations(client);

        const auto outcome = runTask(client.me());
        // The checks below read the outcome, which means something only once the call has ended.
        ASSERT_TRUE(outcome.finished);
        const QList<RecordedRequest> sent = server().requestsTo(QStringLiteral("api/client/auth/me"));
        EXPECT_EQ(sent.size(), row.requests);
        EXPECT_EQ(invalidated, row.invalidated);
        // Recovery is expected exactly when a token was sent and a handler exists. For "new token"
        // the list holds "stale", so both sides are false; for "no token sent" both are true.
        EXPECT_EQ(recoveredFor.isEmpty(), !row.sentToken || row.recovery == Recovery::notInstalled);
        if (row.succeeds) {
            ASSERT_TRUE(outcome.value);
            EXPECT_EQ(outcome.value->userId.isEmpty(), false);
            // Guards sent[1]: the EXPECT on the size above would let the test run on into an
            // invalid index.
            ASSERT_EQ(sent.size(), 2);
            EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + fresh.toUtf8());
            // The repeat must be the same request with a new token, so the device and cache
            // headers are checked again on it.
            EXPECT_EQ(sent[1].header("X-Zovevide-Device"), sent[0].header("X-Zovevide-Device"));
            EXPECT_EQ(sent[1].header("Cache-Control"), QByteArray("no-cache"));
            continue;
        }
        // What the recovery throws reaches the caller in place of the original 401, so a network
        // fault is not mistaken for a refused sign-in.
        if (row.recovery == Recovery::otherError) {
            const auto error = errorOf<TransportError>(outcome);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), TransportError::Kind::connectionRefused);
            continue;
        }
        // In the remaining failing rows the caller sees a 401, whether it comes from the first
        // request, the repeat or the recovery itself.
        const auto error = errorOf<APIError>(outcome);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->isServer(401));
    }
}

// Fixes the order of two events: listeners hear of the refused token while the call is still
// unfinished, so code awaiting the call resumes after they have reacted.
TEST_F(APIClientServiceTest, TheInvalidationIsHeardBeforeTheCallEnds)
{
    APIClient client(APIClient::Configuration::standard(), clock);
    client.accessToken = QStringLiteral("stale");
    const auto outcome = startTask(client.me());
    std::optional<bool> finishedWhenHeard;
    // Connecting after the start is early enough, because the refusal comes over the network and
    // is delivered by the event loop, which first runs in the wait below.
    QObject::connect(&client, &APIClient::authorizationInvalidated, &client,
                     [&] { finishedWhenHeard = outcome->finished; });
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    // The optional separates three cases: empty if the signal was not heard, true if it came too
    // late, false if it came in time. Only the last passes.
    EXPECT_EQ(finishedWhenHeard, false);
}

// Recovery belongs to authorised calls. Feedback is sent without authorisation, so its 401 goes
// straight to the caller even though a handler is installed.
TEST_F(APIClientServiceTest, NoRecoveryWhenNotAuthorized)
{
    int recoveries = 0;
    APIClient client(APIClient::Configuration::standard(), clock, [&](QString) -> QCoro::Task<std::optional<QString>> {
        ++recoveries;
        // A usable-looking token is returned so that a wrongly started recovery would also lead to
        // a repeat, which the request count at the end would show.
        co_return QStringLiteral("x");
    });
    server().script("POST", QStringLiteral("api/client/feedback"), StandinReply::json(401, QJsonObject{}));
    const auto error =
        errorOf<APIError>(runTask(client.submitFeedback(QStringLiteral("访客"), QStringLiteral("好用"))));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isServer(401));
    EXPECT_EQ(recoveries, 0);
    EXPECT_EQ(server().requestsTo(QStringLiteral("api/client/feedback")).size(), 1);
}

// Checks which text a failed call shows: the body's message or errorMessage if there is one,
// otherwise a general text with the status, as for the plain "Bad Gateway" body with 502. Qt looks
// at WWW-Authenticate on a 401 itself; the last row holds that the body's message still gets
// through.
TEST_F(APIClientServiceTest, ServerErrorMessages)
{
    struct Row
    {
        const char* name;
        StandinReply reply;
        QString expected;
    };
    const Row rows[] = {
        {"message", StandinReply::json(503, QJsonObject{{QStringLiteral("message"), QStringLiteral("服务维护中")}}),
         QStringLiteral("服务维护中")},
        {"error message",
         StandinReply::json(400, QJsonObject{{QStringLiteral("errorMessage"), QStringLiteral("内容为空")}}),
         QStringLiteral("内容为空")},
        {"not JSON", StandinReply::raw(502, "Bad Gateway"), QStringLiteral("请求失败（HTTP 502）。")},
        {"with an authentication challenge",
         StandinReply::json(401, QJsonObject{{QStringLiteral("message"), QStringLiteral("请先登录")}})
             .withHeader("WWW-Authenticate", "Bearer"),
         QStringLiteral("请先登录")},
    };
    APIClient client(APIClient::Configuration::standard(), clock);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().script("POST", QStringLiteral("api/client/feedback"), row.reply);
        const auto error =
            errorOf<APIError>(runTask(client.submitFeedback(QStringLiteral("访客"), QStringLiteral("反馈"))));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->status(), row.reply.status);
        EXPECT_EQ(error->description(), row.expected);
    }
    // The feedback body as sent.
    const QJsonObject body = QJsonDocument::fromJson(server().requests().last().body).object();
    // The last recorded request is the one from the final row. Every row sends the same content,
    // so the order of the rows does not matter here.
    EXPECT_EQ(body.value(u"guestId").toString(), DeviceIdentity::shared().value());
    EXPECT_EQ(body.value(u"content").toString(), QStringLiteral("反馈"));
    EXPECT_EQ(body.value(u"clientVersion").toString(), QString::fromUtf8(BuildSettings::clientVersion));
    EXPECT_EQ(server().requests().last().header("Content-Type"), QByteArray("application/json"));
}

// Each way a connection can fail has to arrive as its own kind, and as a TransportError rather
// than an APIError, since no HTTP status was received.
TEST_F(APIClientServiceTest, TransportFailuresStayApart)
{
    struct Row
    {
        const char* name;
        std::optional<StandinReply> reply; // none: nothing listens
        TransportError::Kind kind;
    };
    const Row rows[] = {
        {"cancelled while waiting", StandinReply::stalled(), TransportError::Kind::cancelled},
        {"connection dropped", StandinReply::dropped(), TransportError::Kind::connectionLost},
        {"refused", std::nullopt, TransportError::Kind::connectionRefused},
        // The version policy waits 5 s for progress.
        {"time-out", StandinReply::stalled(), TransportError::Kind::timedOut},
    };
    const QString path = QStringLiteral("api/client/version-policy");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Qt sends a request again, a few times, when the connection closes before any reply.
        if (row.reply) {
            // Each scripted copy covers one such resend. With a single copy, a resend could get
            // the service's ordinary answer and the row would succeed instead of failing.
            for (int i = 0; i < 5; ++i)
                server().script("GET", path, *row.reply);
        }
        APIClient client(row.reply ? APIClient::Configuration::standard() : APIClient::Configuration::unreachable(),
                         clock);
        CancellationSource source;
        const auto outcome = startTask(client.versionPolicy(source.token()));
        // These two rows act on a call that is already waiting, so the request must have reached
        // the service first. The dropped and refused rows end on their own.
        if (row.kind == TransportError::Kind::cancelled || row.kind == TransportError::Kind::timedOut) {
            ASSERT_TRUE(waitUntil([&] { return !server().requestsTo(path).isEmpty(); }));
            if (row.kind == TransportError::Kind::cancelled) {
                source.cancel();
            } else {
                // Checks the limit to the millisecond: at 4999 ms the call must still be open, and
                // the next 1 ms completes the 5 s.
                clock.advance(4999ms);
                EXPECT_FALSE(outcome->finished);
                clock.advance(1ms);
            }
        }
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
        const auto error = errorOf<TransportError>(*outcome);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), row.kind);
        // Rows that needed fewer than five replies leave scripts over, which would otherwise
        // answer the next row's request.
        server().clearScripts();
        // The stalled rows wait for the first record on this path. An old record would satisfy
        // that wait at once, and the clock could move before the new request was out.
        server().clearRecords();
    }
}

// A received byte restarts the 5 s. The sequence is 4 s, one byte, 4 s without a time-out, then 1
// s more, which makes 5 s since the byte and 9 s since the request.
TEST_F(APIClientServiceTest, TheTimeOutCountsFromTheLastProgress)
{
    APIClient client(APIClient::Configuration::standard(), clock);
    const auto outcome = startVersionPolicyWithHeldBody(client);
    ASSERT_TRUE(outcome);
    clock.advance(4s);
    server().releaseHeldBody(1);
    // The byte must have reached the client before the clock moves again. Otherwise the second 4 s
    // could count from the request, giving 8 s and an early time-out.
    ASSERT_TRUE(waitUntil([&] { return received(client) == 1; }));
    // 8 s since the request, 4 s since its last progress: the 5 s of the version policy are not up.
    clock.advance(4s);
    EXPECT_FALSE(outcome->finished);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    const auto error = errorOf<TransportError>(*outcome);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TransportError::Kind::timedOut);
}

TEST_F(APIClientServiceTest, TheDirectSessionLimitsTheWholeTransfer)
{
    // A byte every 4 s keeps the version policy's 5 s time-out away; at 45 s the transfer ends anyway.
    APIClient client(APIClient::Configuration::standard(), clock);
    const auto outcome = startVersionPolicyWithHeldBody(client);
    ASSERT_TRUE(outcome);
    // Eleven rounds of 4 s make 44 s, each gap below the 5 s limit. Waiting for the exact byte
    // count in every round makes sure that the progress is seen before the next advance.
    for (int byte = 1; byte <= 11; ++byte) {
        clock.advance(4s);
        server().releaseHeldBody(1);
        ASSERT_TRUE(waitUntil([&] { return received(client) == byte; }));
    }
    EXPECT_FALSE(outcome->finished);
    // This brings the total to 45 s but only 1 s since the last byte, so the time-out can come
    // only from the limit on the whole transfer.
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    const auto error = errorOf<TransportError>(*outcome);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TransportError::Kind::timedOut);
}

TEST_F(APIClientServiceTest, UntrustedCertificateIsATlsFailure)
{
    // A client of its own: Qt would reuse a connection another manager already trusted.
    APIClient::Configuration configuration = APIClient::Configuration::standard();
    configuration.extraCaCertificatesFile.clear();
    APIClient client(configuration, clock);
    const auto error = errorOf<TransportError>(runTask(client.versionPolicy()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TransportError::Kind::tlsFailure);
    // TLS fails before any HTTP is sent, so the service must not have recorded a request.
    EXPECT_TRUE(server().requests().isEmpty());
}

} // namespace

namespace {

// A redirect from the service (or a proxy, or a captive portal) must not hand what a request carries to
// the host it names: the token, the sign-in's secrets, and on every call the device identifier (the feedback
// also the user's text). No call to the service follows one.
TEST_F(APIClientServiceTest, NoCallToTheServiceFollowsARedirect)
{
    // A plain TCP listener is enough: a followed redirect would open a connection before any TLS,
    // and the connection alone is counted.
    QTcpServer otherHost;
    ASSERT_TRUE(otherHost.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&otherHost, &QTcpServer::newConnection, &otherHost, [&] {
        // One signal may stand for several waiting connections, so the loop drains them all. The
        // sockets are dropped unread because only their number matters.
        while (QTcpSocket* socket = otherHost.nextPendingConnection()) {
            ++connections;
            socket->deleteLater();
        }
    });
    StandinReply redirect = StandinReply::empty(302);
    // Built after listen(), since the system chooses the port and it is known only from then on.
    redirect.headers.append(
        {"Location", QStringLiteral("https://localhost:%1/collect").arg(otherHost.serverPort()).toUtf8()});

    struct Row
    {
        const char* name;
        QByteArray method;
        QString path;
        // Gives all calls one type. Calls that yield a value are awaited inside a small coroutine
        // that discards it, while those already returning an empty task are passed on directly.
        std::function<QCoro::Task<>(APIClient&)> call;
    };
    const Row rows[] = {
        {"an authorised call", "POST", QStringLiteral("api/client/activity"),
         [](APIClient& client) { return client.reportActivity(); }},
        {"the sign-in start", "POST", QStringLiteral("api/client/auth/wechat/login-sessions"),
         [](APIClient& client) -> QCoro::Task<> { co_await client.startWeChatLogin(); }},
        {"the sign-in poll", "GET", QStringLiteral("api/client/auth/wechat/login-sessions/*"),
         [](APIClient& client) -> QCoro::Task<> { co_await client.pollWeChatLogin(QStringLiteral("s-1")); }},
        {"the refresh", "POST", QStringLiteral("api/client/auth/refresh"),
         [](APIClient& client) -> QCoro::Task<> { co_await client.refresh(QStringLiteral("refresh-secret")); }},
        {"the feedback", "POST", QStringLiteral("api/client/feedback"),
         [](APIClient& client) { return client.submitFeedback(QStringLiteral("小明"), QStringLiteral("私人的话")); }},
        {"the version policy", "GET", QStringLiteral("api/client/version-policy"),
         [](APIClient& client) -> QCoro::Task<> { co_await client.versionPolicy(); }},
        {"the current release", "GET", QStringLiteral("api/releases/current"),
         [](APIClient& client) -> QCoro::Task<> { co_await client.currentMacRelease(); }},
        {"the public configuration", "GET", QStringLiteral("api/client/config"),
         [](APIClient& client) -> QCoro::Task<> { co_await client.publicConfig(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().reset();
        server().script(row.method, row.path, redirect);
        APIClient client(APIClient::Configuration::standard(), clock);
        // Set for every row, so that the client has a token to give away if a redirect were
        // followed.
        client.accessToken = QStringLiteral("secret-token");
        const auto outcome = runTask(row.call(client));
        const std::optional<APIError> error = errorOf<APIError>(outcome);
        ASSERT_TRUE(error);
        // The redirect is treated as a final answer and surfaces as a server error with status
        // 302.
        EXPECT_TRUE(error->isServer(302));
        // A connection to the other host would be announced through the event loop, so it gets a
        // few turns before the count is read. The count is not reset between rows: one followed
        // redirect fails the later rows too.
        for (int turn = 0; turn < 10; ++turn)
            QCoreApplication::processEvents();
        EXPECT_EQ(connections, 0) << "the other host heard nothing";
    }
}

} // namespace
