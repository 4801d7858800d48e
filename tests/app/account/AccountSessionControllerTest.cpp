// The session kept in the keyring is restored, or the application runs signed out.

#include "app/account/AccountSessionController.h"

#include "app/AppTestSupport.h"

#include "api/account/ClientSessionRecovery.h"
#include "api/core/APIClient.h"
#include "api/core/APIError.h"
#include "api/core/TransportError.h"
#include "app/account/ClientSessionMonitor.h"
#include "domain/account/KeychainError.h"
#include "domain/core/JsonDecode.h"
#include "platform/keychain/HelperLaunchError.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// Whole seconds from the clock's now, as stored dates have them.
QDateTime inSeconds(const Clock& clock, qint64 seconds)
{
    // Subtracting the current milliseconds lands on a whole second: at 12:00:00.250, a request for
    // 60 gives 12:01:00.000. The result is thus up to 999 ms earlier than asked, and 0 seconds is
    // never later than now.
    const QDateTime now = clock.wallNow();
    return now.addSecs(seconds).addMSecs(-now.time().msec());
}

// The controller over a client that reaches nothing, with a manual clock; the recovery's refresh
// takes one second and answers what the test sets, its persist step is the controller's.
struct AccountRig
{
    // The members are built in declaration order, with the controller last, so the clock, client
    // and recovery it is given already exist. It is also destroyed first, while they still live.
    explicit AccountRig(AccountSessionController::CredentialHelper helper)
        : controller(
              api, recovery, std::move(helper),
              [this]() -> QCoro::Task<> {
                  // Counts the controller's requests for an online refresh; the renewal test waits
                  // on this count.
                  ++onlineRefreshes;
                  co_return;
              },
              clock)
    {}

    ManualClock clock;
    APIClient api{APIClient::Configuration::unreachable(), clock};
    // What a successful refresh returns. It has to be set before a refresh is let through without
    // an error, because it is then dereferenced unchecked.
    std::optional<ClientCredentials> renewal;
    std::exception_ptr renewalError;
    int refreshes = 0;
    int onlineRefreshes = 0;
    // The persist callback names the controller, which is declared further down. That works
    // because the lambda only captures the rig and reads the member when it is called, so nothing
    // may be persisted during construction.
    ClientSessionRecovery recovery{[this](QString, CancellationToken cancellation) -> QCoro::Task<ClientCredentials> {
                                       ++refreshes;
                                       // The clock moves only when a test advances it, so the
                                       // refresh stays pending until then. This gives a test time
                                       // to change the session in between.
                                       if (!co_await sleepFor(clock, 1s, cancellation))
                                           throw TransportError(TransportError::Kind::cancelled);
                                       // Looked up after the sleep, so an error takes precedence
                                       // over a renewal and may be set while the refresh is
                                       // pending.
                                       if (renewalError)
                                           std::rethrow_exception(renewalError);
                                       co_return *renewal;
                                   },
                                   [this](const ClientCredentials& credentials) { controller.persist(credentials); },
                                   clock};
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
    // The helper needs dates before the rig and its own clock exist, so they come from a separate
    // clock. This relies on two new manual clocks reading about the same time.
    ManualClock clock;
    AccountRig rig([&](const QString& command, const QString& account, const QByteArray& input) {
        calls.push_back({command, account, input});
        return storedCredentials(inSeconds(clock, 3600), inSeconds(clock, 86400));
    });
    // Connected before the restore, because the event loop is not run here and the signal comes
    // during the call.
    QSignalSpy accountChanges(&rig.controller, &AccountSessionController::accountChanged);

    rig.controller.restoreCredentials();

    // Stops the test before calls[0] is read from an empty list.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, QStringLiteral("read"));
    EXPECT_EQ(calls[0].account, QStringLiteral("credentials"));
    EXPECT_TRUE(calls[0].input.isEmpty());
    ASSERT_TRUE(rig.controller.account().has_value());
    EXPECT_EQ(rig.controller.account()->userId, QStringLiteral("u-42"));
    EXPECT_EQ(accountChanges.count(), 1);
    // The session goes to two places: the client gets the access token for its requests, and the
    // recovery keeps the credentials with the refresh token for a later renewal.
    EXPECT_EQ(rig.api.accessToken, QStringLiteral("access-1"));
    ASSERT_TRUE(rig.recovery.credentials().has_value());
    EXPECT_EQ(rig.recovery.credentials()->refreshToken, QStringLiteral("refresh-1"));
}

TEST(AccountSession, NothingUsableLeavesItSignedOut)
{
    using Helper = AccountSessionController::CredentialHelper;
    const ManualClock clock;
    // The bytes are copied into the returned helper, so it stays usable after the argument is
    // gone.
    const auto returning = [](QByteArray bytes) -> Helper {
        return [bytes](const QString&, const QString&, const QByteArray&) { return bytes; };
    };
    struct Case
    {
        const char* name;
        Helper helper;
        // Whether the recovery still holds the record although nobody is signed in. It does when
        // the record could be decoded and only its dates have passed.
        bool credentialsKept;
    };
    // The rows go from no data, through helper errors and undecodable bytes, to good records with
    // expired dates. In the row with a fraction, each date ending in Z is rewritten to end in
    // .500Z, so the fraction alone makes a good record unusable.
    const std::vector<Case> cases = {
        {"no stored item", returning({}), false},
        {"helper failed",
         [](const QString&, const QString&, const QByteArray&) -> QByteArray {
             // Errors thrown by the helper must stay inside restoreCredentials; one that escaped
             // would fail the test.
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
        // Notes the command before passing it on, so a helper that throws still leaves its entry
        // in the list.
        AccountRig rig([&](const QString& command, const QString& account, const QByteArray& input) {
            commands.push_back(command + u' ' + account);
            return row.helper(command, account, input);
        });
        // Where the refresh token is still good a renewal may begin, but the rig's clock is never
        // advanced. It can't finish, so no save joins the list and the unset renewal is never
        // read.
        rig.controller.restoreCredentials();
        EXPECT_EQ(commands, std::vector<QString>{QStringLiteral("read credentials")});
        EXPECT_FALSE(rig.controller.account().has_value());
        EXPECT_FALSE(rig.api.accessToken.has_value());
        EXPECT_EQ(rig.recovery.credentials().has_value(), row.credentialsKept);
    }
}

TEST(AccountSession, WithoutAHelperThereIsNoStoredSession)
{
    // A null helper means there is no keyring access at all. The restore has to end quietly, with
    // neither an account nor credentials.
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
    // The card is already showing at the second call, so its flag can't change again. The counter
    // still goes from 1 to 2, which lets a view react to each refused action.
    rig.controller.presentLoginRequired();
    EXPECT_EQ(rig.controller.loginRequiredPulse(), 2);
    EXPECT_TRUE(rig.controller.showingLoginRequired());
    EXPECT_EQ(pulses.count(), 2);
    EXPECT_EQ(activation.count(), 2);
}

TEST(AccountSession, ShutdownStopsTheHeartbeatMakingItIfNeeded)
{
    AccountRig rig(nullptr);
    // Nothing has asked for the monitor yet, so shutdown has to cope with one that may not exist.
    // The monitor returned afterwards must not be running.
    rig.controller.shutdown();
    ClientSessionMonitor* monitor = rig.controller.sessionMonitor();
    ASSERT_NE(monitor, nullptr);
    EXPECT_FALSE(monitor->isRunning());
    EXPECT_EQ(rig.controller.sessionMonitor(), monitor) << "made once, then kept";
}

// A helper that keeps the stored item in memory and writes every command down.
struct FakeKeychain
{
    QByteArray item;
    QStringList commands;
    bool saveFails = false;

    AccountSessionController::CredentialHelper helper()
    {
        // The helper captures the address of this object, so the keychain must be declared before
        // the rig that uses it and must not be moved.
        return [this](const QString& command, const QString& account, const QByteArray& input) -> QByteArray {
            commands << command + u' ' + account;
            if (command == QStringLiteral("save")) {
                if (saveFails)
                    throw KeychainError(KeychainError::helperFailedStatus);
                // The saved bytes replace the item, so a later read returns exactly what was last
                // saved.
                item = input;
            } else if (command == QStringLiteral("delete")) {
                // An empty item is what a read then returns, the same answer as for "no stored
                // item" above.
                item.clear();
            }
            return command == QStringLiteral("read") ? item : QByteArray();
        };
    }
};

ClientCredentials renewedCredentials(const Clock& clock, const QString& userId = QStringLiteral("u-42"))
{
    // Both tokens differ from the stored "access-1" and "refresh-1", so a check can tell whether
    // the renewed session or the old one is in use.
    ClientCredentials renewed;
    renewed.accessToken = QStringLiteral("access-2");
    renewed.refreshToken = QStringLiteral("refresh-2");
    renewed.accessTokenExpiresAt = inSeconds(clock, 3600);
    renewed.refreshTokenExpiresAt = inSeconds(clock, 86400);
    renewed.user = ClientUser{42, userId, QStringLiteral("active"), QStringLiteral("小明"), {}};
    return renewed;
}

TEST(AccountSession, OnlyARefreshTokenLeftRenewsInTheBackgroundThenSignsIn)
{
    FakeKeychain keychain;
    ManualClock origin;
    // The access token ran out a minute ago while the refresh token lasts a day, which is the case
    // that leads to a renewal at startup.
    keychain.item = storedCredentials(inSeconds(origin, -60), inSeconds(origin, 86400));
    AccountRig rig(keychain.helper());
    rig.renewal = renewedCredentials(rig.clock);

    rig.controller.restoreCredentials();
    EXPECT_FALSE(rig.controller.account()) << "signed out until the renewal succeeds";
    EXPECT_FALSE(rig.api.accessToken);
    // Lets the background renewal start and reach its one-second sleep. If the clock moved first,
    // the sleep would begin afterwards and wait for another advance.
    QCoreApplication::processEvents();
    rig.clock.advance(1s);
    // The checks below need the renewal to be over, and the online refresh is the sign of that.
    ASSERT_TRUE(waitUntil([&] { return rig.onlineRefreshes == 1; }));

    ASSERT_TRUE(rig.controller.account());
    EXPECT_EQ(rig.api.accessToken, QStringLiteral("access-2"));
    EXPECT_EQ(rig.refreshes, 1);
    // One read and one save: the renewed session goes through the controller's persist step into
    // the keyring.
    EXPECT_EQ(keychain.commands, (QStringList{u"read credentials"_s, u"save credentials"_s}));
    // The stored bytes are decoded again with the date format used for stored sessions, which
    // shows that the next launch could read them.
    EXPECT_EQ(ClientCredentials::fromJson(APIClient::parseJson(keychain.item), JsonDecode::date).accessToken,
              QStringLiteral("access-2"));
    EXPECT_TRUE(rig.controller.sessionMonitor()->isRunning()) << "the heartbeat follows the account";
}

TEST(AccountSession, AStartupRenewalRefusedWith401EndsTheSession)
{
    FakeKeychain keychain;
    ManualClock origin;
    keychain.item = storedCredentials(inSeconds(origin, -60), inSeconds(origin, 86400));
    AccountRig rig(keychain.helper());
    // The refresh answers that the server refused the token itself, unlike a lost connection,
    // which says nothing about the session.
    rig.renewalError = std::make_exception_ptr(APIError::server(401, QStringLiteral("refused")));
    QSignalSpy activation(&rig.controller, &AccountSessionController::activationRequested);

    rig.controller.restoreCredentials();
    QCoreApplication::processEvents();
    rig.clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return rig.controller.showingLoginRequired(); }));

    EXPECT_EQ(rig.controller.sessionNotice(), QStringLiteral("当前设备登录已失效，请重新登录。"));
    // One refusal gives one pulse and one request for the window, not one for each step of signing
    // out.
    EXPECT_EQ(rig.controller.loginRequiredPulse(), 1);
    EXPECT_EQ(activation.count(), 1);
    EXPECT_TRUE(keychain.item.isEmpty()) << "the stored item is deleted";
    EXPECT_EQ(keychain.commands.last(), u"delete credentials"_s);
    EXPECT_FALSE(rig.recovery.credentials());
}

TEST(AccountSession, AStartupRenewalThatFailsOtherwiseOrIsOvertakenChangesNothing)
{
    // Two ways for a failed renewal to leave things alone: the connection is lost, or a 401
    // arrives for credentials that have been replaced since the refresh began.
    for (const bool overtaken : {false, true}) {
        SCOPED_TRACE(overtaken ? "the user signed in meanwhile, then a 401" : "no connection");
        FakeKeychain keychain;
        ManualClock origin;
        keychain.item = storedCredentials(inSeconds(origin, -60), inSeconds(origin, 86400));
        // A copy for comparing byte by byte, so that even rewriting the item with equal values in
        // another form would show.
        const QByteArray stored = keychain.item;
        AccountRig rig(keychain.helper());
        rig.renewalError = overtaken ? std::make_exception_ptr(APIError::server(401, QStringLiteral("refused")))
                                     : std::make_exception_ptr(TransportError(TransportError::Kind::connectionLost));
        rig.controller.restoreCredentials();
        QCoreApplication::processEvents();
        // Done while the refresh still sleeps, so the 401 that follows concerns the earlier
        // credentials. Only the recovery is changed here, which is why the stored item must stay
        // the same in this case too.
        if (overtaken)
            rig.recovery.replace(renewedCredentials(rig.clock));
        rig.clock.advance(1s);
        // There is no event to wait for, as the expected result is that nothing happens. Twenty
        // turns give the failure time to travel through the coroutines before the checks.
        for (int turn = 0; turn < 20; ++turn)
            QCoreApplication::processEvents();

        EXPECT_FALSE(rig.controller.showingLoginRequired());
        EXPECT_FALSE(rig.controller.sessionNotice());
        EXPECT_EQ(keychain.item, stored) << "kept for the next launch";
    }
}

TEST(AccountSession, ATokenRefusedForGoodEndsOnlyTheCurrentSession)
{
    FakeKeychain keychain;
    AccountRig rig(keychain.helper());
    // The session is set by hand instead of restored, so the keychain has seen no command before
    // the refusal.
    rig.api.accessToken = QStringLiteral("access-1");
    rig.controller.setAccount(
        ClientUser{42, QStringLiteral("u-42"), QStringLiteral("active"), QStringLiteral("小明"), {}});

    // The signal carries the refused token. A late answer to a request sent with an earlier token
    // must not end the session that has replaced it.
    Q_EMIT rig.api.authorizationInvalidated(QStringLiteral("older-token"));
    EXPECT_TRUE(rig.controller.account()) << "a refusal of an older token changes nothing";

    Q_EMIT rig.api.authorizationInvalidated(QStringLiteral("access-1"));
    EXPECT_FALSE(rig.controller.account());
    EXPECT_FALSE(rig.api.accessToken);
    EXPECT_EQ(rig.controller.sessionNotice(),
              QStringLiteral("当前设备登录已失效，可能因其他设备登录或后台撤销，请重新登录。"));
    EXPECT_TRUE(rig.controller.showingLoginRequired());
    // The whole list is compared: ending the session deletes the stored item once and neither
    // reads nor saves.
    EXPECT_EQ(keychain.commands, QStringList{u"delete credentials"_s});
    EXPECT_FALSE(rig.controller.sessionMonitor()->isRunning());

    // Nobody signed in: nothing more happens.
    Q_EMIT rig.api.authorizationInvalidated(QStringLiteral("access-1"));
    // The first refusal cleared the token and the account, so the same signal finds no session to
    // end and the pulse stays at 1.
    EXPECT_EQ(rig.controller.loginRequiredPulse(), 1);
}

TEST(AccountSession, AChangeOfUserStopsTheRecordingMovesTheLibraryAndTheHeartbeat)
{
    AccountRig rig(nullptr);
    // Both signals write to one list, which keeps their order. The recording has to stop before
    // the library changes owner, or it could end up with the wrong user.
    QStringList seen;
    QObject::connect(&rig.controller, &AccountSessionController::activeRecordingMustStop, &rig.controller,
                     [&] { seen << u"stop recording"_s; });
    QObject::connect(&rig.controller, &AccountSessionController::libraryOwnerChanged, &rig.controller,
                     [&](const std::optional<QString>& owner) { seen << u"library "_s + owner.value_or(u"-"_s); });
    const ClientUser user{42, QStringLiteral("u-42"), QStringLiteral("active"), QStringLiteral("小明"), {}};

    rig.controller.setAccount(user);
    EXPECT_EQ(seen, (QStringList{u"stop recording"_s, u"library u-42"_s}));
    EXPECT_TRUE(rig.controller.sessionMonitor()->isRunning());

    seen.clear();
    // Only the shown name differs; the user identifier stays u-42. The controller must take over
    // the new values without treating this as a change of user.
    ClientUser renamed = user;
    renamed.displayName = QStringLiteral("小红");
    rig.controller.setAccount(renamed);
    EXPECT_TRUE(seen.isEmpty()) << "the same user with other shown values";
    EXPECT_EQ(rig.controller.account()->displayName, QStringLiteral("小红"));

    rig.controller.setAccount(std::nullopt);
    // Signing out is a change of user as well: the recording stops first, then the library is left
    // without an owner, noted here as "-".
    EXPECT_EQ(seen, (QStringList{u"stop recording"_s, u"library -"_s}));
    EXPECT_FALSE(rig.controller.sessionMonitor()->isRunning());
    seen.clear();
    // Already signed out, so setting no account again must send neither signal.
    rig.controller.setAccount(std::nullopt);
    EXPECT_TRUE(seen.isEmpty());
}

TEST(AccountSession, ClosingTheCardOutsideTheSignInDialogLetsARefusedPressGo)
{
    AccountRig rig(nullptr);
    QSignalSpy dismissed(&rig.controller, &AccountSessionController::loginRequiredDismissed);
    rig.controller.setShowingLoginRequired(true);
    // Showing the card is not a dismissal; the signal belongs to closing it.
    EXPECT_EQ(dismissed.count(), 0);
    rig.controller.setShowingLogin(true);
    // The card closes here because the sign-in dialog has taken over. The refused press must keep
    // waiting, since the user may still sign in.
    rig.controller.setShowingLoginRequired(false);
    EXPECT_EQ(dismissed.count(), 0) << "the sign-in dialog is open";
    rig.controller.setShowingLogin(false);
    // The card was already closed above, so the signal expected below can't depend on its flag
    // changing from true to false.
    rig.controller.setShowingLoginRequired(false);
    EXPECT_EQ(dismissed.count(), 1);
}

TEST(AccountSession, RestoringTheAccountWithoutATokenAsksNothing)
{
    AccountRig rig(nullptr);
    // Neither an access token nor an account is set. The task must come to its end without an
    // error and without the clock being advanced, so it can't be waiting for a timed step.
    const auto outcome = runTask(rig.controller.restoreAccount());
    EXPECT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.error);
    EXPECT_FALSE(rig.controller.account());
}

} // namespace
