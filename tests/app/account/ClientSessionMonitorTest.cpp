/*
 * Drives a ClientSessionMonitor one step at a time, with no real waiting for its intervals. The
 * monitor and the checks it starts share one manual clock, so advancing that clock brings both the
 * next tick and the end of a slow check, while settling the event loop runs starts that were
 * deferred. Checks are counted when they begin and again when they get through, which tells a
 * skipped check from one cancelled midway.
 */
#include "app/account/ClientSessionMonitor.h"

#include "domain/core/Clock.h"

#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// A monitor whose checks are written down; each check takes `checkTime` on the manual clock, and the
// last one's token is kept to see whether it was cancelled.
struct MonitorRig
{
    ManualClock clock;
    std::chrono::milliseconds checkTime{0};
    bool checksFail = false;
    int started = 0;
    int finished = 0;
    CancellationToken lastToken;
    // Declared last because it is built from clock and its callback uses the other members;
    // destruction in reverse order then ends the monitor while they still exist.
    ClientSessionMonitor monitor{[this](CancellationToken token) -> QCoro::Task<> {
                                     ++started;
                                     lastToken = token;
                                     // A false result from sleepFor means the token cut the wait
                                     // short, so such a check leaves finished as it was; with
                                     // checkTime at zero there is no wait at all.
                                     if (checkTime > 0ms && !co_await sleepFor(clock, checkTime, token))
                                         co_return;
                                     ++finished;
                                     if (checksFail)
                                         throw std::runtime_error("no connection");
                                 },
                                 clock};

    // Lets a deferred start run.
    void settle() { QCoreApplication::processEvents(); }
};

} // namespace

TEST(ClientSessionMonitor, StartChecksAtOnceThenEveryThirtySeconds)
{
    MonitorRig rig;
    rig.monitor.start();
    EXPECT_EQ(rig.started, 0) << "the first check runs on the next turn";
    rig.settle();
    EXPECT_EQ(rig.started, 1);
    rig.clock.advance(30s - 1ms);
    EXPECT_EQ(rig.started, 1);
    rig.clock.advance(1ms);
    EXPECT_EQ(rig.started, 2);
    // Crosses the ticks at 60 s and 90 s, so two starts become four.
    rig.clock.advance(60s);
    EXPECT_EQ(rig.started, 4);
    EXPECT_TRUE(rig.monitor.isRunning());
}

TEST(ClientSessionMonitor, StopEndsTheLoopAndCancelsTheCheckInFlight)
{
    MonitorRig rig;
    rig.checkTime = 5s;
    rig.monitor.start();
    rig.settle();
    ASSERT_EQ(rig.started, 1);
    rig.monitor.stop();
    EXPECT_TRUE(rig.lastToken.isCancelled());
    rig.clock.advance(5min);
    EXPECT_EQ(rig.started, 1);
    EXPECT_EQ(rig.finished, 0);
    EXPECT_FALSE(rig.monitor.isRunning());
}

TEST(ClientSessionMonitor, AtMostOneCheckInFlight)
{
    MonitorRig rig;
    rig.checkTime = 5s;
    rig.monitor.start();
    rig.settle();
    rig.monitor.checkNow();
    rig.monitor.checkNow();
    rig.settle();
    EXPECT_EQ(rig.started, 1);
    rig.clock.advance(5s);
    rig.monitor.checkNow();
    rig.settle();
    EXPECT_EQ(rig.started, 2) << "once the first has ended, another may run";
}

TEST(ClientSessionMonitor, CheckNowWhileStoppedDoesNothing)
{
    MonitorRig rig;
    rig.monitor.checkNow();
    rig.settle();
    rig.clock.advance(2min);
    EXPECT_EQ(rig.started, 0);
}

TEST(ClientSessionMonitor, ATickDuringALongCheckIsSkippedNotQueued)
{
    MonitorRig rig;
    rig.checkTime = 40s;
    rig.monitor.start();
    rig.settle();
    rig.clock.advance(30s);
    EXPECT_EQ(rig.started, 1) << "the tick at 30 s finds the check still running";
    rig.clock.advance(10s);
    EXPECT_EQ(rig.finished, 1);
    EXPECT_EQ(rig.started, 1) << "nothing was queued for when it ended";
    rig.clock.advance(20s);
    EXPECT_EQ(rig.started, 2) << "the next check comes with the tick at 60 s";
}

TEST(ClientSessionMonitor, StartingTwiceMakesOneRun)
{
    MonitorRig rig;
    rig.checkTime = 5s;
    rig.monitor.start();
    rig.settle();
    // A copy is needed here, since the second run's check overwrites lastToken.
    const CancellationToken firstRun = rig.lastToken;
    rig.monitor.start();
    rig.settle();
    EXPECT_TRUE(firstRun.isCancelled());
    EXPECT_EQ(rig.started, 2) << "the second run's own immediate check";
    // The second run's check ends at 5 s, so none is in flight to hide the tick at 30 s.
    rig.clock.advance(30s);
    EXPECT_EQ(rig.started, 3) << "one loop, not two";
}

TEST(ClientSessionMonitor, AFailedCheckIsTriedAgainAtTheNextTick)
{
    MonitorRig rig;
    rig.checksFail = true;
    rig.monitor.start();
    rig.settle();
    // The check counts itself as finished before it throws, so 1 here means the failure was
    // reached.
    EXPECT_EQ(rig.finished, 1);
    rig.clock.advance(30s);
    EXPECT_EQ(rig.started, 2);
    EXPECT_TRUE(rig.monitor.isRunning());
}
