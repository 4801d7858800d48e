// The update feed's request against the stand-in service: the redirects it follows.

#include "api/core/APIClient.h"
#include "api/core/APIError.h"

#include "support/ManualClock.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// The feed request follows a redirect only to a trusted host, like the package's download.
class UpdateFeedRedirectTest : public StandinFixture
{
protected:
    ManualClock clock;
};

TEST_F(UpdateFeedRedirectTest, FollowsOnlyToATrustedHost)
{
    // The port goes into the feed's address and into the redirect targets, so each hop leads back
    // to the same scripted server.
    const QString port = QString::number(server().port());
    // The digest is 64 hex digits, the length of a SHA-256 in text form, so the feed has a
    // well-formed installer entry.
    const QJsonObject installer{{u"url"_s, u"https://127.0.0.1/p.tar.gz"_s},
                                {u"fileName"_s, u"p.tar.gz"_s},
                                {u"fileSize"_s, 5000},
                                {u"sha256"_s, QString(64, u'a')}};
    const QJsonObject feed{{u"schemaVersion"_s, 1},    {u"platform"_s, u"macOS"_s},     {u"version"_s, u"2.1.0"_s},
                           {u"build"_s, u"210"_s},     {u"architecture"_s, u"arm64"_s}, {u"releaseNotes"_s, u"说明"_s},
                           {u"installer"_s, installer}};
    struct Row
    {
        const char* name;
        QString updateHost;
        QByteArray location;
        // Empty when the redirect must be followed, otherwise the status the caller must see.
        std::optional<int> refusedStatus;
    };
    const Row rows[] = {
        {"to the trusted update host", u"localhost"_s, "https://localhost:" + port.toUtf8() + "/feeds/moved.json",
         std::nullopt},
        {"to a host that is not trusted", u"updates.example.test"_s,
         "https://localhost:" + port.toUtf8() + "/feeds/moved.json", 302},
        {"to http", u"127.0.0.1"_s, "http://127.0.0.1:" + port.toUtf8() + "/feeds/moved.json", 302},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first row does fetch feeds/moved.json, and that request must not count when a later
        // row expects none.
        server().reset();
        APIClient::Configuration configuration = APIClient::Configuration::standard();
        configuration.trustedUpdateHost = row.updateHost;
        APIClient client(configuration, clock);
        server().script("GET", "feeds/latest.json", StandinReply::redirect(302, row.location));
        // The target is scripted in the refusing rows too. A redirect followed by mistake would
        // find a valid feed and succeed, so a refusal can't be confused with a missing reply.
        server().script("GET", "feeds/moved.json", StandinReply::json(200, feed));

        const auto outcome =
            runTask(client.macUpdateFeed(QUrl(u"https://127.0.0.1:"_s + port + u"/feeds/latest.json"_s)));

        if (row.refusedStatus) {
            // A refused redirect ends as a server error carrying the redirect's own status, 302,
            // and the target is never asked for.
            const auto error = errorOf<APIError>(outcome);
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->isServer(*row.refusedStatus));
            EXPECT_TRUE(server().requestsTo(u"feeds/moved.json"_s).isEmpty());
        } else {
            ASSERT_TRUE(outcome.value);
            EXPECT_EQ(outcome.value->version, u"2.1.0"_s);
            EXPECT_EQ(server().requestsTo(u"feeds/moved.json"_s).size(), 1);
        }
    }
}

} // namespace
