// The store's start-up task, against the stand-in service.
#include "app/store/StoreHarness.h"

#include "domain/recognition/AIModelStatus.h"
#include "domain/recognition/OnlineASRHealth.h"

#include "support/StandinFixture.h"

#include "StandinServer.h"

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// The store's start-up task probes the service through its client.
class StoreStartupTest : public StandinFixture
{
};

TEST_F(StoreStartupTest, TheStartupTaskReadsTheConfigurationAndTheSpeechStatus)
{
    StoreHarness harness;
    harness.setService(APIClient::Configuration::standard());
    AppStore& store = harness.start();
    EXPECT_EQ(store.onlineASRHealth().kind(), OnlineASRHealth::Kind::checking);
    EXPECT_TRUE(waitUntil([&] {
        return store.aiModelStatus().configurationLoaded &&
               store.onlineASRHealth().kind() == OnlineASRHealth::Kind::connected;
    }));
}

// An application started by the installer reports its start on this signal: by then every step has run, so that a
// version that fails in them is judged by that.
TEST_F(StoreStartupTest, TheEndOfTheStartupWorkIsSignalledOnceAfterItsSteps)
{
    StoreHarness harness;
    harness.setService(APIClient::Configuration::standard());
    AppStore& store = harness.start();
    int ended = 0;
    bool stepsDone = false;
    QObject::connect(&store, &AppStore::startupWorkEnded, &store, [&] {
        ++ended;
        stepsDone = store.aiModelStatus().configurationLoaded &&
                    store.onlineASRHealth().kind() == OnlineASRHealth::Kind::connected;
    });
    EXPECT_EQ(ended, 0) << "not before the event loop turns";

    ASSERT_TRUE(waitUntil([&] { return ended > 0; }));
    EXPECT_TRUE(stepsDone);
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(ended, 1);
}

// A store closed while the account it restored is still on its way (a quit or a test's end during a slow start)
// ends that request with it: nothing stays waiting for a reply that its closed connection can no longer bring.
TEST_F(StoreStartupTest, AStoreClosedWhileItRestoresTheAccountLeavesNoRequestBehind)
{
    server().script("GET", "api/client/auth/me", StandinReply::stalled());
    auto harness = std::make_unique<StoreHarness>();
    harness->setCredentialHelper(storedSession());
    harness->setService(APIClient::Configuration::standard());
    harness->start();
    ASSERT_TRUE(waitUntil([&] { return !server().requestsTo(u"api/client/auth/me"_s).isEmpty(); }));
    // Under the leak checker a request left waiting shows as its coroutine frames, never freed.
    harness.reset();
    EXPECT_TRUE(waitUntil([&] { return !server().hasOpenConnections(); }));
}

} // namespace
