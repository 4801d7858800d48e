/*
 * Runs an UpdateController on a manual clock and judges its loop of automatic checks by how many
 * timers that clock still holds: one while the loop waits, none before it starts or after it ends.
 * Starting is deferred to the event loop, so a test calls settle() after a start, a restart or a
 * shutdown before it expects the timers to have changed.
 */
#include "app/update/UpdateController.h"

#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {

// Lets a deferred start run and a cancelled wait give its timer up.
void settle()
{
    QCoreApplication::processEvents();
    // processEvents() alone does not delete objects handed to deleteLater() outside a running
    // event loop, so their deletion is asked for here; without it a cancelled timer could still
    // count as pending.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(UpdateController, ChecksOnTheNextTurnThenEverySixHoursUntilShutDown)
{
    ManualClock clock;
    UpdateController updates(clock, false);
    updates.startAutomaticUpdateChecks(true);
    EXPECT_EQ(clock.pendingTimers(), 0) << "nothing before the next turn of the event loop";
    settle();
    EXPECT_TRUE(updates.isCheckingAutomatically());
    EXPECT_EQ(clock.pendingTimers(), 1) << "the wait for the next check";

    // Three checks fall due within one advance. Each has to arm the next wait, which leaves a
    // single timer again.
    clock.advance(UpdateController::automaticCheckInterval * 3);
    EXPECT_EQ(clock.pendingTimers(), 1);
    EXPECT_EQ(clock.monotonicNow(), std::chrono::nanoseconds(UpdateController::automaticCheckInterval * 3));

    updates.shutdown();
    settle();
    EXPECT_FALSE(updates.isCheckingAutomatically());
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(UpdateController, NoLoopWhenDisabledOrForLocalAcceptance)
{
    struct Row
    {
        const char* name;
        bool localAcceptance;
        bool enabled;
    };
    for (const Row& row : {Row{"disabled", false, false}, Row{"local acceptance", true, true}}) {
        SCOPED_TRACE(row.name);
        ManualClock clock;
        UpdateController updates(clock, row.localAcceptance);
        updates.startAutomaticUpdateChecks(row.enabled);
        settle();
        EXPECT_FALSE(updates.isCheckingAutomatically());
        EXPECT_EQ(clock.pendingTimers(), 0);
    }
}

TEST(UpdateController, RestartingReplacesTheLoop)
{
    ManualClock clock;
    UpdateController updates(clock, false);
    updates.startAutomaticUpdateChecks(true);
    settle();
    updates.startAutomaticUpdateChecks(true);
    settle();
    EXPECT_EQ(clock.pendingTimers(), 1) << "one loop waits, not two";
    updates.startAutomaticUpdateChecks(false);
    settle();
    EXPECT_FALSE(updates.isCheckingAutomatically());
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(UpdateController, StatusStartsUncheckedAndIsPublishedOnEveryAssignment)
{
    ManualClock clock;
    UpdateController updates(clock, false);
    EXPECT_EQ(updates.updateStatus(), QStringLiteral("尚未检查更新。"));
    EXPECT_FALSE(updates.isUpdating());
    QSignalSpy status(&updates, &UpdateController::updateStatusChanged);
    // Assigns the text it already has: the signal comes even when nothing differs.
    updates.setUpdateStatus(updates.updateStatus());
    EXPECT_EQ(status.count(), 1);
}
