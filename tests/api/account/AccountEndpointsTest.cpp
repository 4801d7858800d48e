// The account's endpoints against the stand-in service: sign-in session ids that cannot leave their
// path, and sign-out with the token it is given.

#include "api/account/AccountEndpoints.h"
#include "api/core/APITransport.h"
#include "api/core/TransportError.h"

#include "support/ManualClock.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

class AccountEndpointsTest : public StandinFixture
{
protected:
    // Belongs to the fixture, so it outlives the transports, which are local to the test bodies.
    ManualClock clock;
};

// A slash in an id must arrive percent-encoded, keeping the id a single path segment: "../x" is
// sent as "..%2Fx", and "a/b c" as "a%2Fb%20c".
TEST_F(AccountEndpointsTest, SignInSessionIdCannotLeaveItsPath)
{
    APITransport transport(APITransport::Configuration::standard(), clock);
    AccountEndpoints account(transport);
    runTask(account.pollWeChatLogin(QStringLiteral("../x")));
    // The same id is polled twice so that the "poll" values of the two requests can be compared:
    // they must differ even when nothing else does.
    runTask(account.pollWeChatLogin(QStringLiteral("../x")));
    runTask(account.cancelWeChatLogin(QStringLiteral("a/b c")));
    const QList<RecordedRequest> requests = server().requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].path, QStringLiteral("/api/client/auth/wechat/login-sessions/..%2Fx"));
    EXPECT_EQ(requests[0].header("Pragma"), QByteArray("no-cache"));
    const QString poll = requests[0].queryItems().queryItemValue(QStringLiteral("poll"));
    EXPECT_EQ(poll.size(), 36);
    EXPECT_NE(poll, requests[1].queryItems().queryItemValue(QStringLiteral("poll")));
    EXPECT_EQ(requests[2].method, QByteArray("DELETE"));
    EXPECT_EQ(requests[2].path, QStringLiteral("/api/client/auth/wechat/login-sessions/a%2Fb%20c"));

    // An empty id is refused before anything is sent. Polling reports invalidUrl, and the request
    // count, still 3 after the cancel as well, shows that neither call reached the server.
    const auto error = errorOf<TransportError>(runTask(account.pollWeChatLogin(QString())));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TransportError::Kind::invalidUrl);
    runTask(account.cancelWeChatLogin(QString()));
    EXPECT_EQ(server().requests().size(), 3);
}

TEST_F(AccountEndpointsTest, LogoutSendsTheGivenToken)
{
    APITransport transport(APITransport::Configuration::standard(), clock);
    AccountEndpoints account(transport);
    // The transport holds a different token from the one passed in, so "Bearer ending" proves that
    // the argument is used and not the transport's own.
    transport.accessToken = QStringLiteral("current");
    // With an empty token no request goes out, even though the transport has a token it could have
    // used.
    runTask(account.logout(QString()));
    EXPECT_TRUE(server().requests().isEmpty());
    runTask(account.logout(QStringLiteral("ending")));
    ASSERT_EQ(server().requests().size(), 1);
    EXPECT_EQ(server().requests().first().header("Authorization"), QByteArray("Bearer ending"));
    EXPECT_FALSE(server().requests().first().hasHeader("Cache-Control"));
}

} // namespace
