// The AI reply against the stand-in service: its own text for a failure without a message, and the
// body limit, checked before anything is sent.

#include "api/ai/AIEndpoints.h"
#include "api/core/APIError.h"
#include "api/core/APITransport.h"
#include "domain/ai/DoverevidError.h"

#include "support/ManualClock.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {

class AIEndpointsTest : public StandinFixture
{
protected:
    ManualClock clock;
};

TEST_F(AIEndpointsTest, ErrorWithoutMessage)
{
    APITransport transport(APITransport::Configuration::standard(), clock);
    AIEndpoints ai(transport);
    transport.accessToken = QStringLiteral("t");
    server().script("POST", QStringLiteral("api/client/ai/doverevid"), StandinReply::raw(500, "oops"));
    const auto error = errorOf<APIError>(runTask(ai.generateDoverevid(DoverevidRequest{})));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("AI 回复请求失败（HTTP 500）。"));
}

TEST_F(AIEndpointsTest, BodyLimit)
{
    DoverevidRequest request;
    request.requestId = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    const qsizetype bare = QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact).size();
    request.instruction = QString(AIEndpoints::maximumDoverevidBodySize - bare, u'a');

    APITransport transport(APITransport::Configuration::standard(), clock);
    AIEndpoints ai(transport);
    transport.accessToken = QStringLiteral("t");
    server().script("POST", QStringLiteral("api/client/ai/doverevid"),
                    StandinReply::json(200, QJsonObject{{QStringLiteral("succeeded"), true},
                                                        {QStringLiteral("replyText"), QStringLiteral("  好的\n")}}));
    const auto atLimit = runTask(ai.generateDoverevid(request), 30000);
    ASSERT_TRUE(atLimit.value);
    EXPECT_EQ(*atLimit.value, QStringLiteral("好的"));
    ASSERT_EQ(server().requests().size(), 1);
    EXPECT_EQ(server().requests().first().body.size(), AIEndpoints::maximumDoverevidBodySize);

    request.instruction.append(u'a');
    const auto error = errorOf<DoverevidError>(runTask(ai.generateDoverevid(request)));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DoverevidError::Kind::requestTooLarge);
    EXPECT_EQ(server().requests().size(), 1);
}

} // namespace
