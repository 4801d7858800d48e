#include "app/status/ServiceStatusController.h"

#include "app/AppTestSupport.h"

#include "api/core/APIClient.h"
#include "api/core/APIError.h"
#include "domain/core/Cancellation.h"

#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <optional>

namespace {

inline void PrintTo(const OnlineASRHealth& health, std::ostream* os)
{
    *os << int(health.kind()) << " \"" << health.message().toStdString() << '"';
}

// Body of a configuration reply holding the result of the service's last own test, which the probe
// reads when the test endpoint answers 404.
QJsonObject asrSection(const QJsonValue& lastTestSucceeded)
{
    return QJsonObject{{QStringLiteral("asr"), QJsonObject{{QStringLiteral("lastTestSucceeded"), lastTestSucceeded}}}};
}

StandinReply testAnswer(bool succeeded)
{
    return StandinReply::json(200, QJsonObject{{QStringLiteral("succeeded"), succeeded}});
}

// Start of the text for a probe that could not be completed; the reason is appended to it.
// Refusals with 401 or 403 have a wording of their own.
const QString kCannotCheck = QStringLiteral("暂时无法完成状态检测：");

// The controller over a client that talks to the stand-in, past a first pair of refreshes.
class OnlineStatusTest : public StandinFixture
{
protected:
    void SetUp() override
    {
        StandinFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // looked for before going on.
        if (HasFatalFailure())
            return;
        m_api = std::make_unique<APIClient>(APIClient::Configuration::standard(), m_clock);
        m_status = std::make_unique<ServiceStatusController>(*m_api);
        ASSERT_TRUE(runTask(m_status->refreshAIModelStatus()).finished);
        refresh();
        ASSERT_TRUE(status().aiModelStatus().configurationLoaded);
        ASSERT_EQ(status().onlineASRHealth().kind(), OnlineASRHealth::Kind::connected);
        // The set-up's own requests would otherwise add to the counts the tests compare.
        server().clearRecords();
    }

    ServiceStatusController& status() { return *m_status; }

    // Expects no error even when the scripted reply is a failure: the probe reports trouble
    // through the health value and does not throw.
    void refresh()
    {
        const TaskOutcome<void> outcome = runTask(status().refreshOnlineStatus());
        ASSERT_TRUE(outcome.finished);
        EXPECT_FALSE(outcome.error);
    }

private:
    // Declared in order of dependency: destruction runs in reverse, so the controller goes before
    // the client it was given, and the client before the clock.
    ManualClock m_clock;
    std::unique_ptr<APIClient> m_api;
    std::unique_ptr<ServiceStatusController> m_status;
};

// A direct answer, pass or fail, replaces whatever was shown. A cached result or a failed probe
// leaves a recognition's success in place, yet a failed probe does replace a recognition's
// failure.
TEST_F(OnlineStatusTest, PublishesWhatTheProbeLearns)
{
    struct Row
    {
        const char* name;
        // Without a value the row inherits the state of the row above, so order matters: a failing
        // probe placed after a row that ends in a recognition's success would leave that success
        // standing.
        std::optional<OnlineASRHealth> before; // the value a real recognition left; none: the previous probe's
        StandinReply test;
        // Left empty, it also states that the configuration must not be requested at all.
        std::optional<StandinReply> config;
        OnlineASRHealth expected;
        bool prefixOnly = false; // only the start of the text is fixed (a decoder's or transport's reason follows)
    };
    const QString refused403 =
        QStringLiteral("状态检测接口拒绝请求（HTTP 403），不代表语音识别不可用，请以实际识别结果为准。");
    const QString refused401 =
        QStringLiteral("状态检测接口拒绝请求（HTTP 401），不代表语音识别不可用，请以实际识别结果为准。");
    const Row rows[] = {
        {"test passes", std::nullopt, testAnswer(true), std::nullopt, OnlineASRHealth::connected()},
        {"test fails", std::nullopt, testAnswer(false), std::nullopt, OnlineASRHealth::unavailable()},
        {"test reply without succeeded", std::nullopt, StandinReply::json(200, QJsonObject{}), std::nullopt,
         OnlineASRHealth::detectionUnavailable(kCannotCheck), true},
        {"404, cached pass", std::nullopt, StandinReply::empty(404), StandinReply::json(200, asrSection(true)),
         OnlineASRHealth::cached(true)},
        {"404, cached failure", std::nullopt, StandinReply::empty(404), StandinReply::json(200, asrSection(false)),
         OnlineASRHealth::cached(false)},
        {"404, no asr section", std::nullopt, StandinReply::empty(404), StandinReply::json(200, QJsonObject{}),
         OnlineASRHealth::cached(std::nullopt)},
        {"404, asr without result", std::nullopt, StandinReply::empty(404),
         StandinReply::json(200, QJsonObject{{QStringLiteral("asr"), QJsonObject{}}}),
         OnlineASRHealth::cached(std::nullopt)},
        {"404, asr not an object", std::nullopt, StandinReply::empty(404),
         StandinReply::json(200, QJsonObject{{QStringLiteral("asr"), 5}}),
         OnlineASRHealth::detectionUnavailable(kCannotCheck), true},
        {"404, configuration fails", std::nullopt, StandinReply::empty(404), StandinReply::empty(500),
         OnlineASRHealth::detectionUnavailable(kCannotCheck + APIError::server(500, {}).description())},
        {"403", std::nullopt, StandinReply::empty(403), std::nullopt,
         OnlineASRHealth::detectionUnavailable(refused403)},
        {"401 without a token", std::nullopt, StandinReply::empty(401), std::nullopt,
         OnlineASRHealth::detectionUnavailable(refused401)},
        {"500 without a message", std::nullopt, StandinReply::empty(500), std::nullopt,
         OnlineASRHealth::detectionUnavailable(kCannotCheck + QStringLiteral("在线语音请求失败（HTTP 500）。"))},
        {"connection lost mid-reply", std::nullopt, StandinReply::truncated(200, R"({"succeeded":true})"), std::nullopt,
         OnlineASRHealth::detectionUnavailable(kCannotCheck), true},
        {"direct pass replaces a recognition's success", OnlineASRHealth::recognitionSucceeded(), testAnswer(true),
         std::nullopt, OnlineASRHealth::connected()},
        {"direct failure replaces a recognition's success", OnlineASRHealth::recognitionSucceeded(), testAnswer(false),
         std::nullopt, OnlineASRHealth::unavailable()},
        {"failed probe keeps a recognition's success", OnlineASRHealth::recognitionSucceeded(),
         StandinReply::empty(500), std::nullopt, OnlineASRHealth::recognitionSucceeded()},
        {"cached result keeps a recognition's success", OnlineASRHealth::recognitionSucceeded(),
         StandinReply::empty(404), StandinReply::json(200, asrSection(false)), OnlineASRHealth::recognitionSucceeded()},
        {"failed probe replaces a recognition's failure", OnlineASRHealth::recognitionFailed(QStringLiteral("坏了")),
         StandinReply::empty(403), std::nullopt, OnlineASRHealth::detectionUnavailable(refused403)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the previous row's requests as well, since the counts below are per row.
        server().reset();
        if (row.before)
            status().recordRecognitionOutcome(*row.before);
        server().script("POST", "api/client/asr/test", row.test);
        if (row.config)
            server().script("GET", "api/client/config", *row.config);

        refresh();

        const OnlineASRHealth& health = status().onlineASRHealth();
        if (row.prefixOnly) {
            EXPECT_EQ(health.kind(), row.expected.kind());
            EXPECT_TRUE(health.message().startsWith(row.expected.message())) << health.message().toStdString();
            // The text has to be longer than the fixed start, so a missing reason fails the row.
            EXPECT_GT(health.message().size(), row.expected.message().size());
        } else {
            EXPECT_EQ(health, row.expected);
        }
        EXPECT_EQ(server().requestsTo(QStringLiteral("api/client/asr/test")).size(), 1);
        // The configuration is only a fallback for a 404: "404, cached pass" makes one request to
        // each endpoint, while "403" makes one test request and none here.
        EXPECT_EQ(server().requestsTo(QStringLiteral("api/client/config")).size(), row.config ? 1 : 0);
    }
}

TEST_F(OnlineStatusTest, CachedTextsReadAsTheServiceReported)
{
    // Spelled out literally because the table above builds its expected values with the same
    // factories and would not notice a changed text.
    EXPECT_EQ(OnlineASRHealth::cached(true).message(),
              QStringLiteral("后台最近一次检测：通过，不代表本机实时识别状态。"));
    EXPECT_TRUE(OnlineASRHealth::cached(std::nullopt).message().contains(QStringLiteral("无结果")));
}

// A recognition recorded while a probe is in flight is newer than what the probe will report, so
// it has to survive the probe's end. The rows hold the probe at its two waiting points, the test
// request and the configuration request that follows a 404, and cover both an answer and a failure
// of the test.
TEST_F(OnlineStatusTest, DropsAResultOvertakenByARecognition)
{
    struct Row
    {
        const char* name;
        StandinReply test;
        std::optional<StandinReply> config;
        QString pendingPath; // the request in flight when the recognition is recorded
    };
    const Row rows[] = {
        {"test answered", testAnswer(false).after(200), std::nullopt, QStringLiteral("api/client/asr/test")},
        {"test failed", StandinReply::empty(500).after(200), std::nullopt, QStringLiteral("api/client/asr/test")},
        {"configuration read", StandinReply::empty(404), StandinReply::json(200, asrSection(false)).after(200),
         QStringLiteral("api/client/config")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().reset();
        server().script("POST", "api/client/asr/test", row.test);
        if (row.config)
            server().script("GET", "api/client/config", *row.config);

        // The task starts running when it is created, so the request goes out before anything
        // awaits the probe.
        QCoro::Task<> probe = status().refreshOnlineStatus();
        // The recognition must be recorded after the request was sent and before its reply, which
        // the delay of 200 holds back.
        ASSERT_TRUE(waitUntil([&] { return server().requestsTo(row.pendingPath).size() == 1; }));
        // A recognition's failure is the telling choice: a probe started after it would replace it
        // even by failing, so its survival can only come from the result being dropped.
        const OnlineASRHealth outcome = OnlineASRHealth::recognitionFailed(QStringLiteral("识别失败"));
        status().recordRecognitionOutcome(outcome);
        const TaskOutcome<void> finished = runTask(std::move(probe));
        ASSERT_TRUE(finished.finished);

        EXPECT_EQ(status().onlineASRHealth(), outcome);
    }
}

TEST_F(OnlineStatusTest, ASecondProbeWhileOneRunsDoesNothing)
{
    // A failing answer differs from the connected state left by the set-up, so the final value
    // shows that the first probe did publish.
    server().script("POST", "api/client/asr/test", testAnswer(false).after(200));
    QCoro::Task<> first = status().refreshOnlineStatus();

    // The limit of 100 is shorter than the reply's delay of 200: finishing in time means the
    // second call returned without waiting for the first.
    const TaskOutcome<void> second = runTask(status().refreshOnlineStatus(), 100);
    EXPECT_TRUE(second.finished);
    ASSERT_TRUE(runTask(std::move(first)).finished);

    EXPECT_EQ(server().requestsTo(QStringLiteral("api/client/asr/test")).size(), 1);
    EXPECT_EQ(status().onlineASRHealth(), OnlineASRHealth::unavailable());
    // The flag is down again: the next probe runs.
    refresh();
    EXPECT_EQ(server().requestsTo(QStringLiteral("api/client/asr/test")).size(), 2);
    EXPECT_EQ(status().onlineASRHealth(), OnlineASRHealth::connected());
}

TEST_F(OnlineStatusTest, ACancelledProbePublishesNothing)
{
    // Uncancelled, this 500 would replace the connected value with a failed detection, so an
    // unchanged value shows that nothing was published.
    server().script("POST", "api/client/asr/test", StandinReply::empty(500).after(200));
    CancellationSource source;
    QCoro::Task<> probe = status().refreshOnlineStatus(source.token());
    ASSERT_TRUE(waitUntil([&] { return server().requestsTo(QStringLiteral("api/client/asr/test")).size() == 1; }));
    source.cancel();
    // Cancelling still lets the task finish; it does not stay suspended.
    ASSERT_TRUE(runTask(std::move(probe)).finished);
    EXPECT_EQ(status().onlineASRHealth(), OnlineASRHealth::connected());
}

TEST_F(OnlineStatusTest, AIModelStatusKeepsTheConfigurationOrTheError)
{
    const QJsonObject revir{{QStringLiteral("name"), QStringLiteral("模型")},
                            {QStringLiteral("lastTestAt"), QStringLiteral("刚才")}};
    server().script("GET", "api/client/config", StandinReply::json(200, QJsonObject{{QStringLiteral("revir"), revir}}));
    ASSERT_TRUE(runTask(status().refreshAIModelStatus()).finished);
    // Fields the reply leaves out keep their defaults, which the comparison of the whole value
    // checks too.
    PublicConfig::AI expected;
    expected.name = QStringLiteral("模型");
    expected.lastTestAt = QStringLiteral("刚才");
    EXPECT_EQ(status().aiModelStatus().configuration, expected);
    EXPECT_TRUE(status().aiModelStatus().configurationLoaded);
    EXPECT_EQ(status().aiModelStatus().error, std::nullopt);

    server().script("GET", "api/client/config",
                    StandinReply::json(503, QJsonObject{{QStringLiteral("message"), QStringLiteral("维护中")}}));
    ASSERT_TRUE(runTask(status().refreshAIModelStatus()).finished);
    EXPECT_EQ(status().aiModelStatus().error, APIError::server(503, QStringLiteral("维护中")).description());
    // A failed read sets the error but keeps the last configuration, so both are present together.
    EXPECT_EQ(status().aiModelStatus().configuration, expected);

    // A successful read clears the error; a section the service leaves out is absent.
    ASSERT_TRUE(runTask(status().refreshAIModelStatus()).finished);
    EXPECT_EQ(status().aiModelStatus().error, std::nullopt);
}

TEST_F(OnlineStatusTest, ASecondAIModelRefreshWhileOneRunsDoesNothing)
{
    // The empty object has no model section, so the configuration ends absent; the delay keeps the
    // first read in flight during the second call.
    server().script("GET", "api/client/config", StandinReply::json(200, QJsonObject{}).after(200));
    QCoro::Task<> first = status().refreshAIModelStatus();
    // As with the probes, a limit below the reply's delay shows an immediate return, and the
    // single request counted below shows that nothing was queued.
    EXPECT_TRUE(runTask(status().refreshAIModelStatus(), 100).finished);
    ASSERT_TRUE(runTask(std::move(first)).finished);
    EXPECT_EQ(server().requestsTo(QStringLiteral("api/client/config")).size(), 1);
    EXPECT_EQ(status().aiModelStatus().configuration, std::nullopt);
}

} // namespace
