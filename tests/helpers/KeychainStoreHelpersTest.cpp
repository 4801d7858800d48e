// The credential store against the real credentials helper. This test program is signed as the
// application, so the helper accepts it as its parent.

#include "helpers/HelperTestSupport.h"

#include "domain/account/KeychainError.h"
#include "platform/keychain/KeychainPrefetch.h"
#include "platform/keychain/KeychainStore.h"

#include <gtest/gtest.h>

namespace {

// Drives KeychainStore and KeychainPrefetch with the real helper and compares the results with
// what was stored. SetUp points ZOVEVIDE_HELPERS_DIR at the built helpers and clears the stored
// credentials, so each test starts from an empty service. A successful run returns the helper's
// output, which is empty for save, delete and a read without an item; a refused run throws
// KeychainError.
const QString credentials = QStringLiteral("credentials");

class KeychainStoreHelpersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("ZOVEVIDE_HELPERS_DIR", ZV_HELPERS_DIR);
        clearKeyringItems(credentialsService);
    }
    void TearDown() override { qunsetenv("ZOVEVIDE_HELPERS_DIR"); }
};

TEST_F(KeychainStoreHelpersTest, SaveReadDeleteRoundTrip)
{
    EXPECT_TRUE(KeychainStore::runHelper(QStringLiteral("read"), credentials, {}).isEmpty());

    // The largest allowed input, with 0x00 first and 0xff last, so a loss at either end or any
    // treatment as text shows in the comparison.
    QByteArray payload(KeychainStore::inputLimit, 'x');
    payload[0] = '\0';
    payload[payload.size() - 1] = char(0xff);
    EXPECT_TRUE(KeychainStore::runHelper(QStringLiteral("save"), credentials, payload).isEmpty());
    EXPECT_EQ(KeychainStore::runHelper(QStringLiteral("read"), credentials, {}), payload);
    EXPECT_EQ(keyringItemCount(credentialsService), 1);

    EXPECT_TRUE(KeychainStore::runHelper(QStringLiteral("delete"), credentials, {}).isEmpty());
    EXPECT_TRUE(KeychainStore::runHelper(QStringLiteral("read"), credentials, {}).isEmpty());
    EXPECT_TRUE(KeychainStore::runHelper(QStringLiteral("delete"), credentials, {}).isEmpty());
}

TEST_F(KeychainStoreHelpersTest, ReadStartedAheadOnItsOwnThreadPassesTheParentCheck)
{
    const QByteArray payload("{\"stored\":true}");
    EXPECT_TRUE(KeychainStore::runHelper(QStringLiteral("save"), credentials, payload).isEmpty());

    // The save must be finished before this object exists, because the read may start with its
    // construction.
    KeychainPrefetch prefetch(QStringLiteral("read"), credentials);
    EXPECT_EQ(prefetch.runHelper(QStringLiteral("read"), credentials, {}), payload);
}

TEST_F(KeychainStoreHelpersTest, WhatTheHelperRefusesIsAFailedRun)
{
    struct Case
    {
        const char* name;
        QString command;
        QByteArray input;
    };
    for (const auto& row :
         {Case{"unknown command", QStringLiteral("list"), {}}, Case{"save without data", QStringLiteral("save"), {}}}) {
        SCOPED_TRACE(row.name);
        try {
            KeychainStore::runHelper(row.command, credentials, row.input);
            // Reached only when runHelper returned without throwing.
            ADD_FAILURE() << "no error";
        } catch (const KeychainError& error) {
            EXPECT_EQ(error.status(), KeychainError::helperFailedStatus);
        }
    }
}

} // namespace
