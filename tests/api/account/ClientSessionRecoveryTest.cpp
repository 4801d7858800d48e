// One renewal of the session's tokens however many rejected requests ask for it.

#include "api/account/ClientSessionRecovery.h"
#include "api/core/APIError.h"
#include "api/core/TransportError.h"
#include "domain/core/Clock.h"

#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// Expiries are offsets in seconds from the clock's current wall time, so -10 gives a token that
// ran out ten seconds ago and 0 one that runs out at this moment. The refresh token is derived
// from the access token, "old" giving "refresh-old", which lets a test tell which credentials a
// renewal was asked with.
ClientCredentials credentials(const Clock& clock, const QString& access, qint64 accessSeconds, qint64 refreshSeconds,
                              const QString& userId = u"u-42"_s)
{
    ClientCredentials result;
    result.accessToken = access;
    result.refreshToken = u"refresh-"_s + access;
    result.accessTokenExpiresAt = clock.wallNow().addSecs(accessSeconds);
    result.refreshTokenExpiresAt = clock.wallNow().addSecs(refreshSeconds);
    result.user = ClientUser{42, userId, u"active"_s, u"小明"_s, {}};
    return result;
}

// A recovery whose refresh takes one second on the manual clock and answers what the test sets;
// refreshes and persists are counted.
struct RecoveryRig
{
    // Stands before recovery, as do the other fields: members are built in order and destroyed in
    // reverse, and recovery is built with the clock while its lambdas reach the rest through this.
    ManualClock clock;
    // Has to be set before a refresh may end without refreshError, since the refresh dereferences
    // it unconditionally.
    std::optional<ClientCredentials> answer;
    // Wins over answer when both are set. Both are read only after the sleep, so a test can still
    // change them until it advances the clock.
    std::exception_ptr refreshError;
    bool persistFails = false;
    int refreshes = 0;
    QStringList refreshTokens;
    QList<ClientCredentials> persisted;
    // The cancellation token given to the latest refresh, not one of the session's tokens. Keeping
    // it lets a test ask whether that renewal was cancelled.
    CancellationToken refreshToken;
    ClientSessionRecovery recovery{
        [this](QString token, CancellationToken cancellation) -> QCoro::Task<ClientCredentials> {
            // Counted before the sleep, so a refresh that is later cancelled or fails is counted
            // too.
            ++refreshes;
            refreshTokens << token;
            refreshToken = cancellation;
            // The manual clock keeps the refresh waiting here until a test advances it. A wait
            // that reports false is turned into a cancelled transport error, the same one the
            // waiting caller is expected to see.
            if (!co_await sleepFor(clock, 1s, cancellation))
                throw TransportError(TransportError::Kind::cancelled);
            if (refreshError)
                std::rethrow_exception(refreshError);
            co_return *answer;
        },
        [this](const ClientCredentials& renewed) {
            // Thrown before the append, so persisted lists successful writes only.
            if (persistFails)
                throw std::runtime_error("keychain unavailable");
            persisted << renewed;
        },
        clock};
};

template<typename T>
std::optional<APIError> apiErrorOf(const TaskOutcome<T>& outcome)
{
    return errorOf<APIError>(outcome);
}

} // namespace

// Each row takes away something a renewal needs and expects a refusal without a call of the
// refresh function. The case of no refresh function at all stands after the loop, because the rig
// always supplies one.
TEST(ClientSessionRecovery, WithoutAnythingToRenewWithItRefusesAs401)
{
    struct Row
    {
        const char* name;
        // Runs on the finished rig, as the expiries are reckoned from that rig's own clock.
        std::function<void(RecoveryRig&)> arrange;
        QString text;
    };
    // Two texts for the same 401: the first when the session holds no credentials at all, the
    // second when it holds some that can't be renewed.
    const QString gone = u"登录已失效，请重新微信登录。"_s;
    const QString expired = u"登录已过期，请重新微信登录。"_s;
    const Row rows[] = {
        {"no credentials", [](RecoveryRig&) {}, gone},
        {"refresh token expired",
         [](RecoveryRig& rig) { rig.recovery.replace(credentials(rig.clock, u"a"_s, -10, 0)); }, expired},
        {"refresh token empty",
         [](RecoveryRig& rig) {
             ClientCredentials stored = credentials(rig.clock, u"a"_s, -10, 3600);
             stored.refreshToken.clear();
             rig.recovery.replace(stored);
         },
         expired},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecoveryRig rig;
        row.arrange(rig);
        // Nothing advances the clock here, so a recovery that did start a refresh would stay in
        // its sleep instead of finishing with the expected error.
        const std::optional<APIError> error = apiErrorOf(runTask(rig.recovery.recover(u"a"_s)));
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->isServer(401));
        EXPECT_EQ(error->description(), row.text);
        EXPECT_EQ(rig.refreshes, 0);
    }
    // The refresh token given below is good for an hour, which leaves the empty refresh function
    // as the one obstacle to a renewal.
    ClientSessionRecovery noRefresh({}, {}, Clock::system());
    noRefresh.replace(credentials(Clock::system(), u"a"_s, -10, 3600));
    const std::optional<APIError> error = apiErrorOf(runTask(noRefresh.recover(u"a"_s)));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), expired);
}

// The argument names the token that was rejected. When the session holds a different, valid one by
// then, as after another caller's renewal, that one is handed back and the refresh token isn't
// spent again.
TEST(ClientSessionRecovery, ATokenAlreadyReplacedByAValidOneNeedsNoRenewal)
{
    RecoveryRig rig;
    rig.recovery.replace(credentials(rig.clock, u"new"_s, 3600, 86400));
    const auto outcome = runTask(rig.recovery.recover(u"old"_s));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(outcome.value->accessToken, u"new"_s);
    EXPECT_EQ(rig.refreshes, 0);
}

TEST(ClientSessionRecovery, ConcurrentCallersShareOneRenewalAndItIsStoredOnce)
{
    RecoveryRig rig;
    rig.recovery.replace(credentials(rig.clock, u"old"_s, -10, 86400));
    const QUuid generation = rig.recovery.generation();
    rig.answer = credentials(rig.clock, u"renewed"_s, 3600, 86400);
    // All three start before the clock moves, so the second and third arrive while the first is
    // held in the refresh's sleep. Run one after another they would never overlap.
    const auto first = startTask(rig.recovery.recover(u"old"_s));
    const auto second = startTask(rig.recovery.recover(u"old"_s));
    const auto third = startTask(rig.recovery.recover(u"old"_s));
    // One step as long as the sleep ends every refresh under way. Had each caller begun its own,
    // all would still succeed, and only the counts below would show it.
    rig.clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return first->finished && second->finished && third->finished; }));
    for (const auto& outcome : {first, second, third}) {
        ASSERT_TRUE(outcome->value);
        EXPECT_EQ(outcome->value->accessToken, u"renewed"_s);
    }
    EXPECT_EQ(rig.refreshes, 1);
    EXPECT_EQ(rig.refreshTokens, QStringList{u"refresh-old"_s});
    EXPECT_EQ(rig.persisted.size(), 1);
    ASSERT_TRUE(rig.recovery.credentials());
    EXPECT_EQ(rig.recovery.credentials()->accessToken, u"renewed"_s);
    EXPECT_EQ(rig.recovery.generation(), generation) << "a renewal keeps the session's identity";
}

// Each row spoils one property of an otherwise good answer: the user, the access token, or one of
// the two expiries.
TEST(ClientSessionRecovery, UnacceptableRenewalsAreRefusedAndNothingIsStored)
{
    struct Row
    {
        const char* name;
        std::function<ClientCredentials(const Clock&)> answer;
    };
    const Row rows[] = {
        {"another user", [](const Clock& c) { return credentials(c, u"r"_s, 3600, 86400, u"u-7"_s); }},
        {"empty access token", [](const Clock& c) { return credentials(c, QString(), 3600, 86400); }},
        {"access already expired", [](const Clock& c) { return credentials(c, u"r"_s, -1, 86400); }},
        {"refresh already expired", [](const Clock& c) { return credentials(c, u"r"_s, 3600, 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecoveryRig rig;
        const ClientCredentials stored = credentials(rig.clock, u"old"_s, -10, 86400);
        rig.recovery.replace(stored);
        // Built before the clock moves, so the row's offsets count from the start of the refresh,
        // not from its end.
        rig.answer = row.answer(rig.clock);
        const auto outcome = startTask(rig.recovery.recover(u"old"_s));
        rig.clock.advance(1s);
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
        const std::optional<APIError> error = apiErrorOf(*outcome);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), APIError::Kind::invalidData);
        EXPECT_EQ(error->description(), u"登录续期返回的身份或有效期不正确，请重新登录。"_s);
        EXPECT_TRUE(rig.persisted.isEmpty());
        EXPECT_EQ(rig.recovery.credentials()->accessToken, u"old"_s);
    }
}

// Fails once in the refresh and once in the persist step, on the same rig, to show that neither
// failure sticks.
TEST(ClientSessionRecovery, AFailedRenewalOrPersistLeavesTheOldCredentialsAndTheNextCallTriesAgain)
{
    RecoveryRig rig;
    rig.recovery.replace(credentials(rig.clock, u"old"_s, -10, 86400));
    rig.refreshError = std::make_exception_ptr(APIError::server(401, u"refused"_s));
    auto outcome = startTask(rig.recovery.recover(u"old"_s));
    rig.clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    std::optional<APIError> error = apiErrorOf(*outcome);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isServer(401));

    // Refresh now succeeds with a good answer, so the second attempt gets as far as the persist
    // step and fails there.
    rig.refreshError = nullptr;
    rig.answer = credentials(rig.clock, u"renewed"_s, 3600, 86400);
    rig.persistFails = true;
    outcome = startTask(rig.recovery.recover(u"old"_s));
    rig.clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    EXPECT_TRUE(outcome->error);
    EXPECT_EQ(rig.refreshes, 2) << "a failed renewal is not kept for later callers";
    // The renewed tokens were valid but couldn't be written, so they aren't taken into memory
    // either: what the session holds and what is stored don't drift apart.
    EXPECT_EQ(rig.recovery.credentials()->accessToken, u"old"_s);
}

TEST(ClientSessionRecovery, ReplacingTheSessionCancelsTheRenewalInFlight)
{
    RecoveryRig rig;
    rig.recovery.replace(credentials(rig.clock, u"old"_s, -10, 86400));
    rig.answer = credentials(rig.clock, u"renewed"_s, 3600, 86400);
    const auto waiting = startTask(rig.recovery.recover(u"old"_s));
    // The refresh is under way and this test never advances the clock, so cancellation is the only
    // way the wait can end.
    ASSERT_EQ(rig.refreshes, 1);
    rig.recovery.replace(std::nullopt);
    // Checked before any waiting, so the cancellation has to happen within replace() itself.
    EXPECT_TRUE(rig.refreshToken.isCancelled());
    ASSERT_TRUE(waitUntil([&] { return waiting->finished; }));
    const std::optional<TransportError> error = errorOf<TransportError>(*waiting);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TransportError::Kind::cancelled);
    EXPECT_TRUE(rig.persisted.isEmpty());
    EXPECT_FALSE(rig.recovery.credentials());
}

TEST(ClientSessionRecovery, ARenewalOvertakenByANewSessionStoresNothing)
{
    RecoveryRig rig;
    rig.recovery.replace(credentials(rig.clock, u"old"_s, -10, 86400));
    rig.answer = credentials(rig.clock, u"renewed"_s, 3600, 86400);
    const auto waiting = startTask(rig.recovery.recover(u"old"_s));
    const ClientCredentials signedIn = credentials(rig.clock, u"signed-in"_s, 3600, 86400);
    rig.recovery.replace(signedIn);
    // Gives the old refresh the time it needs to finish, in case the replacement didn't stop it:
    // its result must still not overwrite the new session.
    rig.clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return waiting->finished; }));
    // The caller of the old session gets an error, not the tokens of whoever has signed in since.
    EXPECT_TRUE(waiting->error);
    EXPECT_TRUE(rig.persisted.isEmpty());
    EXPECT_EQ(rig.recovery.credentials()->accessToken, u"signed-in"_s);
}
