// The status endpoints against the stand-in service: the public configuration, the speech test and the
// streaming socket's request.

#include "api/core/APIClient.h"
#include "api/recognition/RealtimeTranscription.h"
#include "api/recognition/SpeechWebSocket.h"

#include "support/ManualClock.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// The client, the socket and the session are given this clock by reference to the fixture's
// member; they are locals of the test bodies and so end before it does.
class StatusEndpointsTest : public StandinFixture
{
protected:
    ManualClock clock;
};

TEST_F(StatusEndpointsTest, ConfigurationIsReadWithoutTheToken)
{
    APIClient client(APIClient::Configuration::standard(), clock);
    // The token is set on purpose: without one, the missing Authorization header below would prove
    // nothing about this request.
    client.accessToken = QStringLiteral("secret-token");
    const TaskOutcome<PublicConfig> outcome = runTask(client.publicConfig());
    ASSERT_TRUE(outcome.value);
    EXPECT_TRUE(outcome.value->revir);
    const QList<RecordedRequest> requests = server().requestsTo(QStringLiteral("api/client/config"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, QByteArray("GET"));
    EXPECT_EQ(requests[0].header("Cache-Control"), QByteArray("no-cache"));
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));
}

TEST_F(StatusEndpointsTest, ConnectionTestIsAnEmptyAuthorisedPost)
{
    APIClient client(APIClient::Configuration::standard(), clock);
    client.accessToken = QStringLiteral("secret-token");
    const TaskOutcome<bool> outcome = runTask(client.testASRConnection());
    // Fatal, because the next line dereferences the value, which is absent when the request
    // failed.
    ASSERT_TRUE(outcome.value);
    EXPECT_TRUE(*outcome.value);
    const QList<RecordedRequest> requests = server().requestsTo(QStringLiteral("api/client/asr/test"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, QByteArray("POST"));
    EXPECT_TRUE(requests[0].body.isEmpty());
    EXPECT_EQ(requests[0].header("Content-Length"), QByteArray("0")) << "servers that require the length answer 411";
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray("Bearer secret-token"));
    EXPECT_EQ(requests[0].header("Cache-Control"), QByteArray("no-cache"));
}

TEST_F(StatusEndpointsTest, SpeechSocketCarriesTheAuthorisedHeaders)
{
    APIClient client(APIClient::Configuration::standard(), clock);
    client.accessToken = QStringLiteral("secret-token");
    const QNetworkRequest request = client.realtimeSpeechSocket(true);
    // Only the scheme, path and query are replaced, so the host and the port chosen for the test
    // server must come through unchanged.
    QUrl expected = server().baseUrl();
    expected.setScheme(QStringLiteral("wss"));
    expected.setPath(QStringLiteral("/api/client/asr/stream"));
    expected.setQuery(QStringLiteral("lightFormatting=true"));
    EXPECT_EQ(request.url(), expected);
    // Qt counts this in milliseconds, so it is 8 seconds.
    EXPECT_EQ(request.transferTimeout(), 8000);
    EXPECT_EQ(client.realtimeSpeechSocket(false).url().query(), QStringLiteral("lightFormatting=false"));

    QStringList texts;
    RealtimeTranscription session(
        std::make_unique<SpeechWebSocket>(request, clock), {}, [&](const QString& text) { texts.append(text); }, [] {},
        [] {}, clock);
    // The audio goes in before complete() is called, so the session has something to send when it
    // is asked to finish.
    session.audioSink()(QByteArray(640, 'a'));
    const TaskOutcome<QString> outcome = runTask(session.complete(12));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(*outcome.value, StandinServer::kDefaultTranscript);
    // These are the headers the server received with the upgrade, not those set on the request
    // object, so the check also covers SpeechWebSocket passing them on. The single entry shows
    // that the session connected once.
    const QList<RecordedRequest> upgrades = server().requestsTo(StandinServer::kStreamPath);
    ASSERT_EQ(upgrades.size(), 1);
    EXPECT_EQ(upgrades[0].header("Authorization"), QByteArray("Bearer secret-token"));
    EXPECT_EQ(upgrades[0].header("X-Zovevide-Client"), QByteArray("desktop"));
    EXPECT_EQ(upgrades[0].header("Cache-Control"), QByteArray("no-cache"));
}

} // namespace
