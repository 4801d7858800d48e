// The transport's pure rules: error texts, server messages, request building and path segments.

#include "api/core/APIError.h"
#include "api/core/APITransport.h"
#include "domain/ai/DoverevidError.h"
#include "domain/core/BuildSettings.h"
#include "domain/library/LibraryFailure.h"
#include "platform/storage/DeviceIdentity.h"

#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Fixes the exact wording users see for three separate error types. Where a text from the server
// is optional, an empty one gives way to a fixed sentence, as with server(500, {}), which shows
// the status instead.
TEST(APITransport, ErrorTexts)
{
    struct Row
    {
        const char* name;
        // A function rather than an error value, because the rows hold unrelated types whose only
        // common ground is a description() returning text. The error is built when its row runs.
        std::function<QString()> description;
        QString expected;
    };
    const Row rows[] = {
        {"server with message", [] { return APIError::server(409, QStringLiteral("版本冲突")).description(); },
         QStringLiteral("版本冲突")},
        {"server without message", [] { return APIError::server(500, {}).description(); },
         QStringLiteral("请求失败（HTTP 500）。")},
        {"invalid data",
         [] { return APIError::invalidData(QStringLiteral("macOS 更新源地址不受信任。")).description(); },
         QStringLiteral("macOS 更新源地址不受信任。")},
        {"invalid response", [] { return APIError::invalidResponse().description(); },
         QStringLiteral("服务返回了无效响应。")},
        {"login required", [] { return DoverevidError::loginRequired().description(); },
         QStringLiteral("请先登录，再使用 AI 言助。")},
        {"screen recording required", [] { return DoverevidError::screenRecordingRequired().description(); },
         QStringLiteral("AI 言助需要屏幕录制权限。请在“设置 → 系统权限”中授权，普通语音输入不受影响。")},
        {"unsupported application", [] { return DoverevidError::unsupportedApplication().description(); },
         QStringLiteral("请在微信、企业微信、飞书或钉钉的聊天窗口中长按右 Super。")},
        {"missing window", [] { return DoverevidError::missingWindow().description(); },
         QStringLiteral("没有找到可读取的聊天窗口，请打开聊天后重试。")},
        {"context changed", [] { return DoverevidError::contextChanged().description(); },
         QStringLiteral("聊天窗口已切换或关闭，本次未生成回复，请在目标聊天中重试。")},
        {"capture failed", [] { return DoverevidError::captureFailed().description(); },
         QStringLiteral("读取聊天窗口失败，请检查屏幕录制权限后重试。")},
        {"invalid image", [] { return DoverevidError::invalidImage().description(); },
         QStringLiteral("未读取到有效聊天截图，本次未生成回复。")},
        {"request too large", [] { return DoverevidError::requestTooLarge().description(); },
         QStringLiteral("聊天截图或角色资料过大，请缩小聊天窗口或精简资料后重试。")},
        {"generation failed with text",
         [] { return DoverevidError::generationFailed(QStringLiteral("模型繁忙")).description(); },
         QStringLiteral("模型繁忙")},
        {"generation failed without text", [] { return DoverevidError::generationFailed({}).description(); },
         QStringLiteral("AI 没有生成有效回复，请重试。")},
        {"account changed", [] { return LibraryFailure::accountChanged().description(); },
         QStringLiteral("账号已切换，旧编辑或同步已停止。")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.description(), row.expected);
    }
}

// Covers two steps: picking the message out of the body, and the text shown once that message is
// put into an APIError. Bodies that are not a JSON object yield an empty message rather than a
// failure.
TEST(APITransport, ServerMessageAndTheTextShown)
{
    struct Row
    {
        const char* name;
        QByteArray body;
        QString message;
    };
    // "message" wins whenever it is a string, even an empty one; "errorMessage" counts only when
    // the first is absent or of another type. So 42 beside "乙" gives "乙", while "" beside "乙"
    // gives nothing.
    const Row rows[] = {
        {"message", R"({"message":"服务维护中"})", QStringLiteral("服务维护中")},
        {"only errorMessage", R"({"errorMessage":"额度不足"})", QStringLiteral("额度不足")},
        {"both", R"({"message":"甲","errorMessage":"乙"})", QStringLiteral("甲")},
        {"message not a string", R"({"message":42,"errorMessage":"乙"})", QStringLiteral("乙")},
        {"empty message wins", R"({"message":"","errorMessage":"乙"})", QString()},
        {"neither", R"({"error":"x"})", QString()},
        {"not JSON", "<html>Bad Gateway</html>", QString()},
        {"array", R"(["message"])", QString()},
        {"empty body", "", QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(APITransport::apiMessage(row.body), row.message);
        const QString shown = APIError::server(502, APITransport::apiMessage(row.body)).description();
        // An empty message falls back to the general text, so the "empty message wins" row shows
        // the HTTP 502 sentence and not its errorMessage. QString() equals any empty string, so
        // null and empty are not told apart here.
        EXPECT_EQ(shown, row.message.isEmpty() ? QStringLiteral("请求失败（HTTP 502）。") : row.message);
    }
}

// Authorised requests get no-cache even without a token, while the Authorization header also needs
// a token that is not empty. Nothing is sent; the test only inspects the request as built.
TEST(APITransport, BaseRequestHeaders)
{
    struct Row
    {
        const char* name;
        bool authorized;
        std::optional<QString> token;
        // Empty here and in the next field means that the header must be absent, not that it is
        // present with an empty value.
        QByteArray cacheControl;
        QByteArray authorization;
    };
    // The plain row has a token set and must still not send it. The last row holds an empty string
    // inside the optional, which has to count as no token; otherwise a bare "Bearer " would go
    // out.
    const Row rows[] = {
        {"plain", false, QStringLiteral("tok"), {}, {}},
        {"authorized with token", true, QStringLiteral("tok"), "no-cache", "Bearer tok"},
        {"authorized without token", true, std::nullopt, "no-cache", {}},
        {"authorized with empty token", true, QString(), "no-cache", {}},
    };
    ManualClock clock;
    APITransport transport(APITransport::Configuration::unreachable(), clock);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One transport serves all rows, so this also shows that the token is read when a request
        // is built, not when the transport is.
        transport.accessToken = row.token;
        const APITransport::Request request =
            transport.baseRequest(QStringLiteral("api/client/config"), "GET", row.authorized);
        const QNetworkRequest& n = request.network;
        EXPECT_EQ(n.url().toString(), QStringLiteral("https://127.0.0.1:1/api/client/config"));
        EXPECT_EQ(request.method, QByteArray("GET"));
        EXPECT_EQ(request.timeout, std::chrono::seconds(20));
        // The time-out runs on the transport's clock, not as Qt's transfer time-out.
        EXPECT_EQ(n.transferTimeout(), 0);
        EXPECT_EQ(n.rawHeader("Accept"), QByteArray("application/json"));
        EXPECT_EQ(n.rawHeader("User-Agent"), "Zovevide-macOS/" + QByteArray(BuildSettings::clientVersion));
        EXPECT_EQ(n.rawHeader("X-Zovevide-Device"), DeviceIdentity::shared().value().toUtf8());
        EXPECT_EQ(n.rawHeader("X-Zovevide-Client"), QByteArray("desktop"));
        // rawHeader() returns an empty array both for an absent and for an empty header, so
        // presence is checked separately.
        EXPECT_EQ(n.hasRawHeader("Cache-Control"), !row.cacheControl.isEmpty());
        EXPECT_EQ(n.rawHeader("Cache-Control"), row.cacheControl);
        EXPECT_EQ(n.hasRawHeader("Authorization"), !row.authorization.isEmpty());
        EXPECT_EQ(n.rawHeader("Authorization"), row.authorization);
        // Four common headers plus the optional ones: 4 for the plain row, 5 with no-cache alone,
        // 6 with a token too. The total catches an extra header that the checks by name would not
        // notice.
        EXPECT_EQ(n.rawHeaderList().size(), 4 + int(!row.cacheControl.isEmpty()) + int(!row.authorization.isEmpty()));
    }
}

// The session id becomes part of a URL path, so it may neither add segments nor climb out of the
// sign-in path nor start a query or fragment.
TEST(APITransport, SignInSessionIdIsOnePathSegment)
{
    struct Row
    {
        QString id;
        // No value means the id is refused, because it cannot form a segment of its own.
        std::optional<QString> segment;
    };
    // "." and ".." are refused since encoding cannot help: URL rules treat encoded dots as dot
    // segments too. In "../x" the slash is encoded, so "..%2Fx" is an ordinary name. A percent
    // sign becomes %25, which keeps it from being read as an escape, and other text is encoded
    // byte by byte as UTF-8: two Chinese characters give six escapes.
    const Row rows[] = {
        {QStringLiteral("../x"), QStringLiteral("..%2Fx")},
        {QStringLiteral("a/b"), QStringLiteral("a%2Fb")},
        {QString(), std::nullopt},
        {QStringLiteral("."), std::nullopt},
        {QStringLiteral(".."), std::nullopt},
        {QStringLiteral("ok-1_2.3~"), QStringLiteral("ok-1_2.3~")},
        {QStringLiteral("a b"), QStringLiteral("a%20b")},
        {QStringLiteral("x?y#z%"), QStringLiteral("x%3Fy%23z%25")},
        {QStringLiteral("会话"), QStringLiteral("%E4%BC%9A%E8%AF%9D")},
    };
    ManualClock clock;
    const APITransport transport(APITransport::Configuration::unreachable(), clock);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id.toStdString());
        const std::optional<QString> segment = APITransport::pathSegment(row.id);
        EXPECT_EQ(segment, row.segment);
        // A refused id has no segment to build a URL from, and dereferencing the empty optional
        // below would be undefined.
        if (!segment)
            continue;
        // Resolved against the base, the segment stays the last one of the sign-in path.
        const QUrl url =
            transport.baseRequest(u"api/client/auth/wechat/login-sessions/" + *segment, "GET", false).network.url();
        // FullyEncoded is needed for the comparison: a decoded path would turn %2F back into a
        // slash and hide whether the id had stayed one segment.
        EXPECT_EQ(url.path(QUrl::FullyEncoded), u"/api/client/auth/wechat/login-sessions/" + *segment);
        EXPECT_EQ(url.host(), QStringLiteral("127.0.0.1"));
    }
}

} // namespace
