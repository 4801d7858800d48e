#include "StandinTestClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {

class StandinServerTest : public StandinFixture
{
protected:
    QUrl url(const QString& path) const { return m_base.resolved(QUrl(path)); }
    // A fatal failure in the base SetUp() returns from that function alone, so it has to be
    // checked here before the server is asked for its address.
    void SetUp() override
    {
        StandinFixture::SetUp();
        if (!HasFatalFailure())
            m_base = server().baseUrl();
    }

private:
    QUrl m_base;
};

// Makes 148 bytes with the opening markers of a WAV file and filler after them; it is not playable
// audio. The zero bytes near the start would cut the part short in a parser that treated it as a C
// string.
QByteArray wavBytes()
{
    QByteArray wav = "RIFF" + QByteArray(4, '\0') + "WAVEfmt " + QByteArray(32, '\x01');
    return wav + QByteArray(100, '\x02');
}

// The line break given applies to the first boundary line and the headers of the file part;
// everything after the audio uses CRLF. That lets a caller spoil just that part's framing. The
// formatting flag is inserted as it stands, valid or not.
QByteArray multipartBody(const QByteArray& boundary, const QByteArray& lineBreak, const QByteArray& lightFormatting)
{
    const QByteArray b = "--" + boundary;
    return b + lineBreak + "Content-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"" + lineBreak +
           "Content-Type: audio/wav" + lineBreak + lineBreak + wavBytes() + "\r\n" + b + "\r\n" +
           "Content-Disposition: form-data; name=\"commonWords\"\r\n\r\n[\"声笺\",\" \"]\r\n" + b + "\r\n" +
           "Content-Disposition: form-data; "
           "name=\"corrections\"\r\n\r\n[{\"heard\":\"生间\",\"shouldBe\":\"声笺\"}]\r\n" +
           b + "\r\n" + "Content-Disposition: form-data; name=\"lightFormatting\"\r\n\r\n" + lightFormatting + "\r\n" +
           b + "--\r\n";
}

TEST_F(StandinServerTest, ScriptedStatusesComeInOrderThenTheDefault)
{
    // One path is written with a leading slash and one without; both must join the same queue,
    // which gives 503, then 502, then the default 200.
    server().script("GET", "api/client/config", StandinReply::json(503, QJsonObject{}));
    server().script("GET", "/api/client/config", StandinReply::raw(502, "bad gateway"));
    const QList<int> expected = {503, 502, 200};
    for (int status : expected)
        EXPECT_EQ(exchange(url(QStringLiteral("api/client/config"))).status, status);
    // Scripted answers count as requests as well, so all three are on record.
    EXPECT_EQ(server().requestsTo(QStringLiteral("api/client/config")).size(), 3);
}

TEST_F(StandinServerTest, ScriptsForAnySegmentMatchEveryId)
{
    // The asterisk matches a whole path segment, whatever the id. The query plays no part in the
    // match.
    server().script("GET", "api/client/auth/wechat/login-sessions/*", StandinReply::json(418, QJsonObject{}));
    EXPECT_EQ(exchange(url(QStringLiteral("api/client/auth/wechat/login-sessions/a%20b?poll=1"))).status, 418);
    const RecordedRequest poll = server().requests().constLast();
    // The path keeps its percent-encoding and leaves out the query; target() adds the query back.
    EXPECT_EQ(poll.path, QStringLiteral("/api/client/auth/wechat/login-sessions/a%20b"));
    EXPECT_EQ(poll.target(), QStringLiteral("/api/client/auth/wechat/login-sessions/a%20b?poll=1"));
}

TEST_F(StandinServerTest, DelayedReplyToAClientThatLeftDoesNotHurtTheServer)
{
    // The answer falls due after 200 ms, within the 300 ms waited below.
    server().script("GET", "api/client/config", StandinReply::json(200, QJsonObject{}).after(200));
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(url(QStringLiteral("api/client/config")));
        request.setSslConfiguration(trustingSsl());
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        // The request has to have arrived before it is aborted; otherwise the server would have no
        // delayed answer pending and the test would prove nothing.
        ASSERT_TRUE(waitUntil([&] { return !server().requests().isEmpty(); }));
        reply->abort();
    }
    // Let the delayed answer fall due with its client gone.
    QTest::qWait(300);
    // The scripted reply is used up, so this answer shows that the server is still running and
    // back to its default.
    EXPECT_EQ(exchange(url(QStringLiteral("api/client/config"))).status, 200);
}

TEST_F(StandinServerTest, LostConnectionsReachTheClientAsErrors)
{
    // The count says how many times the reply is queued. Eight drops more than cover the first
    // attempt and its three resends.
    struct Row
    {
        const char* name;
        StandinReply reply;
        int scripted;
    };
    // Qt's HTTP client quietly resends a request whose connection closed before any answer (up to three
    // times), so a drop is scripted for every attempt; a reply cut short is not resent.
    const QList<Row> rows = {
        {"dropped before answering", StandinReply::dropped(), 8},
        {"cut off in the body", StandinReply::truncated(200, R"({"succeeded":true})"), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the drops left unused by the row before, which would otherwise answer this row's
        // request, along with the recorded requests.
        server().reset();
        for (int i = 0; i < row.scripted; ++i)
            server().script("GET", "api/client/config", row.reply);
        const Exchange result = exchange(url(QStringLiteral("api/client/config")));
        EXPECT_TRUE(result.finished);
        EXPECT_EQ(result.error, QNetworkReply::RemoteHostClosedError) << result.errorString.toStdString();
    }
    // Because of the reset in each round, this counts the last row alone: one request, so the
    // truncated reply was not resent.
    EXPECT_EQ(server().requests().size(), 1);
}

TEST_F(StandinServerTest, RecordsMethodPathHeadersAndBody)
{
    // Has to exist before the request is sent, since a spy sees just the signals emitted after it
    // was made.
    QSignalSpy received(&server(), &StandinServer::requestReceived);
    const QByteArray body =
        R"({"guestId":"g","displayName":"n","content":"你好","platform":"macOS","clientVersion":"0.1.9"})";
    const Exchange result = exchange(url(QStringLiteral("api/client/feedback?x=1")), "POST", body,
                                     {{"Content-Type", "application/json"}, {"X-Zovevide-Client", "desktop"}});
    EXPECT_EQ(result.status, 200);
    ASSERT_EQ(received.size(), 1);
    const RecordedRequest request = server().requests().constFirst();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target(), QStringLiteral("/api/client/feedback?x=1"));
    // Sent as X-Zovevide-Client and looked up in lower case: header names match regardless of
    // case.
    EXPECT_EQ(request.header("x-zovevide-client"), "desktop");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.hasHeader("Authorization"));
    // Compared byte for byte, so the UTF-8 text must arrive unchanged.
    EXPECT_EQ(request.body, body);
}

TEST_F(StandinServerTest, BatchRecognitionParsesTheMultipartBody)
{
    server().setTranscript(QStringLiteral("测试文本"));
    const QByteArray boundary = "Zovevide-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    const Exchange result =
        exchange(url(QStringLiteral("api/client/asr")), "POST", multipartBody(boundary, "\r\n", "true"),
                 {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
    EXPECT_EQ(result.status, 200) << result.body.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(result.body).object().value(QLatin1String("text")).toString(),
              QStringLiteral("测试文本"));
    // Fatal because the first upload is read next.
    ASSERT_EQ(server().asrUploads().size(), 1);
    const AsrUpload& upload = server().asrUploads().constFirst();
    EXPECT_EQ(upload.boundary, boundary);
    EXPECT_EQ(upload.wav, wavBytes());
    // The second word is a single space and must survive: the server records the words as sent,
    // without trimming.
    EXPECT_EQ(upload.commonWords, (QStringList{QStringLiteral("声笺"), QStringLiteral(" ")}));
    ASSERT_EQ(upload.corrections.size(), 1);
    // The second half of the pair is the shouldBe text of the correction.
    EXPECT_EQ(upload.corrections.constFirst().second, QStringLiteral("声笺"));
    EXPECT_TRUE(upload.lightFormatting);
}

TEST_F(StandinServerTest, BatchRecognitionRefusesMalformedBodies)
{
    struct Row
    {
        const char* name;
        QByteArray lineBreak;
        QByteArray lightFormatting;
        QByteArray contentType;
    };
    const QByteArray boundary = "Zovevide-B";
    // Each row has a single fault. In the last one the body uses Zovevide-B while the header
    // declares Other, so the declared boundary never occurs in the body.
    const QList<Row> rows = {
        {"bare LF in the part headers", "\n", "false", "multipart/form-data; boundary=" + boundary},
        {"flag neither true nor false", "\r\n", "yes", "multipart/form-data; boundary=" + boundary},
        {"boundary not the one declared", "\r\n", "false", "multipart/form-data; boundary=Other"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Exchange result =
            exchange(url(QStringLiteral("api/client/asr")), "POST",
                     multipartBody(boundary, row.lineBreak, row.lightFormatting), {{"Content-Type", row.contentType}});
        EXPECT_EQ(result.status, 400);
        EXPECT_TRUE(QJsonDocument::fromJson(result.body).object().value(QLatin1String("message")).isString());
    }
    // A refused body must leave no upload on record, or later counts of uploads would be wrong.
    EXPECT_TRUE(server().asrUploads().isEmpty());
}

TEST_F(StandinServerTest, AccountCallsNeedTheTokensTheServiceIssued)
{
    // The same call without a token comes first, so the 200 below can be put down to the token.
    EXPECT_EQ(exchange(url(QStringLiteral("api/client/auth/me"))).status, 401);
    const QJsonObject credentials = server().issueCredentials();
    const QByteArray bearer = "Bearer " + credentials.value(QLatin1String("accessToken")).toString().toUtf8();
    EXPECT_EQ(exchange(url(QStringLiteral("api/client/auth/me")), "GET", {}, {{"Authorization", bearer}}).status, 200);

    const QByteArray refresh =
        QJsonDocument(QJsonObject{{QStringLiteral("refreshToken"), credentials.value(QLatin1String("refreshToken"))}})
            .toJson(QJsonDocument::Compact);
    EXPECT_EQ(exchange(url(QStringLiteral("api/client/auth/refresh")), "POST", refresh).status, 200);
    // Refresh tokens are used once.
    EXPECT_EQ(exchange(url(QStringLiteral("api/client/auth/refresh")), "POST", refresh).status, 401);
}

TEST_F(StandinServerTest, ClientWithoutTheTestCaIsRefused)
{
    // The default configuration does not include the test CA, so the handshake fails and no HTTP
    // status is reached.
    const Exchange result =
        exchange(url(QStringLiteral("api/client/config")), "GET", {}, {}, QSslConfiguration::defaultConfiguration());
    EXPECT_EQ(result.error, QNetworkReply::SslHandshakeFailedError) << result.errorString.toStdString();
}

} // namespace
