// The stand-in's QR sign-in as the client and its embedded web page meet it: the session, the QR page on
// the QR-login host, the callback that approves, and the tokens it hands out.

#include "StandinTestClient.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

using namespace Qt::Literals::StringLiterals;

namespace {

// Serves both as the body that starts a login and as the body of the activity call.
const QByteArray deviceBody = R"({"deviceId":"d-1","platform":"macOS","clientVersion":"0.1.9"})";

// An answer that is not a JSON object gives an empty object, so a lookup in it returns a default
// and the expectation on it fails.
QJsonObject jsonOf(const Exchange& exchange)
{
    return QJsonDocument::fromJson(exchange.body).object();
}

// Where the page's link with this id leads, its HTML escapes undone.
QUrl linkTarget(const QByteArray& page, const QString& id)
{
    // The raw string needs its own delimiter because the pattern itself contains a parenthesis
    // followed by a quote, which would end a plain one.
    const QRegularExpression link(uR"re(<a id="%1" href="([^"]*)")re"_s.arg(id));
    // Without a match the capture is empty, and so is the URL returned at the end.
    QString href = link.match(QString::fromUtf8(page)).captured(1);
    // The ampersand has to be undone last. Done first, the text &amp;lt; would become &lt; and
    // then <, although the page meant the literal characters &lt;.
    href.replace(u"&quot;"_s, u"\""_s)
        .replace(u"&lt;"_s, u"<"_s)
        .replace(u"&gt;"_s, u">"_s)
        .replace(u"&#39;"_s, u"'"_s)
        .replace(u"&amp;"_s, u"&"_s);
    return QUrl(href, QUrl::StrictMode);
}

// Wraps the steps of a sign-in: startLogin() opens a session, poll() reads its state by id,
// callback() approves it the way the QR page's link does, and meStatus() tells whether the
// credentials obtained are accepted.
class StandinLoginTest : public StandinFixture
{
protected:
    QUrl url(const QString& path) { return server().baseUrl().resolved(QUrl(path)); }

    QJsonObject startLogin()
    {
        const Exchange started = exchange(url(u"api/client/auth/wechat/login-sessions"_s), "POST", deviceBody);
        // Not fatal, since a fatal assertion cannot be used in a function that returns a value.
        // After a failure the caller goes on with whatever the body held.
        EXPECT_EQ(started.status, 200) << started.body.toStdString();
        return jsonOf(started);
    }

    QJsonObject poll(const QString& id)
    {
        return jsonOf(exchange(url(u"api/client/auth/wechat/login-sessions/"_s + id)));
    }

    // The state carries the session id, which is how the callback finds the session to approve.
    Exchange callback(const QString& state)
    {
        QUrl target = server().loginCallbackUrl();
        target.setQuery(QUrlQuery{{u"code"_s, u"c-1"_s}, {u"state"_s, state}});
        return exchange(target);
    }

    // Returns the bare status, so a caller can expect 200 for working tokens and 401 for revoked
    // ones.
    int meStatus(const QJsonObject& credentials)
    {
        const QByteArray bearer = "Bearer " + credentials.value("accessToken"_L1).toString().toUtf8();
        return exchange(url(u"api/client/auth/me"_s), "GET", {}, {{"Authorization", bearer}}).status;
    }
};

TEST_F(StandinLoginTest, TheQrPagesApproveLinkSignsTheSessionIn)
{
    const QJsonObject start = startLogin();
    const QString id = start.value("id"_L1).toString();
    EXPECT_EQ(server().lastLoginSessionId(), id);
    EXPECT_EQ(start.value("pollIntervalSeconds"_L1).toInt(), 1);
    // The clock is read after the session was opened, so at most 300 seconds are left; the lower
    // bound allows ten seconds for a slow run.
    const qint64 lifetime = QDateTime::currentDateTimeUtc().secsTo(
        QDateTime::fromString(start.value("expiresAt"_L1).toString(), Qt::ISODateWithMs));
    EXPECT_TRUE(lifetime > 290 && lifetime <= 300) << lifetime;

    const QUrl page(start.value("authorizationUrl"_L1).toString(), QUrl::StrictMode);
    EXPECT_EQ(page.scheme(), u"https"_s);
    EXPECT_EQ(page.host(), u"open.wx.test"_s);
    EXPECT_EQ(page.port(), server().port());
    EXPECT_EQ(page.path(), u"/connect/qrconnect"_s);
    const QUrlQuery query(page);
    EXPECT_EQ(query.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded),
              u"https://127.0.0.1:%1/api/client/auth/wechat/callback"_s.arg(server().port()));
    // The session id travels as the state, and the approve link has to bring it back to the
    // callback.
    EXPECT_EQ(query.queryItemValue(u"state"_s), id);

    // A scripted status still goes first; then the session waits for its approval.
    server().script("GET", "api/client/auth/wechat/login-sessions/*",
                    StandinReply::json(200, QJsonObject{{u"status"_s, u"scanned"_s}}));
    EXPECT_EQ(poll(id).value("status"_L1).toString(), u"scanned"_s);
    EXPECT_EQ(poll(id).value("status"_L1).toString(), u"pending"_s);

    // The page as the embedded web page asks for it: under the QR host, with the items it adds.
    QUrl shownUrl = page;
    // The existing query is taken fully encoded, since decoding it would lose the escapes that
    // protect the redirect address inside it.
    shownUrl.setQuery(page.query(QUrl::FullyEncoded) + u"&fast_login=1&color_scheme=light"_s, QUrl::StrictMode);
    const Exchange shown = exchangeMapped(shownUrl);
    ASSERT_EQ(shown.status, 200) << shown.errorString.toStdString();
    EXPECT_TRUE(shown.contentType.startsWith("text/html")) << shown.contentType.toStdString();
    // The server must have been addressed by the QR host's name, not by its own loopback address.
    EXPECT_EQ(server().requestsTo(u"connect/qrconnect"_s).constLast().header("Host"),
              "open.wx.test:" + QByteArray::number(server().port()));
    const QUrl approve = linkTarget(shown.body, u"approve"_s);
    // Without its query the link must be exactly the callback address; the query carries the
    // state.
    EXPECT_EQ(approve.adjusted(QUrl::RemoveQuery), server().loginCallbackUrl());
    EXPECT_EQ(poll(id).value("status"_L1).toString(), u"pending"_s) << "showing the page approves nothing";

    const Exchange approved = exchange(approve);
    EXPECT_EQ(approved.status, 200);
    EXPECT_TRUE(approved.contentType.startsWith("text/html"));
    EXPECT_TRUE(QString::fromUtf8(approved.body).contains(u"登录成功"_s));
    const QJsonObject signedIn = poll(id);
    EXPECT_EQ(signedIn.value("status"_L1).toString(), u"approved"_s);
    const QJsonObject credentials = signedIn.value("credentials"_L1).toObject();
    // The credentials from the poll have to work on an account call, not just be present.
    EXPECT_EQ(meStatus(credentials), 200);

    EXPECT_EQ(exchange(approve).status, 200) << "a second callback is harmless";
    EXPECT_EQ(poll(id).value("credentials"_L1).toObject(), credentials) << "every poll, the same credentials";
}

TEST_F(StandinLoginTest, TheQrPageEscapesTheStateItEchoes)
{
    // The leading quote and bracket would close the href attribute and open a script element if
    // echoed raw; the ampersand and the single quote test the remaining escapes.
    const QString state = uR"("><script>alert(1)</script>&x='y)"_s;
    QUrl page = url(u"connect/qrconnect"_s);
    // Percent-encoding keeps the ampersand inside the value. Left bare, it would start a second
    // query item and cut the state short.
    page.setQuery(u"state="_s + QString::fromLatin1(QUrl::toPercentEncoding(state)), QUrl::StrictMode);
    const Exchange shown = exchange(page);
    ASSERT_EQ(shown.status, 200);
    EXPECT_FALSE(shown.body.contains("<script>alert")) << shown.body.toStdString();
    // Escaping must not alter the value either: once the HTML and percent escapes are undone, the
    // link carries the same state.
    EXPECT_EQ(QUrlQuery(linkTarget(shown.body, u"approve"_s)).queryItemValue(u"state"_s, QUrl::FullyDecoded), state);
}

TEST_F(StandinLoginTest, EndedSessionsCannotBeApproved)
{
    // A negative lifetime puts the expiry a minute into the past, so the session is over at once
    // and the test need not wait.
    server().setLoginLifetime(-60);
    server().setLoginPollInterval(0);
    const QJsonObject expired = startLogin();
    EXPECT_EQ(expired.value("pollIntervalSeconds"_L1).toInt(), 0);
    EXPECT_LT(QDateTime::fromString(expired.value("expiresAt"_L1).toString(), Qt::ISODateWithMs),
              QDateTime::currentDateTimeUtc());
    // Applies to sessions started from here on; the first one stays expired. The second gets a
    // valid lifetime so that cancelling is what ends it.
    server().setLoginLifetime(60);
    const QString cancelled = startLogin().value("id"_L1).toString();
    EXPECT_EQ(exchange(url(u"api/client/auth/wechat/login-sessions/"_s + cancelled), "DELETE").status, 204);

    struct Row
    {
        QString id;
        QString status;
    };
    const Row rows[] = {{expired.value("id"_L1).toString(), u"expired"_s}, {cancelled, u"cancelled"_s}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status.toStdString());
        // An ended session answers 410 while an unknown id, checked after the loop, answers 404.
        // The attempt must not change the status that a poll reports.
        EXPECT_EQ(callback(row.id).status, 410);
        EXPECT_FALSE(server().approveLogin(row.id));
        EXPECT_EQ(poll(row.id).value("status"_L1).toString(), row.status);
    }
    EXPECT_EQ(callback(u"no-such-session"_s).status, 404);
    EXPECT_FALSE(server().approveLogin(u"no-such-session"_s));
}

// approveLogin() replaces the page and its callback for tests that need a signed-in client but not
// the QR steps.
TEST_F(StandinLoginTest, ApprovalCanComeFromTheTest)
{
    const QString id = startLogin().value("id"_L1).toString();
    EXPECT_TRUE(server().approveLogin(id));
    const QJsonObject signedIn = poll(id);
    EXPECT_EQ(signedIn.value("status"_L1).toString(), u"approved"_s);
    EXPECT_EQ(meStatus(signedIn.value("credentials"_L1).toObject()), 200);
}

TEST_F(StandinLoginTest, RevokedTokensNoLongerWork)
{
    const QJsonObject before = server().issueCredentials();
    server().revokeTokens();
    const QByteArray bearer = "Bearer " + before.value("accessToken"_L1).toString().toUtf8();
    EXPECT_EQ(meStatus(before), 401);
    EXPECT_EQ(exchange(url(u"api/client/activity"_s), "POST", deviceBody, {{"Authorization", bearer}}).status, 401);
    // The refresh token travels in the body instead of the header, so revoking has to cover it
    // separately from the access token.
    const QByteArray refresh =
        QJsonDocument(QJsonObject{{u"refreshToken"_s, before.value("refreshToken"_L1)}}).toJson(QJsonDocument::Compact);
    EXPECT_EQ(exchange(url(u"api/client/auth/refresh"_s), "POST", refresh).status, 401);

    EXPECT_EQ(meStatus(server().issueCredentials()), 200) << "tokens issued afterwards work";
}

TEST_F(StandinLoginTest, TheCertificateNamesTheQrHosts)
{
    // Trusted hosts complete the handshake and get a 200. The others fail before any HTTP status
    // exists, which is why those rows check the network error.
    struct Row
    {
        QString host;
        bool trusted;
    };
    const Row rows[] = {
        {u"open.wx.test"_s, true}, {u"login.wx.test"_s, true},    {u"localhost"_s, true},
        {u"wx.test"_s, false},     {u"open.wx.example"_s, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host.toStdString());
        QUrl target = url(u"api/client/config"_s);
        target.setHost(row.host);
        const Exchange result = exchangeMapped(target);
        if (row.trusted)
            EXPECT_EQ(result.status, 200) << result.errorString.toStdString();
        else
            EXPECT_EQ(result.error, QNetworkReply::SslHandshakeFailedError) << result.errorString.toStdString();
    }
}

} // namespace
