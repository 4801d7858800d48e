#include "app/store/StoreHarness.h"

#include "app/account/ClientSessionMonitor.h"
#include "app/library/AccountLibraryController.h"
#include "app/library/SystemContentController.h"

#include <QSignalSpy>

TEST(AppStoreShutdown, HandsEditorInputOverFirstThenStopsEverything)
{
    StoreHarness harness;
    harness.probe().permissions = {true, InputMonitoringAccess::granted, true};
    AppStore& store = harness.start();
    SystemContentController& systemContent = *store.systemContent();
    AccountLibraryController& library = *store.library();
    QSignalSpy checks(&systemContent, &SystemContentController::checkStarted);
    store.setRecordingState(RecordingState::recording());
    ASSERT_TRUE(harness.keyboard().isListening());

    struct Seen
    {
        bool stopped;
        RecordingState state;
    };
    QList<Seen> preSwitchCalls;
    library.setBeforeAccountSwitch([&] { preSwitchCalls.append({systemContent.isStopped(), store.recordingState()}); });

    store.shutdown();

    ASSERT_EQ(preSwitchCalls.size(), 1);
    EXPECT_FALSE(preSwitchCalls[0].stopped);
    EXPECT_EQ(preSwitchCalls[0].state, RecordingState::recording());

    EXPECT_TRUE(systemContent.isStopped());
    EXPECT_EQ(store.recordingState(), RecordingState::cancelled());
    EXPECT_FALSE(harness.keyboard().isListening());
    EXPECT_FALSE(store.sessionMonitor()->isRunning());

    // The content worker, cancelled before its first turn, checks nothing.
    QCoreApplication::processEvents();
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
