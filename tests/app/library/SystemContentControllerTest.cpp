/*
 * Runs the controller over a repository made by the rig, whose queued answers take the place of
 * the service and whose gate can hold a fetch open. Content goes from the package to the cache and
 * then to a fetched release, and each test compares what the controller publishes with what the
 * rig was asked. The start-up check uses up the first queued answer, so a test about later checks
 * lets it finish through started() first. Knowledge searches follow behind the snapshot, because
 * their data is prepared separately on a thread pool.
 */
#include "app/library/SystemContentController.h"

#include "app/library/SystemContentRig.h"

#include "support/HeldPool.h"

#include <QSignalSpy>

using namespace SystemContentRig;

namespace {

// A controller whose start-up check has run to its end.
std::unique_ptr<SystemContentController> started(Rig& rig)
{
    auto controller = std::make_unique<SystemContentController>(rig.make(), package());
    // Read after construction, so the start-up check has to ask later, from the event loop. With a
    // fresh rig the count here is 0 and the wait is for 1.
    const qsizetype expected = rig.asked.size() + 1;
    EXPECT_TRUE(waitUntil([&] { return rig.asked.size() == expected; }));
    // The check's schedule is written last.
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(rig.path(u"schedule.json"_s)); }));
    settle();
    return controller;
}

} // namespace

TEST(SystemContentController, PublishesThePackageThenTheCacheThenANewerRelease)
{
    Rig rig;
    rig.store(u"current.json"_s, release(5).encode());
    // The gate holds the fetch of revision 6, which leaves time to see the cached revision 5
    // published on its own.
    rig.gate = std::make_shared<Gate>();
    rig.answers.push_back(std::optional(release(6)));
    SystemContentController controller(rig.make(), package());
    QList<qint64> published;
    QObject::connect(&controller, &SystemContentController::snapshotChanged,
                     [&] { published.append(controller.snapshot().revision); });
    // The constructor returns with the package's content, revision 0; the cache is read
    // afterwards. No signal tells of the package, so the published list below begins with 5.
    EXPECT_EQ(controller.snapshot().revision, 0);
    ASSERT_TRUE(waitUntil([&] { return rig.asked.size() == 1; }));
    EXPECT_EQ(controller.snapshot().revision, 5);
    rig.gate->release();
    ASSERT_TRUE(waitUntil([&] { return controller.snapshot().revision == 6; }));
    EXPECT_EQ(published, (QList<qint64>{5, 6}));
}

TEST(SystemContentController, AnEqualSnapshotNotifiesNobody)
{
    Rig rig;
    rig.answers.push_back(std::make_exception_ptr(std::runtime_error("offline")));
    SystemContentController controller(rig.make(), package());
    QSignalSpy changes(&controller, &SystemContentController::snapshotChanged);
    // A schedule that is no longer empty shows that the failed check has been recorded. With no
    // cache and no release the package's content stays, so there is nothing to announce.
    ASSERT_TRUE(waitUntil([&] { return !rig.schedule().isEmpty(); }));
    settle();
    EXPECT_EQ(changes.count(), 0);
}

TEST(SystemContentController, WindowOpeningsAskOnceEachWithTheirReason)
{
    Rig rig;
    // The first answer goes to the start-up check and the second to the reopening. The third is
    // spare, so that one check too many would also find an answer and be counted.
    rig.answers = {std::optional(release(3)), std::optional<SystemContentBatch>(), std::optional<SystemContentBatch>()};
    auto controller = started(rig);
    QList<Reason> reasons;
    QObject::connect(controller.get(), &SystemContentController::checkStarted,
                     [&](Reason reason) { reasons.append(reason); });
    controller->windowOpened();
    // No closing comes before this opening, so it starts no check: three openings give two
    // reasons. The count of 2 fetches is the start-up check and the reopening.
    controller->windowOpened();
    controller->windowClosed();
    controller->windowOpened();
    ASSERT_TRUE(waitUntil([&] { return rig.asked.size() == 2; }));
    settle();
    // The first opening is throttled right after the start-up check; the reopening is not.
    EXPECT_EQ(reasons, (QList<Reason>{Reason::use, Reason::reopen}));
    EXPECT_EQ(rig.asked.size(), 2);
}

TEST(SystemContentController, SyncNowReportsThatSynchronisationsOutcome)
{
    struct Case
    {
        const char* name;
        Answer answer;
        QString message;
    };
    const Case cases[] = {
        {"unchanged", std::optional<SystemContentBatch>(), u"资料已是最新（第12批）。"_s},
        {"new release", std::optional(release(13)), u"资料同步成功（第13批）。"_s},
        {"failure", std::make_exception_ptr(std::runtime_error("offline")),
         u"资料同步失败，已保留原有资料，请稍后重试。"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.store(u"current.json"_s, release(12).encode());
        // The start-up check is told that nothing is new, which keeps revision 12 in place until
        // the case's own answer arrives.
        rig.answers = {std::optional<SystemContentBatch>(), c.answer};
        auto controller = started(rig);
        // The start-up check leaves no message; only a synchronisation the user asks for does.
        EXPECT_TRUE(controller->syncMessage().isEmpty());
        // Set after the start-up check has ended, so that only the synchronisation is held and its
        // running state can be observed.
        rig.gate = std::make_shared<Gate>();
        const auto sync = startTask(controller->syncNow());
        EXPECT_TRUE(controller->isSyncing());
        // A second press while the first runs does nothing.
        const auto second = startTask(controller->syncNow());
        EXPECT_TRUE(second->finished);
        rig.gate->release();
        ASSERT_TRUE(waitUntil([&] { return sync->finished; }));
        EXPECT_FALSE(controller->isSyncing());
        EXPECT_EQ(controller->syncMessage(), c.message);
        // One fetch at start-up and one for the first press; the second press adds none.
        EXPECT_EQ(rig.asked.size(), 2);
    }
}

TEST(SystemContentController, AfterShutdownNothingStartsAndNothingIsPublished)
{
    Rig rig;
    rig.gate = std::make_shared<Gate>();
    rig.answers.push_back(std::optional(release(4)));
    SystemContentController controller(rig.make(), package());
    ASSERT_TRUE(waitUntil([&] { return rig.asked.size() == 1; }));
    // The fetch of revision 4 is still held at the gate, so the shutdown falls in the middle of a
    // running check.
    controller.shutdown();
    // Attached after the start-up check was announced, so a count of zero speaks only of what
    // follows the shutdown.
    QSignalSpy checks(&controller, &SystemContentController::checkStarted);
    QSignalSpy changes(&controller, &SystemContentController::snapshotChanged);
    controller.windowOpened();
    controller.request(Reason::manual);
    const auto sync = startTask(controller.syncNow());
    EXPECT_TRUE(sync->finished);
    EXPECT_FALSE(controller.isSyncing());
    // The check already running finishes in the repository, unpublished.
    rig.gate->release();
    // The schedule file proves that the held check ran to its end. The snapshot still being
    // revision 0 then means its result was dropped, not merely late.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(rig.path(u"schedule.json"_s)); }));
    settle();
    EXPECT_EQ(checks.count(), 0);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(controller.snapshot().revision, 0);
    EXPECT_EQ(rig.asked.size(), 1);
}

// New content's knowledge is prepared on the pool; meanwhile searches go on over the earlier content's, and nothing is
// prepared where it is searched: a release of many megabytes took the window a second.
TEST(SystemContentController, SearchesTheEarlierKnowledgeUntilTheNewIsPreparedOffTheMainThread)
{
    // Both revisions use the id k1 and end their text the same way, so a search for the shared
    // words finds whichever revision is being searched, and the title tells which.
    const auto withKnowledge = [](qint64 revision, const QString& title) {
        SystemRoleSnapshot snapshot = validSnapshot(revision, u"2026-03-01T08:00:00Z"_s);
        SystemRoleDocument document = SystemContentFixtures::document(u"k1"_s, u"retail-sales"_s, u"knowledge"_s,
                                                                      title + u".md"_s, title + u"的正文"_s);
        snapshot.documents.append(document);
        return snapshot;
    };
    const auto titles = [](const QList<SystemRoleDocument>& documents) {
        QStringList result;
        for (const SystemRoleDocument& document : documents)
            result.append(document.title);
        return result;
    };
    Rig rig;
    rig.answers = {std::optional(batchFor(withKnowledge(3, u"旧资料"_s))),
                   std::optional(batchFor(withKnowledge(4, u"新资料"_s)))};
    auto controller = started(rig);
    ASSERT_EQ(controller->snapshot().revision, 3);
    EXPECT_EQ(titles(controller->knowledge(u"retail-sales"_s, u"正文"_s)), QStringList{u"旧资料"_s});

    QThreadPool preparation;
    // Swapped in after start-up, so that holding this pool delays the preparation of revision 4
    // and not that of revision 3.
    controller->setPreparationPool(&preparation);
    QSignalSpy replaced(controller.get(), &SystemContentController::knowledgeChanged);
    {
        // The pool stays held to the end of this block. Meanwhile the synchronisation finishes and
        // the snapshot is already 4, while searches still answer from 3.
        HeldPool held(preparation);
        const auto sync = runTask(controller->syncNow());
        ASSERT_TRUE(sync.finished);
        ASSERT_EQ(controller->snapshot().revision, 4);
        EXPECT_EQ(titles(controller->knowledge(u"retail-sales"_s, u"正文"_s)), QStringList{u"旧资料"_s});
        // This word occurs only in revision 4, so an empty result shows that no part of the new
        // knowledge is searched early.
        EXPECT_EQ(titles(controller->knowledge(u"retail-sales"_s, u"新"_s)), QStringList());
        EXPECT_EQ(replaced.count(), 0);
    }
    // The signal may have arrived before this line, and wait() would then run out waiting for
    // another one; hence the count is looked at first.
    ASSERT_TRUE(replaced.count() == 1 || replaced.wait(5000));
    EXPECT_EQ(titles(controller->knowledge(u"retail-sales"_s, u"正文"_s)), QStringList{u"新资料"_s});
}
