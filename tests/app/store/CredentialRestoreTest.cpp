// At start-up the store restores the session kept in the keyring, or runs signed out.

#include "app/store/StoreHarness.h"

#include "api/core/APIClient.h"
#include "api/account/ClientSessionRecovery.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

TEST(CredentialRestore, TheStoreRestoresTheStoredSessionWhileItIsBuilt)
{
    StoreHarness harness;
    int reads = 0;
    harness.setCredentialHelper([&](const QString& command, const QString& account, const QByteArray&) {
        reads += command == QStringLiteral("read") && account == QStringLiteral("credentials");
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
