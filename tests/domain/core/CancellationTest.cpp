/*
 * Checks cancellable sleeps, the hand-driven clock and the tasks built on them. A sleep yields
 * true when its time has run out and false when a token ended it. Apart from two tests that wait
 * on the system clock, time moves only through ManualClock::advance, so hours pass without
 * waiting. Where an ending may need the event loop, the test polls with waitUntil; where it must
 * happen within the call, the outcome is read straight afterwards.
 */
#include "domain/core/AsyncTask.h"
#include "domain/core/Cancellation.h"
#include "domain/core/Clock.h"

#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QStringList>

using namespace std::chrono_literals;

TEST(Sleep, RunsItsFullTimeOnTheSystemClock)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const auto outcome = runTask(sleepFor(Clock::system(), 20ms, {}));
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(*outcome.value);
    // elapsed() reports whole milliseconds, so a wait measured just under 20 ms reads 19 and still
    // passes.
    EXPECT_GE(elapsed.elapsed(), 19);
}

TEST(Sleep, CountingSuspendRunsItsFullTimeOnTheBootClockAndDiesWithItsContext)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const auto outcome = runTask(sleepCountingSuspend(Clock::system(), 20ms, {}));
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(*outcome.value);
    EXPECT_GE(elapsed.elapsed(), 19);

    bool fired = false;
    {
        // The context dies at the end of this block, before the event loop turns again. The 20 ms
        // sleep below then gives the 1 ms callback ample time to show itself if it had survived.
        QObject gone;
        Clock::system().singleShotCountingSuspend(1ms, &gone, [&] { fired = true; });
    }
    const auto later = runTask(sleepFor(Clock::system(), 20ms, {}));
    ASSERT_TRUE(later.finished);
    EXPECT_FALSE(fired);
}

TEST(Sleep, EndsWhenTheClockReachesItsTimeAndNotBefore)
{
    ManualClock clock;
    const auto outcome = startTask(sleepFor(clock, 6h, {}));
    // One millisecond short must leave the sleep pending. Both checks read the outcome with no
    // event loop turn, so the sleeper has to resume inside advance().
    clock.advance(6h - 1ms);
    EXPECT_FALSE(outcome->finished);
    clock.advance(1ms);
    ASSERT_TRUE(outcome->finished);
    EXPECT_TRUE(*outcome->value);
}

TEST(Sleep, CancelEndsAPendingSleepAndItsTimerWithIt)
{
    ManualClock clock;
    CancellationSource source;
    const auto outcome = startTask(sleepFor(clock, 10s, source.token()));
    source.cancel();
    // The clock is never advanced here, so only the cancellation can end the sleep.
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    EXPECT_FALSE(*outcome->value);
    // Objects released with deleteLater() go only when their deferred deletion is delivered, so it
    // is forced here before the timers are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(clock.pendingTimers(), 0) << "the cancelled wait leaves no timer behind";
}

TEST(Sleep, OnAnAlreadyCancelledTokenReturnsAtOnce)
{
    ManualClock clock;
    CancellationSource source;
    source.cancel();
    const auto outcome = startTask(sleepFor(clock, 10s, source.token()));
    // Read without waiting: the sleep must already be over when startTask returns.
    ASSERT_TRUE(outcome->finished);
    EXPECT_FALSE(*outcome->value);
}

TEST(ManualClock, TimersFireInDueOrderAtTheirOwnTime)
{
    ManualClock clock;
    QObject context;
    QList<std::pair<int, qint64>> fired;
    const auto record = [&](int id) {
        // The id is copied because the parameter is gone by the time the timer fires; the list and
        // the clock are reached by reference.
        return [&, id] {
            fired.append({id, std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow()).count()});
        };
    };
    clock.singleShot(30ms, &context, record(3));
    // Set from inside a firing callback at 10 ms, the 5 ms timer falls due at 15 ms, so the
    // advance already under way must pick it up before the one at 30 ms.
    clock.singleShot(10ms, &context, [&, record] {
        record(1)();
        clock.singleShot(5ms, &context, record(2));
    });
    {
        QObject gone;
        clock.singleShot(20ms, &gone, record(99));
    }
    clock.advance(100ms);
    // Each callback sees the clock at its own due time, not at the final 100 ms, and the timer of
    // the destroyed context leaves no entry.
    EXPECT_EQ(fired, (QList<std::pair<int, qint64>>{{1, 10}, {2, 15}, {3, 30}}));
    EXPECT_EQ(clock.monotonicNow(), 100ms);
    // The start time is taken from a second clock, so this relies on each new ManualClock
    // beginning at the same wall time.
    EXPECT_EQ(clock.wallNow(), ManualClock().wallNow().addMSecs(100));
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
    // Cancelled before the event loop turns, the body must not run, yet the task still has to
    // report itself finished.
    task.cancel();
    ASSERT_TRUE(waitUntil([&] { return task.isFinished(); }));
    EXPECT_FALSE(ran);
}

TEST(AsyncTask, CancellingALoopStopsItAtItsNextCheck)
{
    ManualClock clock;
    int rounds = 0;
    auto task = AsyncTask::start([&](CancellationToken token) -> QCoro::Task<> {
        while (!token.isCancelled()) {
            ++rounds;
            co_await sleepFor(clock, 5ms, token);
        }
    });
    clock.advance(10ms);
    // The first round runs at 0 ms inside start(), the next two at 5 and 10 ms, which makes three;
    // a fourth would be due at 15 ms.
    EXPECT_EQ(rounds, 3);
    task.cancel();
    ASSERT_TRUE(waitUntil([&] { return task.isFinished(); }));
    clock.advance(1h);
    EXPECT_EQ(rounds, 3);
}

TEST(AsyncTask, AnEscapingErrorIsContainedEndsTheTaskAndIsLoggedAsATaskFailure)
{
    // A message handler is a plain function pointer, so the lambda can capture nothing and writes
    // to a static list. The list outlives the test, hence the clear().
    static QStringList lines;
    lines.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
            lines << QString::fromUtf8(context.category) + QStringLiteral(": ") + message;
        });
    ManualClock clock;
    auto task = AsyncTask::start([&](CancellationToken) -> QCoro::Task<> {
        // Sleeping first makes the exception escape on resumption inside advance(), not while
        // start() is still running.
        co_await sleepFor(clock, 1ms, {});
        throw std::runtime_error("boom");
    });
    clock.advance(1ms);
    // The handler is process-wide, so it is put back before the checks and before other tests log.
    qInstallMessageHandler(previous);

    EXPECT_TRUE(task.isFinished());
    // Not among the named event lines of "VoiceStartup".
    EXPECT_EQ(lines, QStringList{QStringLiteral("zovevide.tasks: task.failed error=boom")});
}
