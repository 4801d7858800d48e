// At start-up the store restores the session kept in the keyring, or runs signed out.

#include "app/store/StoreHarness.h"

#include "api/core/APIClient.h"
#include "api/account/ClientSessionRecovery.h"
#include "app/library/AccountLibraryController.h"
#include "platform/keyboard/GlobalHotkeyService.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Plays the keyring through a helper function and expects the session to be in place as soon as
// start() returns, with no waiting in between: the account, the client's access token and the
// recovery's credentials.
TEST(CredentialRestore, TheStoreRestoresTheStoredSessionWhileItIsBuilt)
{
    StoreHarness harness;
    int reads = 0;
    harness.setCredentialHelper([&](const QString& command, const QString& account, const QByteArray&) {
        // Adds one only for a read of the "credentials" entry, so other commands don't disturb the
        // count.
        reads += command == QStringLiteral("read") && account == QStringLiteral("credentials");
        // The expiry times, one hour and one day ahead, are taken from the harness clock, so they
        // don't depend on the real time.
        const QDateTime now = harness.clock().wallNow();
        return storedCredentials(now.addSecs(3600), now.addSecs(86400));
    });
    AppStore& store = harness.start();

    EXPECT_EQ(reads, 1);
    ASSERT_TRUE(store.account().has_value());
    EXPECT_EQ(store.account()->userId, QStringLiteral("u-42"));
    EXPECT_EQ(store.api()->accessToken, QStringLiteral("access-1"));
    ASSERT_TRUE(store.sessionRecovery()->credentials().has_value());
}

} // namespace

namespace {

TEST(SessionWiring, ARefusedTokenEndsTheSessionAndTheRecordingAndShowsTheCard)
{
    StoreHarness harness;
    harness.setCredentialHelper([&](const QString& command, const QString&, const QByteArray&) {
        const QDateTime now = harness.clock().wallNow();
        return command == QStringLiteral("read") ? storedCredentials(now.addSecs(3600), now.addSecs(86400))
                                                 : QByteArray();
    });
    AppStore& store = harness.start();
    ASSERT_TRUE(store.account());
    store.setRecordingState(RecordingState::recording());

    // Names the token that the restored session is using, as the test above shows, so the refusal
    // concerns the current session.
    Q_EMIT store.api()->authorizationInvalidated(QStringLiteral("access-1"));

    EXPECT_FALSE(store.account());
    EXPECT_EQ(store.recordingState(), RecordingState::cancelled());
    EXPECT_TRUE(store.showingLoginRequired());
    EXPECT_EQ(store.library()->owner(), std::nullopt);
}

TEST(SessionWiring, ClosingTheCardForgetsTheRefusedHotkeyPress)
{
    StoreHarness harness;
    harness.probe().permissions = {true, InputMonitoringAccess::granted, true};
    AppStore& store = harness.start();
    // No session was stored, so the press is refused and brings up the login card while the key
    // still counts as held.
    harness.keyboard().rightCommandDown(1000);
    ASSERT_TRUE(store.showingLoginRequired());
    ASSERT_TRUE(store.hotkeyService()->isGestureHeld());

    store.setShowingLoginRequired(false);

    // The test never releases the key, so it is closing the card that ends the gesture.
    EXPECT_FALSE(store.hotkeyService()->isGestureHeld());
}

} // namespace
