#include "app/store/StoreHarness.h"

#include "../../domain/library/LibraryFixtures.h"

#include "app/account/ClientSessionMonitor.h"
#include "app/library/AccountLibraryController.h"
#include "app/library/LibraryWorkspaceModel.h"
#include "app/library/SystemContentController.h"
#include "domain/library/LibraryState.h"
#include "platform/library/AccountLibraryCache.h"

#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;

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

TEST(AppStoreShutdown, SavesTheEditorsPendingInput)
{
    using namespace LibraryFixtures;
    StoreHarness harness;
    AppStore& store = harness.start();
    AccountLibraryController& library = *store.library();
    library.activate(u"u1"_s);
    const QString phrases = u"personal-daily/我的话术.md"_s;
    LibraryState state;
    state.owner = u"u1"_s;
    state.merge(LibrarySnapshot{1,
                                u"u1"_s,
                                {entry(u"roles"_s, 1, standardIndex()),
                                 entry(phrases, 1, uR"({"title":"我的话术","kind":"phrases","content":"你好"})"_s)}});
    library.setState(state);
    LibraryWorkspaceModel& workspace = *store.libraryWorkspace();
    workspace.open(u"user:"_s + phrases, true);
    ASSERT_FALSE(workspace.isReadonly());
    workspace.setText(u"你好，欢迎光临"_s);

    store.shutdown();

    // Written to the account's cache before anything stopped, with the store's own key.
    const LibraryState saved = AccountLibraryCache(AccountLibraryCache::defaultRoot(u"user-library-v1"_s), [](bool) {
                                   return QByteArray(32, '\x42');
                               }).load(u"u1"_s);
    ASSERT_TRUE(saved.value(phrases));
    EXPECT_EQ((*saved.value(phrases))[u"content"_s]->stringValue(), u"你好，欢迎光临"_s);
    EXPECT_FALSE(workspace.dirty());
}
