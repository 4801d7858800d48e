// The update feed's trust check, and an untrusted feed that is never requested.

#include "api/core/APIError.h"
#include "api/core/APITransport.h"
#include "api/update/UpdateEndpoints.h"

#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Nothing is sent from here: a stray request would be refused on the loopback address.
class UpdateEndpointsTest : public ::testing::Test
{
protected:
    static APITransport::Configuration configuration()
    {
        APITransport::Configuration configuration = APITransport::Configuration::unreachable();
        configuration.trustedUpdateHost = QStringLiteral("download.example.test");
        return configuration;
    }

    ManualClock clock;
    // The order of these members matters: the transport takes the clock and the endpoints take the
    // transport, and members are built in the order they are declared.
    APITransport transport{configuration(), clock};
    UpdateEndpoints update{transport};
};

TEST_F(UpdateEndpointsTest, UpdateFeedTrust)
{
    struct Row
    {
        const char* url;
        bool trusted;
    };
    // Trust needs https and an exact host. QUrl lowercases scheme and host, so the capitals pass,
    // while download.example.test.evil.test fails although it starts with the trusted name.
    const Row rows[] = {
        {"https://127.0.0.1:1/feed.json", true},
        {"https://download.example.test/mac/feed.json", true},
        {"HTTPS://DOWNLOAD.EXAMPLE.TEST/feed.json", true},
        {"http://127.0.0.1:1/feed.json", false},
        {"http://download.example.test/feed.json", false},
        {"https://evil.test/feed.json", false},
        {"https://download.example.test.evil.test/feed.json", false},
        {"https:///feed.json", false},
        {"ftp://download.example.test/feed.json", false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(update.isTrustedUpdateFeed(QUrl(QString::fromUtf8(row.url))), row.trusted);
    }
}

TEST_F(UpdateEndpointsTest, UntrustedFeedFailsBeforeAnyRequest)
{
    // The host is the trusted one and only the scheme is wrong. An invalidData error, not a
    // transport error, shows that the trust check ended the call.
    const auto error = errorOf<APIError>(
        runTask(update.macUpdateFeed(QUrl(QStringLiteral("http://download.example.test/feed.json")))));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), APIError::Kind::invalidData);
    EXPECT_EQ(error->description(), QStringLiteral("Linux 更新源地址不受信任。"));
}

} // namespace
