// The update checks as the store wires them, against the stand-in over TLS: one at start, the settings toggle and
// the store's shutdown.
#include "app/store/StoreHarness.h"

#include "support/StandinFixture.h"

#include "StandinServer.h"

using namespace Qt::Literals::StringLiterals;

namespace {

class StoreUpdates : public StandinFixture
{
protected:
    qsizetype policyRequests() { return server().requestsTo(StandinServer::kVersionPolicyPath).size(); }
};

TEST_F(StoreUpdates, TheStoreChecksAtStartAndFollowsTheToggleUntilShutdown)
{
    StoreHarness harness;
    harness.setService(APIConfiguration::standard());
    AppStore& store = harness.start();
    EXPECT_EQ(store.updateStatus(), u"尚未检查更新。"_s);
    EXPECT_FALSE(store.isUpdating());
    ASSERT_TRUE(waitUntil([&] { return store.updateStatus() == u"当前已是最新版本（0.1.9）。"_s; }, 10000))
        << store.updateStatus().toStdString();
    EXPECT_EQ(policyRequests(), 1);

    // The toggle stores the setting, then restarts the checks.
    AppSettings settings = store.settings();
    settings.autoUpdateEnabled = false;
    store.setSettings(settings);
    store.startAutomaticUpdateChecks();
    harness.clock().advance(std::chrono::hours(12));
    QCoreApplication::processEvents();
    EXPECT_EQ(policyRequests(), 1);

    settings.autoUpdateEnabled = true;
    store.setSettings(settings);
    store.startAutomaticUpdateChecks();
    ASSERT_TRUE(waitUntil([&] { return policyRequests() == 2; }, 10000)) << "switching on checks at once";

    // The settings page's button.
    const TaskOutcome<void> pressed = runTask(store.checkForUpdates());
    ASSERT_TRUE(pressed.finished);
    EXPECT_EQ(policyRequests(), 3);

    store.shutdown();
    harness.clock().advance(std::chrono::hours(12));
    QCoreApplication::processEvents();
    EXPECT_EQ(policyRequests(), 3);
}

} // namespace
