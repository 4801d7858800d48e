// The AI reply against the stand-in service: a typed request passes the service's check of the format,
// its own text for a failure without a message, and the body limit, checked before anything is sent.

#include "api/ai/AIEndpoints.h"
#include "api/core/APIError.h"
#include "api/core/APITransport.h"
#include "domain/ai/DoverevidError.h"

#include "support/ManualClock.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QJsonDocument>
#include <QUuid>

namespace {

class AIEndpointsTest : public StandinFixture
{
protected:
    // The transports of these tests are built on this clock, and no test advances it.
    ManualClock clock;
};

// A request as a reply session builds it, over a 640 × 400 picture.
DoverevidRequest sessionRequest()
{
    // The test reads this size back from what the service received, so the two have to change
    // together.
    QImage image(640, 400, QImage::Format_RGB32);
    image.fill(Qt::white);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // Writes through buffer into jpeg, which therefore has to be complete before it is encoded as
    // Base64 below.
    QImageWriter(&buffer, "jpeg").write(image);

    DoverevidRequest request;
    // Id128 gives 32 hexadecimal digits without braces or hyphens, in lower case. The upper case
    // is required: the test below has the same id refused in lower case.
    request.requestId = QUuid::createUuid().toString(QUuid::Id128).toUpper();
    request.roleId = QStringLiteral("personal-daily");
    request.sourceApp = QStringLiteral("企业微信");
    request.instruction = QStringLiteral("说我明天到");
    request.context.screenText = QStringLiteral("窗口：项目群");
    request.screenImageBase64 = QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
    request.roleContext.id = QStringLiteral("personal-daily");
    request.roleContext.name = QStringLiteral("个人日常");
    // The second document has no text, so the comparison with the received request also covers an
    // empty document.
    request.roleContext.documents = {{QStringLiteral("角色档案.md"), QStringLiteral("卖水果")},
                                     {QStringLiteral("我的习惯.md"), QString()}};
    request.roleContext.librarySchema = 1;
    request.roleContext.baseRoleId = QStringLiteral("personal-daily");
    request.roleContext.userContent = QList<DoverevidRequest::RoleContext::UserContent>{
        {QStringLiteral("我的话术.md"), QStringLiteral("我的话术"), QStringLiteral("phrases"), QStringLiteral("您好")}};
    return request;
}

// The good request goes first, because the checks after it read the first entries of what the
// service recorded.
TEST_F(AIEndpointsTest, ARequestOfTheSessionPassesTheServicesCheck)
{
    APITransport transport(APITransport::Configuration::standard(), clock);
    AIEndpoints ai(transport);
    // A token the service issued itself, as its own check of the sign-in is in force here, unlike
    // in the tests that script the answer.
    transport.accessToken = server().issueCredentials().value(QStringLiteral("accessToken")).toString();
    // The spaces and the line break around the text are there to be trimmed from the reply.
    server().setReply(QStringLiteral("  好的，明天见\n"));
    const DoverevidRequest request = sessionRequest();

    const auto reply = runTask(ai.generateDoverevid(request));

    ASSERT_TRUE(reply.value);
    EXPECT_EQ(*reply.value, QStringLiteral("好的，明天见"));
    ASSERT_EQ(server().doverevidRequests().size(), 1);
    const StandinDoverevidRequest& received = server().doverevidRequests().first();
    EXPECT_EQ(received.imageSize, QSize(640, 400));
    // Parsing the received body and comparing whole requests shows that what was sent reads back
    // as what was built.
    EXPECT_EQ(DoverevidRequest::fromJson(received.body), request);
    const RecordedRequest sent = server().requestsTo(StandinServer::kDoverevidPath).first();
    EXPECT_EQ(sent.header("Content-Type"), "application/json");

    // What the service refuses: its message for a malformed request, a sign-in for a token it doesn't know.
    DoverevidRequest malformed = request;
    // Only the case of the id changes, so the refusal can name no other field.
    malformed.requestId = request.requestId.toLower();
    const auto refused = errorOf<APIError>(runTask(ai.generateDoverevid(malformed)));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status(), 400);
    EXPECT_EQ(refused->description(), QStringLiteral("AI 回复请求的字段无效：requestId"));
    // Set on the transport after the endpoints were built on it; the next call already goes out
    // with it.
    transport.accessToken = QStringLiteral("at-unknown");
    // An unknown token surfaces as a DoverevidError, whereas the malformed request above stays an
    // APIError with the service's message.
    const auto signIn = errorOf<DoverevidError>(runTask(ai.generateDoverevid(request)));
    ASSERT_TRUE(signIn);
    EXPECT_EQ(signIn->kind(), DoverevidError::Kind::loginRequired);
}

TEST_F(AIEndpointsTest, ErrorWithoutMessage)
{
    APITransport transport(APITransport::Configuration::standard(), clock);
    AIEndpoints ai(transport);
    transport.accessToken = QStringLiteral("t");
    // The scripted answer takes the place of the service's own checks, so an empty request and a
    // made-up token get this far. The body isn't JSON and holds no message, which leaves the
    // endpoint's own text with the status filled in.
    server().script("POST", QStringLiteral("api/client/ai/doverevid"), StandinReply::raw(500, "oops"));
    const auto error = errorOf<APIError>(runTask(ai.generateDoverevid(DoverevidRequest{})));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("AI 回复请求失败（HTTP 500）。"));
}

TEST_F(AIEndpointsTest, BodyLimit)
{
    DoverevidRequest request;
    request.requestId = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    // The size with an empty instruction. Each "a" adds exactly one byte, being ASCII that JSON
    // doesn't escape, so if bare were 300 and the limit 1000, 700 letters would fill the body to
    // the limit. The size the service received confirms this below.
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

    // One byte past the limit is enough for the refusal.
    request.instruction.append(u'a');
    const auto error = errorOf<DoverevidError>(runTask(ai.generateDoverevid(request)));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DoverevidError::Kind::requestTooLarge);
    // Still the one request from before: the oversized body never reached the service.
    EXPECT_EQ(server().requests().size(), 1);
}

} // namespace
