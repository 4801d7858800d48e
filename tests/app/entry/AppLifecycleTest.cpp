/*
 * Calls the handlers for application, window and power events directly on a started store and
 * checks what they set off. The fixture connects the signals for permissions, library sync and
 * content checks to one list of strings, so a test sees both what began and in which order. Tests
 * set the active flag, the window title or the recording state first, then compare the list, the
 * open state of the window or the recording state. The list grows until it is cleared, so tests
 * with several steps clear it in between.
 */
#include "app/store/StoreHarness.h"

#include "app/library/AccountLibraryController.h"
#include "app/entry/AppLifecycle.h"
#include "app/library/SystemContentController.h"
#include "platform/audio/AudioRecorder.h"

#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;

namespace {

QString reasonName(SystemContentController::Reason reason)
{
    switch (reason) {
    case SystemContentController::Reason::use:
        return u"check use"_s;
    case SystemContentController::Reason::reopen:
        return u"check reopen"_s;
    case SystemContentController::Reason::manual:
        return u"check manual"_s;
    }
    // Reached only by a value outside the enumerators above; it would then stand out in the log.
    return u"check ?"_s;
}

// A store past its start-up check, the reactions over it, and a log of what they set off.
class AppLifecycleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = &harness.start();
        // The content's own first check, on the first turn of the event loop.
        QSignalSpy firstCheck(store->systemContent(), &SystemContentController::checkStarted);
        // The log is connected only after this check has started, so it leaves no entry in
        // `events`.
        ASSERT_TRUE(waitUntil([&] { return firstCheck.count() == 1; }));
        QObject::connect(store->audioRecorder(), &AudioRecorder::permissionRevisionChanged, store,
                         [this] { events.append(u"permissions"_s); });
        QObject::connect(store->library(), &AccountLibraryController::syncRequested, store,
                         [this] { events.append(u"sync"_s); });
        QObject::connect(store->systemContent(), &SystemContentController::checkStarted, store,
                         [this](SystemContentController::Reason reason) { events.append(reasonName(reason)); });

        // Both windows carry the same title, so a test can tell whether the object itself is
        // compared and not just its title.
        mainWindow.setProperty("windowTitle", u"声笺"_s);
        otherWindow.setProperty("windowTitle", u"声笺"_s);
        // The flag is read through the callback, so a test can change it after the lifecycle has
        // been built.
        lifecycle = std::make_unique<AppLifecycle>(*store, [this] { return applicationActive; });
        lifecycle->setMainWindow(&mainWindow);
    }

    SystemContentController& systemContent() { return *store->systemContent(); }
    // Puts the content's idea of the main window in the given state; what that sets off is not logged.
    void setMainWindowOpen(bool open)
    {
        // `windowOpened` is skipped for a window that is already open, while `windowClosed` is
        // called even if it is closed already.
        if (open && !systemContent().isMainWindowOpen())
            systemContent().windowOpened();
        else if (!open)
            systemContent().windowClosed();
        events.clear();
    }

    // Members are destroyed in reverse order, so the lifecycle, which was given a reference to the
    // store, goes before the harness that started it.
    StoreHarness harness;
    AppStore* store = nullptr;
    bool applicationActive = true;
    QObject mainWindow;
    QObject otherWindow;
    std::unique_ptr<AppLifecycle> lifecycle;
    QStringList events;
};

} // namespace

TEST_F(AppLifecycleTest, BecomingActiveRefreshesInOrder)
{
    lifecycle->applicationDidBecomeActive();
    EXPECT_EQ(events, (QStringList{u"permissions"_s, u"sync"_s, u"check use"_s}));

    events.clear();
    // With the content stopped, permissions and sync are still refreshed; only the check drops
    // out.
    systemContent().shutdown();
    lifecycle->applicationDidBecomeActive();
    EXPECT_EQ(events, (QStringList{u"permissions"_s, u"sync"_s}));
}

TEST_F(AppLifecycleTest, ContentAppearingOpensTheWindowAndChecksWhileActive)
{
    applicationActive = false;
    lifecycle->contentAppeared();
    EXPECT_TRUE(systemContent().isMainWindowOpen());
    // The first opening brings its own check, even while inactive. The second one below is a
    // reopening, and being active adds a further "check use" after it.
    EXPECT_EQ(events, QStringList{u"check use"_s});

    // Closing first makes the next appearance count as a reopening.
    lifecycle->windowWillClose(&mainWindow);
    events.clear();
    applicationActive = true;
    lifecycle->contentAppeared();
    EXPECT_TRUE(systemContent().isMainWindowOpen());
    EXPECT_EQ(events, (QStringList{u"check reopen"_s, u"check use"_s}));
}

TEST_F(AppLifecycleTest, WindowEventsCountOnlyForTheMainWindowWithItsTitle)
{
    enum class Event { becomeMain, deminiaturize, close };
    enum class Target { theMainWindow, anotherWindow, renamedMainWindow, noObject };
    struct Row
    {
        const char* name;
        Event event;
        Target target;
        bool active;
        bool openBefore;
        QStringList events;
        bool openAfter;
    };
    using enum Event;
    using enum Target;
    const QStringList none;
    // The rows run in turn on one controller: after the first opening, an opening is a reopening.
    const Row rows[] = {
        {"main, inactive: opens", becomeMain, theMainWindow, false, false, {u"check use"_s}, true},
        {"main: opens again", becomeMain, theMainWindow, true, false, {u"check reopen"_s}, true},
        {"main, already open", becomeMain, theMainWindow, true, true, none, true},
        {"other titled alike", becomeMain, anotherWindow, true, false, none, false},
        {"main renamed", becomeMain, renamedMainWindow, true, false, none, false},
        {"no object", becomeMain, noObject, true, false, none, false},
        {"main deminiaturized", deminiaturize, theMainWindow, true, true, {u"check use"_s}, true},
        {"main deminiaturized, inactive", deminiaturize, theMainWindow, false, true, none, true},
        {"other deminiaturized", deminiaturize, anotherWindow, true, true, none, true},
        {"main renamed, deminiaturized", deminiaturize, renamedMainWindow, true, true, none, true},
        {"main closes", close, theMainWindow, true, true, none, false},
        {"other closes", close, anotherWindow, true, true, none, true},
        {"main renamed, closes", close, renamedMainWindow, true, true, none, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Sets the open state and empties the log, so each row sees only what its own event adds.
        setMainWindowOpen(row.openBefore);
        applicationActive = row.active;
        // Set anew for each row, so a renamed window doesn't carry its title into the next one.
        mainWindow.setProperty("windowTitle", row.target == renamedMainWindow ? u"设置"_s : u"声笺"_s);
        QObject* object = nullptr;
        // The renamed target is the same object as the main window; only its title keeps the event
        // from counting.
        if (row.target == theMainWindow || row.target == renamedMainWindow)
            object = &mainWindow;
        else if (row.target == anotherWindow)
            object = &otherWindow;

        switch (row.event) {
        case becomeMain:
            lifecycle->windowDidBecomeMain(object);
            break;
        case deminiaturize:
            lifecycle->windowDidDeminiaturize(object);
            break;
        case close:
            lifecycle->windowWillClose(object);
            break;
        }

        EXPECT_EQ(events, row.events);
        EXPECT_EQ(systemContent().isMainWindowOpen(), row.openAfter);
    }
}

TEST_F(AppLifecycleTest, DeminiaturizingWhileStoppedChecksNothing)
{
    // The window, its title and the active flag would all allow a check here, so the stopped
    // content alone accounts for the empty log.
    systemContent().shutdown();
    lifecycle->windowDidDeminiaturize(&mainWindow);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(AppLifecycleTest, WakeRefreshesAndChecksContentOnlyWhileActive)
{
    struct Row
    {
        const char* name;
        bool active;
        bool stopped;
        QStringList events;
    };
    // The stopped row has to come last: the rows share one controller, and nothing in the loop
    // starts it again after `shutdown`.
    const Row rows[] = {
        {"active", true, false, {u"permissions"_s, u"sync"_s, u"check use"_s}},
        {"inactive", false, false, {u"permissions"_s, u"sync"_s}},
        {"active, content stopped", true, true, {u"permissions"_s, u"sync"_s}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events.clear();
        applicationActive = row.active;
        if (row.stopped)
            systemContent().shutdown();
        lifecycle->machineDidWake();
        EXPECT_EQ(events, row.events);
    }
}

TEST_F(AppLifecycleTest, SleepCancelsWhateverTheState)
{
    for (const RecordingState& before : {RecordingState::idle(), RecordingState::recording()}) {
        SCOPED_TRACE(kindName(before.kind()));
        // Set in each pass, because the pass before leaves the state at cancelled. Even an idle
        // store is expected to end up cancelled.
        store->setRecordingState(before);
        lifecycle->machineWillSleep();
        EXPECT_EQ(store->recordingState(), RecordingState::cancelled());
    }
}

TEST_F(AppLifecycleTest, TerminationShutsTheStoreDown)
{
    // Start from a running recording, so that the cancelled state below can only come from the
    // termination.
    store->setRecordingState(RecordingState::recording());
    lifecycle->applicationWillTerminate();
    EXPECT_TRUE(systemContent().isStopped());
    EXPECT_EQ(store->recordingState(), RecordingState::cancelled());

    // Stopped content is no longer checked, even on activation.
    events.clear();
    lifecycle->applicationDidBecomeActive();
    // Only the content check is ruled out; the test leaves open whether permissions and sync are
    // still refreshed.
    EXPECT_FALSE(events.contains(u"check use"_s));
}
