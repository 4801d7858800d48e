#include "app/AppTestSupport.h"

#include "app/library/AccountLibraryController.h"
#include "app/account/ClientSessionMonitor.h"
#include "app/library/SystemContentController.h"
#include "domain/core/Clock.h"
#include "domain/core/Cancellation.h"

#include <QSignalSpy>

#include <chrono>

namespace {

// A task that waits until it is cancelled, like the library's synchronisation loop.
AsyncTask waitingTask()
{
    return AsyncTask::start(
        [](CancellationToken token) -> QCoro::Task<> { co_await sleepFor(Clock::system(), std::chrono::hours(1), token); });
}

} // namespace

TEST(AppStoreShutdown, HandsEditorInputOverFirstThenStopsEverything)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    SystemContentController& systemContent = *store.systemContent();
    AccountLibraryController& library = *store.library();
    QSignalSpy checks(&systemContent, &SystemContentController::checkStarted);
    library.loop = waitingTask();
    library.worker = waitingTask();
    store.setRecordingState(RecordingState::recording());

    struct Seen
    {
        bool stopped;
        bool loopCancelled;
        RecordingState state;
    };
    QList<Seen> preSwitchCalls;
    library.beforeAccountSwitch = [&] {
        preSwitchCalls.append({systemContent.stopped, library.loop->isCancelled(), store.recordingState()});
    };

    store.shutdown();

    ASSERT_EQ(preSwitchCalls.size(), 1);
    EXPECT_FALSE(preSwitchCalls[0].stopped);
    EXPECT_FALSE(preSwitchCalls[0].loopCancelled);
    EXPECT_EQ(preSwitchCalls[0].state, RecordingState::recording());

    EXPECT_TRUE(systemContent.stopped);
    ASSERT_TRUE(systemContent.worker.has_value());
    EXPECT_TRUE(systemContent.worker->isCancelled());
    EXPECT_TRUE(library.loop->isCancelled());
    EXPECT_TRUE(library.worker->isCancelled());
    EXPECT_TRUE(waitUntil([&] { return library.loop->isFinished() && library.worker->isFinished(); }));
    EXPECT_EQ(store.recordingState(), RecordingState::cancelled());
    ASSERT_TRUE(store.automaticUpdateTask().has_value());
    EXPECT_TRUE(store.automaticUpdateTask()->isCancelled());
    EXPECT_FALSE(store.sessionMonitor()->isRunning());

    // The content worker was cancelled before its first turn, so it checks nothing.
    EXPECT_TRUE(waitUntil([&] { return systemContent.worker->isFinished(); }));
    EXPECT_EQ(checks.count(), 0);
}

TEST(AppStoreShutdown, KeepsAMonitorThatAlreadyExists)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    ClientSessionMonitor* monitor = store.sessionMonitor();

    store.shutdown();

    EXPECT_EQ(store.sessionMonitor(), monitor);
    EXPECT_FALSE(monitor->isRunning());
}

TEST(AppStoreWorkspace, IsMadeOnFirstReadAndThenKept)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    LibraryWorkspaceModel* first = store.libraryWorkspace();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(store.libraryWorkspace(), first);
}
