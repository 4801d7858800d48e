// At start-up the store restores the session kept in the keyring, or runs signed out.

#include "app/AppTestSupport.h"

#include "api/core/APIClient.h"
#include "api/account/ClientSessionRecovery.h"
#include "domain/account/KeychainError.h"
#include "platform/keychain/HelperLaunchError.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

QByteArray storedCredentials(const QDateTime& accessExpiry, const QDateTime& refreshExpiry)
{
    ClientCredentials credentials;
    credentials.accessToken = QStringLiteral("access-1");
    credentials.refreshToken = QStringLiteral("refresh-1");
    credentials.accessTokenExpiresAt = accessExpiry;
    credentials.refreshTokenExpiresAt = refreshExpiry;
    credentials.user = ClientUser{42, QStringLiteral("u-42"), QStringLiteral("active"), QStringLiteral("小明"), {}};
    return QJsonDocument(credentials.toJson()).toJson(QJsonDocument::Compact);
}

QDateTime inSeconds(qint64 seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(seconds);
}

struct HelperCall
{
    QString command;
    QString account;
    QByteArray input;
};

TEST(CredentialRestore, AValidStoredSessionSignsIn)
{
    StoreHarness harness;
    std::vector<HelperCall> calls;
    harness.setCredentialHelper([&](const QString& command, const QString& account, const QByteArray& input) {
        calls.push_back({command, account, input});
        return storedCredentials(inSeconds(3600), inSeconds(86400));
    });
    AppStore& store = harness.start();

    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, QStringLiteral("read"));
    EXPECT_EQ(calls[0].account, QStringLiteral("credentials"));
    EXPECT_TRUE(calls[0].input.isEmpty());
    ASSERT_TRUE(store.account().has_value());
    EXPECT_EQ(store.account()->userId, QStringLiteral("u-42"));
    EXPECT_EQ(store.api()->accessToken, QStringLiteral("access-1"));
    ASSERT_TRUE(store.sessionRecovery()->credentials().has_value());
    EXPECT_EQ(store.sessionRecovery()->credentials()->refreshToken, QStringLiteral("refresh-1"));
}

TEST(CredentialRestore, NothingUsableLeavesTheStoreSignedOut)
{
    using Helper = AppStore::CredentialHelper;
    const auto returning = [](QByteArray bytes) -> Helper {
        return [bytes](const QString&, const QString&, const QByteArray&) { return bytes; };
    };
    struct Case
    {
        const char* name;
        Helper helper;
        bool credentialsKept;
    };
    const std::vector<Case> cases = {
        {"no stored item", returning({}), false},
        {"helper failed",
         [](const QString&, const QString&, const QByteArray&) -> QByteArray {
             throw KeychainError(KeychainError::helperFailedStatus);
         },
         false},
        {"helper missing",
         [](const QString&, const QString&, const QByteArray&) -> QByteArray {
             throw HelperLaunchError(QStringLiteral("/nowhere/Vaultkin"), QStringLiteral("No such file or directory"));
         },
         false},
        {"not json", returning("\xff\xfe garbage"), false},
        {"json array", returning("[1]"), false},
        {"record incomplete", returning(R"({"accessToken":"a"})"), false},
        {"expiry with fraction",
         returning(storedCredentials(inSeconds(3600), inSeconds(86400)).replace("Z\"", ".500Z\"")), false},
        {"access token expired", returning(storedCredentials(inSeconds(-60), inSeconds(86400))), true},
        {"both tokens expired", returning(storedCredentials(inSeconds(-60), inSeconds(-30))), true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        StoreHarness harness;
        // Only ever read: nothing found unusable is deleted or rewritten.
        std::vector<QString> commands;
        harness.setCredentialHelper([&](const QString& command, const QString& account, const QByteArray& input) {
            commands.push_back(command + u' ' + account);
            return row.helper(command, account, input);
        });
        AppStore& store = harness.start();
        EXPECT_EQ(commands, std::vector<QString>{QStringLiteral("read credentials")});
        EXPECT_FALSE(store.account().has_value());
        EXPECT_FALSE(store.api()->accessToken.has_value());
        EXPECT_EQ(store.sessionRecovery()->credentials().has_value(), row.credentialsKept);
    }
}

} // namespace
