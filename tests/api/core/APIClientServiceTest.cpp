// The client against the stand-in service over real TLS: headers on the wire, the one token
// recovery, server messages, transport failures and the requests that must never be sent.

#include "api/core/APIClient.h"
#include "api/core/APIError.h"
#include "api/core/TransportError.h"
#include "domain/ai/DoverevidError.h"
#include "domain/library/LibraryFailure.h"
#include "platform/storage/DeviceIdentity.h"

#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTimer>

#include <functional>

namespace {

class APIClientServiceTest : public StandinFixture
{
};

TEST_F(APIClientServiceTest, CommonHeadersOnTheWire)
{
    APIClient client;
    client.accessToken = server().issueCredentials().value(u"accessToken").toString();
    ASSERT_TRUE(runTask(client.me()).value);
    runTask(client.versionPolicy());

    const QList<RecordedRequest> requests = server().requests();
    ASSERT_EQ(requests.size(), 2);
    for (const RecordedRequest& request : requests) {
        SCOPED_TRACE(request.path.toStdString());
        EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
        EXPECT_EQ(request.header("User-Agent"), QByteArray("Zovevide-macOS/0.1.9"));
        EXPECT_EQ(request.header("X-Zovevide-Device"), DeviceIdentity::shared().value().toUtf8());
        EXPECT_EQ(request.header("X-Zovevide-Client"), QByteArray("desktop"));
        EXPECT_FALSE(request.hasHeader("Pragma"));
        EXPECT_FALSE(request.hasHeader("Content-Type"));
    }
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + client.accessToken->toUtf8());
    EXPECT_EQ(requests[0].header("Cache-Control"), QByteArray("no-cache"));
    EXPECT_FALSE(requests[1].hasHeader("Authorization"));
    EXPECT_FALSE(requests[1].hasHeader("Cache-Control"));
    EXPECT_EQ(requests[1].target(), QStringLiteral("/api/client/version-policy?platform=macOS&clientVersion=0.1.9"));
}

TEST_F(APIClientServiceTest, OneRecoveryAfter401)
{
    enum class Recovery { newToken, noToken, refused401, otherError, newTokenRejectedToo, notInstalled };
    struct Row
    {
        const char* name;
        std::optional<QString> sentToken;
        Recovery recovery;
        int requests;
        QStringList invalidated;
        bool succeeds;
    };
    const QString stale = QStringLiteral("stale");
    const Row rows[] = {
        {"new token", stale, Recovery::newToken, 2, {}, true},
        {"no token from recovery", stale, Recovery::noToken, 1, {}, false},
        {"recovery refused with 401", stale, Recovery::refused401, 1, {stale}, false},
        {"recovery fails otherwise", stale, Recovery::otherError, 1, {}, false},
        {"retry answered 401 again", stale, Recovery::newTokenRejectedToo, 2, {QStringLiteral("also-stale")}, false},
        {"no hook installed", stale, Recovery::notInstalled, 1, {stale}, false},
        {"no token sent", std::nullopt, Recovery::newToken, 1, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().reset();
        APIClient client;
        client.accessToken = row.sentToken;
        QStringList invalidated;
        QStringList recoveredFor;
        client.authorizationInvalidated = [&](const QString& token) { invalidated.append(token); };
        const QString fresh = server().issueCredentials().value(u"accessToken").toString();
        if (row.recovery != Recovery::notInstalled) {
            client.recoverAuthorization =
                [&, recovery = row.recovery](QString rejected) -> QCoro::Task<std::optional<QString>> {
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
                default:
                    break;
                }
                co_return fresh;
            };
        }

        const auto outcome = runTask(client.me());
        ASSERT_TRUE(outcome.finished);
        const QList<RecordedRequest> sent = server().requestsTo(QStringLiteral("api/client/auth/me"));
        EXPECT_EQ(sent.size(), row.requests);
        EXPECT_EQ(invalidated, row.invalidated);
        EXPECT_EQ(recoveredFor.isEmpty(), !row.sentToken || row.recovery == Recovery::notInstalled);
        if (row.succeeds) {
            ASSERT_TRUE(outcome.value);
            EXPECT_EQ(outcome.value->userId.isEmpty(), false);
            ASSERT_EQ(sent.size(), 2);
            EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + fresh.toUtf8());
            EXPECT_EQ(sent[1].header("X-Zovevide-Device"), sent[0].header("X-Zovevide-Device"));
            EXPECT_EQ(sent[1].header("Cache-Control"), QByteArray("no-cache"));
            continue;
        }
        if (row.recovery == Recovery::otherError) {
            const auto error = errorOf<TransportError>(outcome);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), TransportError::Kind::connectionRefused);
            continue;
        }
        const auto error = errorOf<APIError>(outcome);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->isServer(401));
    }
}

TEST_F(APIClientServiceTest, NoRecoveryWhenNotAuthorized)
{
    APIClient client;
    int recoveries = 0;
    client.recoverAuthorization = [&](QString) -> QCoro::Task<std::optional<QString>> {
        ++recoveries;
        co_return QStringLiteral("x");
    };
    server().script("POST", QStringLiteral("api/client/feedback"), StandinReply::json(401, QJsonObject{}));
    const auto error =
        errorOf<APIError>(runTask(client.submitFeedback(QStringLiteral("访客"), QStringLiteral("好用"))));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isServer(401));
    EXPECT_EQ(recoveries, 0);
    EXPECT_EQ(server().requestsTo(QStringLiteral("api/client/feedback")).size(), 1);
}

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
    APIClient client;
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
    EXPECT_EQ(body.value(u"guestId").toString(), DeviceIdentity::shared().value());
    EXPECT_EQ(body.value(u"content").toString(), QStringLiteral("反馈"));
    EXPECT_EQ(server().requests().last().header("Content-Type"), QByteArray("application/json"));
}

TEST_F(APIClientServiceTest, AIReplyErrorWithoutMessage)
{
    APIClient client;
    client.accessToken = QStringLiteral("t");
    server().script("POST", QStringLiteral("api/client/ai/doverevid"), StandinReply::raw(500, "oops"));
    const auto error = errorOf<APIError>(runTask(client.generateDoverevid(DoverevidRequest{})));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("AI 回复请求失败（HTTP 500）。"));
}

TEST_F(APIClientServiceTest, AIReplyBodyLimit)
{
    DoverevidRequest request;
    request.requestId = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    const qsizetype bare = QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact).size();
    request.instruction = QString(APIClient::maximumDoverevidBodySize - bare, u'a');

    APIClient client;
    client.accessToken = QStringLiteral("t");
    server().script("POST", QStringLiteral("api/client/ai/doverevid"),
                    StandinReply::json(200, QJsonObject{{QStringLiteral("succeeded"), true},
                                                        {QStringLiteral("replyText"), QStringLiteral("  好的\n")}}));
    const auto atLimit = runTask(client.generateDoverevid(request), 30000);
    ASSERT_TRUE(atLimit.value);
    EXPECT_EQ(*atLimit.value, QStringLiteral("好的"));
    ASSERT_EQ(server().requests().size(), 1);
    EXPECT_EQ(server().requests().first().body.size(), APIClient::maximumDoverevidBodySize);

    request.instruction.append(u'a');
    const auto error = errorOf<DoverevidError>(runTask(client.generateDoverevid(request)));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DoverevidError::Kind::requestTooLarge);
    EXPECT_EQ(server().requests().size(), 1);
}

TEST_F(APIClientServiceTest, SignInSessionIdCannotLeaveItsPath)
{
    APIClient client;
    runTask(client.pollWeChatLogin(QStringLiteral("../x")));
    runTask(client.pollWeChatLogin(QStringLiteral("../x")));
    runTask(client.cancelWeChatLogin(QStringLiteral("a/b c")));
    const QList<RecordedRequest> requests = server().requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].path, QStringLiteral("/api/client/auth/wechat/login-sessions/..%2Fx"));
    EXPECT_EQ(requests[0].header("Pragma"), QByteArray("no-cache"));
    const QString poll = requests[0].queryItems().queryItemValue(QStringLiteral("poll"));
    EXPECT_EQ(poll.size(), 36);
    EXPECT_NE(poll, requests[1].queryItems().queryItemValue(QStringLiteral("poll")));
    EXPECT_EQ(requests[2].method, QByteArray("DELETE"));
    EXPECT_EQ(requests[2].path, QStringLiteral("/api/client/auth/wechat/login-sessions/a%2Fb%20c"));

    const auto error = errorOf<TransportError>(runTask(client.pollWeChatLogin(QString())));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TransportError::Kind::invalidUrl);
    runTask(client.cancelWeChatLogin(QString()));
    EXPECT_EQ(server().requests().size(), 3);
}

TEST_F(APIClientServiceTest, TransportFailuresStayApart)
{
    struct Row
    {
        const char* name;
        std::optional<StandinReply> reply; // none: nothing listens
        int cancelAfterMs;                 // negative: never
        TransportError::Kind kind;
    };
    const Row rows[] = {
        {"cancelled while waiting", StandinReply::stalled(), 200, TransportError::Kind::cancelled},
        {"connection dropped", StandinReply::dropped(), -1, TransportError::Kind::connectionLost},
        {"refused", std::nullopt, -1, TransportError::Kind::connectionRefused},
        // The version policy waits 5 s for a reply.
        {"time-out", StandinReply::stalled(), -1, TransportError::Kind::timedOut},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        APIClient::Configuration configuration = APIClient::Configuration::standard();
        // Qt sends a request again, a few times, when the connection closes before any reply.
        if (row.reply) {
            for (int i = 0; i < 5; ++i)
                server().script("GET", QStringLiteral("api/client/version-policy"), *row.reply);
        } else
            configuration.baseURL = QUrl(QStringLiteral("https://127.0.0.1:1/"));
        APIClient client(configuration);
        CancellationSource source;
        if (row.cancelAfterMs >= 0)
            QTimer::singleShot(row.cancelAfterMs, [&source] { source.cancel(); });
        QElapsedTimer clock;
        clock.start();
        const auto error = errorOf<TransportError>(runTask(client.versionPolicy(source.token()), 15000));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), row.kind);
        if (row.kind == TransportError::Kind::timedOut) {
            // Qt's transfer timer is a coarse one: it may fire up to 5 % early.
            EXPECT_GE(clock.elapsed(), 4700);
        }
        server().clearScripts();
    }
}

TEST_F(APIClientServiceTest, UntrustedCertificateIsATlsFailure)
{
    // A client of its own: Qt would reuse a connection another manager already trusted.
    APIClient::Configuration configuration = APIClient::Configuration::standard();
    configuration.extraCaCertificates.clear();
    APIClient client(configuration);
    const auto error = errorOf<TransportError>(runTask(client.versionPolicy()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TransportError::Kind::tlsFailure);
    EXPECT_TRUE(server().requests().isEmpty());
}

TEST_F(APIClientServiceTest, LogoutSendsTheGivenToken)
{
    APIClient client;
    client.accessToken = QStringLiteral("current");
    runTask(client.logout(QString()));
    EXPECT_TRUE(server().requests().isEmpty());
    runTask(client.logout(QStringLiteral("ending")));
    ASSERT_EQ(server().requests().size(), 1);
    EXPECT_EQ(server().requests().first().header("Authorization"), QByteArray("Bearer ending"));
    EXPECT_FALSE(server().requests().first().hasHeader("Cache-Control"));
}

TEST_F(APIClientServiceTest, LibraryCallsFollowTheAccount)
{
    APIClient client;
    client.accessToken = QStringLiteral("t");
    const auto snapshot = QJsonObject{{QStringLiteral("schema"), 1},
                                      {QStringLiteral("userId"), QStringLiteral("u-1")},
                                      {QStringLiteral("entries"), QJsonArray{}}};

    // Not current before sending: nothing goes out.
    EXPECT_TRUE(errorOf<LibraryFailure>(runTask(client.fetchUserLibrary([] { return false; }))));
    EXPECT_TRUE(server().requests().isEmpty());

    // The account changes while the request is on its way: the success is dropped.
    bool current = true;
    server().script("GET", QStringLiteral("api/client/user-library"), StandinReply::json(200, snapshot).after(100));
    QTimer::singleShot(20, [&current] { current = false; });
    EXPECT_TRUE(errorOf<LibraryFailure>(runTask(client.fetchUserLibrary([&current] { return current; }))));

    // A conflict is a server error with its message.
    server().script("PUT", QStringLiteral("api/client/user-library"),
                    StandinReply::json(409, QJsonObject{{QStringLiteral("message"), QStringLiteral("版本冲突")}}));
    const auto conflict = errorOf<APIError>(runTask(client.putUserLibrary(
        LibraryChange{QStringLiteral("roles"), 3, false, QStringLiteral("{}")}, [] { return true; })));
    ASSERT_TRUE(conflict);
    EXPECT_TRUE(conflict->isServer(409));
    EXPECT_EQ(conflict->description(), QStringLiteral("版本冲突"));
    const QJsonObject change = QJsonDocument::fromJson(server().requests().last().body).object();
    EXPECT_EQ(change.value(u"expectedRevision").toInteger(), 3);

    // Rejected without a recovery hook: the sent token is invalidated, then the 401.
    QStringList invalidated;
    client.authorizationInvalidated = [&](const QString& token) { invalidated.append(token); };
    server().script("GET", QStringLiteral("api/client/user-library"), StandinReply::json(401, QJsonObject{}));
    const auto rejected = errorOf<APIError>(runTask(client.fetchUserLibrary([] { return true; })));
    ASSERT_TRUE(rejected);
    EXPECT_TRUE(rejected->isServer(401));
    EXPECT_EQ(invalidated, QStringList{QStringLiteral("t")});

    // A recovery that yields no token ends as an account change, not as a 401.
    client.recoverAuthorization = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    server().script("GET", QStringLiteral("api/client/user-library"), StandinReply::json(401, QJsonObject{}));
    EXPECT_TRUE(errorOf<LibraryFailure>(runTask(client.fetchUserLibrary([] { return true; }))));
}

} // namespace
