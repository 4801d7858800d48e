// The store's start-up task, against the stand-in service.
#include "app/store/StoreHarness.h"

#include "domain/recognition/AIModelStatus.h"
#include "domain/recognition/OnlineASRHealth.h"

#include "support/StandinFixture.h"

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

} // namespace
