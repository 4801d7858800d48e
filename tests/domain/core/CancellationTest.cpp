#include "domain/core/AsyncTask.h"
#include "domain/core/Cancellation.h"

#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QTest>

using namespace std::chrono_literals;

TEST(Cancellation, SleepRunsItsFullTimeWhenNotCancelled)
{
    CancellationSource source;
    QElapsedTimer clock;
    clock.start();
    const auto outcome = runTask(sleepFor(50ms, source.token()));
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(*outcome.value);
    EXPECT_GE(clock.elapsed(), 45);
}

TEST(Cancellation, CancelEndsAPendingSleepEarly)
{
    CancellationSource source;
    QTimer::singleShot(20, [&] { source.cancel(); });
    QElapsedTimer clock;
    clock.start();
    const auto outcome = runTask(sleepFor(10s, source.token()));
    ASSERT_TRUE(outcome.finished);
    EXPECT_FALSE(*outcome.value);
    EXPECT_LT(clock.elapsed(), 2000);
}

TEST(Cancellation, SleepOnAnAlreadyCancelledTokenReturnsAtOnce)
{
    CancellationSource source;
    source.cancel();
    const auto outcome = runTask(sleepFor(10s, source.token()), 100);
    ASSERT_TRUE(outcome.finished);
    EXPECT_FALSE(*outcome.value);
}

TEST(AsyncTask, DeferredStartRunsAfterTheCallerReturns)
{
    QStringList order;
    QObject context;
    auto task = AsyncTask::startDeferred(&context, [&](CancellationToken) -> QCoro::Task<> {
        order << QStringLiteral("body");
        co_return;
    });
    order << QStringLiteral("caller");
    ASSERT_TRUE(waitUntil([&] { return task.isFinished(); }));
    EXPECT_EQ(order, (QStringList{QStringLiteral("caller"), QStringLiteral("body")}));
}

TEST(AsyncTask, CancelledBeforeItsDeferredStartNeverRuns)
{
    bool ran = false;
    QObject context;
    auto task = AsyncTask::startDeferred(&context, [&](CancellationToken) -> QCoro::Task<> {
        ran = true;
        co_return;
    });
    task.cancel();
    ASSERT_TRUE(waitUntil([&] { return task.isFinished(); }));
    EXPECT_FALSE(ran);
}

TEST(AsyncTask, CancellingALoopStopsItAtItsNextCheck)
{
    int rounds = 0;
    auto task = AsyncTask::start([&](CancellationToken token) -> QCoro::Task<> {
        while (!token.isCancelled()) {
            ++rounds;
            co_await sleepFor(5ms, token);
        }
    });
    ASSERT_TRUE(waitUntil([&] { return rounds >= 3; }));
    task.cancel();
    ASSERT_TRUE(waitUntil([&] { return task.isFinished(); }));
    const int stoppedAt = rounds;
    QTest::qWait(30);
    EXPECT_EQ(rounds, stoppedAt);
}

TEST(AsyncTask, AnEscapingErrorIsContainedAndEndsTheTask)
{
    auto task = AsyncTask::start([](CancellationToken) -> QCoro::Task<> {
        co_await sleepFor(1ms, {});
        throw std::runtime_error("boom");
    });
    EXPECT_TRUE(waitUntil([&] { return task.isFinished(); }));
}
