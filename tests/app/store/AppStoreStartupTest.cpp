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

} // namespace
