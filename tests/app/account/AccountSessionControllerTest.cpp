// The session kept in the keyring is restored, or the application runs signed out.

#include "app/account/AccountSessionController.h"

#include "app/AppTestSupport.h"

#include "api/account/ClientSessionRecovery.h"
#include "api/core/APIClient.h"
#include "app/account/ClientSessionMonitor.h"
#include "domain/account/KeychainError.h"
#include "platform/keychain/HelperLaunchError.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Whole seconds from the clock's now, as stored dates have them.
QDateTime inSeconds(const Clock& clock, qint64 seconds)
{
    const QDateTime now = clock.wallNow();
    return now.addSecs(seconds).addMSecs(-now.time().msec());
}

// The controller over a client that reaches nothing, with a manual clock.
struct AccountRig
{
    explicit AccountRig(AccountSessionController::CredentialHelper helper)
        : controller(api, recovery, std::move(helper), clock)
    {}

    ManualClock clock;
    APIClient api{offlineService()};
    ClientSessionRecovery recovery;
    AccountSessionController controller;
};

struct HelperCall
{
    QString command;
    QString account;
    QByteArray input;
};

TEST(AccountSession, AValidStoredSessionSignsIn)
{
    std::vector<HelperCall> calls;
    ManualClock clock;
    AccountRig rig([&](const QString& command, const QString& account, const QByteArray& input) {
        calls.push_back({command, account, input});
        return storedCredentials(inSeconds(clock, 3600), inSeconds(clock, 86400));
    });
    QSignalSpy accountChanges(&rig.controller, &AccountSessionController::accountChanged);

    rig.controller.restoreCredentials();

    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, QStringLiteral("read"));
    EXPECT_EQ(calls[0].account, QStringLiteral("credentials"));
    EXPECT_TRUE(calls[0].input.isEmpty());
    ASSERT_TRUE(rig.controller.account().has_value());
    EXPECT_EQ(rig.controller.account()->userId, QStringLiteral("u-42"));
    EXPECT_EQ(accountChanges.count(), 1);
    EXPECT_EQ(rig.api.accessToken, QStringLiteral("access-1"));
    ASSERT_TRUE(rig.recovery.credentials().has_value());
    EXPECT_EQ(rig.recovery.credentials()->refreshToken, QStringLiteral("refresh-1"));
}

TEST(AccountSession, NothingUsableLeavesItSignedOut)
{
    using Helper = AccountSessionController::CredentialHelper;
    const ManualClock clock;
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
         returning(storedCredentials(inSeconds(clock, 3600), inSeconds(clock, 86400)).replace("Z\"", ".500Z\"")),
         false},
        {"access token expired", returning(storedCredentials(inSeconds(clock, -60), inSeconds(clock, 86400))), true},
        {"access token expires this second", returning(storedCredentials(inSeconds(clock, 0), inSeconds(clock, 60))),
         true},
        {"both tokens expired", returning(storedCredentials(inSeconds(clock, -60), inSeconds(clock, -30))), true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Only ever read: nothing found unusable is deleted or rewritten.
        std::vector<QString> commands;
        AccountRig rig([&](const QString& command, const QString& account, const QByteArray& input) {
            commands.push_back(command + u' ' + account);
            return row.helper(command, account, input);
        });
        rig.controller.restoreCredentials();
        EXPECT_EQ(commands, std::vector<QString>{QStringLiteral("read credentials")});
        EXPECT_FALSE(rig.controller.account().has_value());
        EXPECT_FALSE(rig.api.accessToken.has_value());
        EXPECT_EQ(rig.recovery.credentials().has_value(), row.credentialsKept);
    }
}

TEST(AccountSession, WithoutAHelperThereIsNoStoredSession)
{
    AccountRig rig(nullptr);
    rig.controller.restoreCredentials();
    EXPECT_FALSE(rig.controller.account().has_value());
    EXPECT_FALSE(rig.recovery.credentials().has_value());
}

TEST(AccountSession, LoginRequiredPulsesShowsTheCardAndAsksForTheWindow)
{
    AccountRig rig(nullptr);
    QSignalSpy activation(&rig.controller, &AccountSessionController::activationRequested);
    QSignalSpy pulses(&rig.controller, &AccountSessionController::loginRequiredPulseChanged);
    rig.controller.presentLoginRequired();
    rig.controller.presentLoginRequired();
    EXPECT_EQ(rig.controller.loginRequiredPulse(), 2);
    EXPECT_TRUE(rig.controller.showingLoginRequired());
    EXPECT_EQ(pulses.count(), 2);
    EXPECT_EQ(activation.count(), 2);
}

TEST(AccountSession, ShutdownStopsTheHeartbeatMakingItIfNeeded)
{
    AccountRig rig(nullptr);
    rig.controller.shutdown();
    ClientSessionMonitor* monitor = rig.controller.sessionMonitor();
    ASSERT_NE(monitor, nullptr);
    EXPECT_FALSE(monitor->isRunning());
    EXPECT_EQ(rig.controller.sessionMonitor(), monitor) << "made once, then kept";
}

} // namespace
