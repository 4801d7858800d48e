/*
 * Checks what the store's shutdown does to the parts it runs: the editor's pending input is handed
 * over while the rest still works, and then content checks, recording, keyboard listening, session
 * monitor and a running import come to an end. Tests that need an open document get it from
 * editingPhrases(), which activates an account, waits for its cache to load and only then puts a
 * prepared library state in place. One test apart from shutdown covers the workspace model, which
 * is made once and then kept.
 */
#include "app/store/StoreHarness.h"

#include "../../domain/library/LibraryFixtures.h"

#include "app/account/ClientSessionMonitor.h"
#include "app/library/AccountLibraryController.h"
#include "app/library/LibraryWorkspaceModel.h"
#include "app/library/SystemContentController.h"
#include "domain/library/LibraryState.h"
#include "platform/library/AccountLibraryCache.h"

#include "app/library/ImportFilePicker.h"
#include "domain/core/CancellationError.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// The key of the document in the library state. The editor opens it with "user:" in front, while
// lookups in a saved state use it bare.
const QString kPhrases = u"personal-daily/我的话术.md"_s;

// The store's editor with the phrases document of account "u1" ("你好") open for editing.
LibraryWorkspaceModel& editingPhrases(AppStore& store)
{
    using namespace LibraryFixtures;
    AccountLibraryController& library = *store.library();
    library.activate(u"u1"_s);
    // The cache is read on a thread of its own: a state set before it is published would be replaced.
    EXPECT_TRUE(waitUntil([&] { return !library.loading(); }));
    LibraryState state;
    state.owner = u"u1"_s;
    state.merge(LibrarySnapshot{1,
                                u"u1"_s,
                                {entry(u"roles"_s, 1, standardIndex()),
                                 entry(kPhrases, 1, uR"({"title":"我的话术","kind":"phrases","content":"你好"})"_s)}});
    library.setState(state);
    LibraryWorkspaceModel& workspace = *store.libraryWorkspace();
    workspace.open(u"user:"_s + kPhrases, true);
    EXPECT_FALSE(workspace.isReadonly());
    return workspace;
}

} // namespace

TEST(AppStoreShutdown, HandsEditorInputOverFirstThenStopsEverything)
{
    StoreHarness harness;
    // Granted before start(), so that the keyboard is listening afterwards and the shutdown has
    // something to stop.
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
    // Samples the store from inside shutdown(), at the moment the library calls its hook. Looking
    // only after shutdown() returns would show that things stopped, but not that the hand-over
    // came first.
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

// The application's exit waits for the pool's threads: quitting stops an import still being read, whoever still
// holds the editor.
TEST(AppStoreShutdown, StopsADocumentImportStillBeingRead)
{
    struct ChoosingPicker final : ImportFilePicker
    {
        // Answers within the call, so no dialog is needed. The reader installed below ignores the
        // path, so it needn't name an existing file.
        void pick(std::function<void(std::optional<QString>)> done) override { done(u"/tmp/导入.md"_s); }
    };
    StoreHarness harness;
    AppStore& store = harness.start();
    LibraryWorkspaceModel& workspace = editingPhrases(store);
    // Shared with the read, which a failing test may leave running: it ends only when cancelled, or after half a
    // minute.
    const auto started = std::make_shared<std::atomic_bool>(false);
    const auto cancelled = std::make_shared<std::atomic_bool>(false);
    // The flags are captured as shared pointers by value, which keeps them alive for the worker
    // even if the test has already returned.
    workspace.setImportReader([started, cancelled](const QString&, const CancellationToken& cancellation) -> QString {
        *started = true;
        QElapsedTimer running;
        running.start();
        // Polls about once a millisecond. Leaving through the time limit stores false in
        // cancelled, which tells it apart from a real cancellation.
        while (!cancellation.isCancelled() && running.elapsed() < 30'000)
            QThread::msleep(1);
        *cancelled = cancellation.isCancelled();
        // Thrown on either way out, so the reader never delivers a text.
        throw CancellationError();
    });
    workspace.setImportFilePicker(std::make_unique<ChoosingPicker>());
    workspace.beginImport();
    // The read has to be running before shutdown, otherwise the test could pass without having
    // interrupted it.
    ASSERT_TRUE(waitUntil([&] { return started->load(); }));

    store.shutdown();
    QElapsedTimer exit;
    exit.start();
    // The wait gives up at 20 seconds, before the reader's own 30 run out, so a missed
    // cancellation can't pass as a normal end. The limit of 5 seconds below asks for a prompt one.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(20'000));
    EXPECT_LT(exit.elapsed(), 5'000);
    EXPECT_TRUE(cancelled->load());
}

TEST(AppStoreShutdown, KeepsAMonitorThatAlreadyExists)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    // Taken before shutdown, so that the comparison afterwards shows the same object stopped
    // rather than another one made in its place.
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
    StoreHarness harness;
    AppStore& store = harness.start();
    LibraryWorkspaceModel& workspace = editingPhrases(store);
    // Nothing here saves the text, so shutdown alone has to bring it to the cache.
    workspace.setText(u"你好，欢迎光临"_s);

    store.shutdown();

    // Written to the account's cache before anything stopped, with the store's own key.
    const LibraryState saved = AccountLibraryCache(AccountLibraryCache::defaultRoot(u"user-library-v1"_s), [](bool) {
                                   return QByteArray(32, '\x42');
                               }).load(u"u1"_s);
    // Guards the dereference on the next line when the document wasn't found in the cache.
    ASSERT_TRUE(saved.value(kPhrases));
    EXPECT_EQ((*saved.value(kPhrases))[u"content"_s]->stringValue(), u"你好，欢迎光临"_s);
    EXPECT_FALSE(workspace.dirty());
}
