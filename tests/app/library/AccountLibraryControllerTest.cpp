/*
 * Tests how an account's library is read from its local cache, synchronised with the service and
 * written back. Activating an owner reads the cache; a pass then fetches a snapshot, merges it,
 * writes the result, and uploads the pending entries one by one, storing each acknowledgement
 * before the next upload. The first tests use LibraryRig, with counters, failures and gates in
 * place of service and disk; later ones put a real AccountLibraryCache in a temporary folder. Time
 * comes from a manual clock, so the 30 second loop moves when a test advances it, while QTest
 * waits let the event loop run.
 */
#include "LibraryRig.h"

#include "api/core/TransportError.h"
#include "platform/library/AccountLibraryCache.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace LibraryFixtures;
using namespace std::chrono_literals;

namespace {

const QString kOwner = kLibraryOwner;
const QString kProfile = u"personal-daily/角色档案.md"_s;
const QString kHabits = u"personal-daily/我的习惯.md"_s;

// Counts real changes of owner through the hook. A repeated activation must not renew the
// generation, because callers hand it to editableState() with the owner; signing out, as nullopt,
// is a change and clears the state.
TEST(AccountLibrary, ActivatingTheSameOwnerTwiceDoesNothing)
{
    LibraryRig rig;
    int handOvers = 0;
    rig.controller.setBeforeAccountSwitch([&] { ++handOvers; });
    rig.controller.activate(kOwner);
    const QUuid generation = rig.controller.generation();
    rig.controller.activate(kOwner);
    EXPECT_EQ(handOvers, 1);
    EXPECT_EQ(rig.controller.generation(), generation);
    rig.controller.activate(std::nullopt);
    EXPECT_EQ(handOvers, 2);
    EXPECT_FALSE(rig.controller.state().has_value());
    EXPECT_EQ(rig.controller.message(), u"登录后恢复账号资料"_s);
}

// Without a cache the library is not ready until the first snapshot has been merged. That merge
// costs one write even though nothing is pending and nothing is uploaded.
TEST(AccountLibrary, AFirstPassMergesPersistsAndSaysSo)
{
    LibraryRig rig;
    rig.controller.activate(kOwner);
    EXPECT_EQ(rig.controller.message(), u"正在恢复账号资料…"_s);
    EXPECT_FALSE(rig.controller.ready());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fetches == 1; }));
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(rig.controller.ready());
    EXPECT_EQ(rig.controller.message(), u"账号资料已同步"_s);
    EXPECT_TRUE(rig.puts.isEmpty());
    EXPECT_EQ(rig.persists, 1);
    EXPECT_EQ(rig.controller.roles().size(), 4);
    EXPECT_EQ(rig.controller.currentRoleBase(), u"personal-daily"_s);
}

TEST(AccountLibrary, AFailedLoadBlocksUntilTheOwnerChanges)
{
    LibraryRig rig;
    rig.loadFailure = u"钥匙串资料密钥不可用，请勿删除缓存，稍后重试。"_s;
    rig.controller.activate(kOwner);
    EXPECT_TRUE(rig.controller.blocked());
    EXPECT_EQ(rig.controller.message(),
              u"账号资料缓存无法安全读写，已停止覆盖：钥匙串资料密钥不可用，请勿删除缓存，稍后重试。"_s);
    // Neither a direct request nor the loop's tick, due after 30 seconds, may start a pass, as a
    // merge would write over the cache that could not be read.
    rig.controller.requestSync();
    rig.clock.advance(31s);
    QTest::qWait(20);
    EXPECT_EQ(rig.fetches, 0);
    rig.loadFailure.reset();
    // The block belongs to the owner whose cache failed; another owner starts afresh.
    rig.controller.activate(u"u2"_s);
    EXPECT_FALSE(rig.controller.blocked());
}

// Reading a large library takes a quarter of a second: the activation leaves it to a thread of its own, and until
// the state is read nothing edits it and no pass builds on an empty one.
TEST(AccountLibrary, TheCacheIsReadOffTheMainThreadAndNothingUsesTheLibraryBeforeItIsRead)
{
    // With true the rig leaves the read on its own thread; the tests built without it find the
    // state read as soon as activate() returns.
    LibraryRig rig(true);
    rig.seedReadyCache();
    // Starts with no permits, so the read stands still until release() and the loading state can
    // be looked at for as long as needed.
    rig.loadGate = std::make_shared<QSemaphore>();
    QSignalSpy published(&rig.controller, &AccountLibraryController::stateChanged);
    rig.controller.activate(kOwner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.loadThread.load() != nullptr; }, 2000));
    EXPECT_NE(rig.loadThread.load(), QThread::currentThread());
    EXPECT_TRUE(rig.controller.loading());
    EXPECT_FALSE(rig.controller.state().has_value());
    EXPECT_FALSE(rig.controller.ready());
    EXPECT_FALSE(rig.controller.blocked());
    EXPECT_EQ(rig.controller.message(), u"正在恢复账号资料…"_s);
    // Editing has to fail here: a change built on a state not yet read would lack what the file
    // holds and could replace it.
    EXPECT_THROW(rig.controller.editableState(kOwner, rig.controller.generation()), LibraryFailure);
    EXPECT_THROW(rig.controller.createContent(u"personal-daily"_s, u"新内容"_s, u"phrases"_s), LibraryFailure);
    rig.controller.requestSync();
    rig.clock.advance(AccountLibraryController::loopInterval);
    QTest::qWait(20);
    EXPECT_EQ(rig.fetches, 0) << "no pass before the cache is read";
    EXPECT_EQ(rig.persists, 0);

    rig.loadGate->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.controller.loading(); }, 2000));
    EXPECT_TRUE(rig.controller.ready());
    EXPECT_EQ(rig.controller.message(), u"已读取本机账号缓存，等待同步"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fetches == 1; }, 2000)) << "the read asks for its own pass";
    ASSERT_TRUE(rig.settle());
    // The request and the tick made during the read are not added up: one pass covers them.
    EXPECT_EQ(rig.fetches, 1);
    EXPECT_EQ(rig.controller.message(), u"账号资料已同步"_s);
    EXPECT_GE(published.count(), 2);
}

// A switch while the first account's cache is read: that read is dropped, and a failed read still blocks.
TEST(AccountLibrary, AReadOverTakenByASwitchIsDroppedAndAFailedReadBlocks)
{
    LibraryRig rig(true);
    rig.seedReadyCache();
    rig.loadGate = std::make_shared<QSemaphore>();
    // Notes the owner at each publication, because a first account shown briefly would be gone by
    // the end of the test.
    QList<std::optional<QString>> owners;
    QObject::connect(&rig.controller, &AccountLibraryController::stateChanged, [&] {
        owners.append(rig.controller.state() ? std::optional(rig.controller.state()->owner) : std::nullopt);
    });
    rig.controller.activate(kOwner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.loadThread.load() != nullptr; }, 2000));
    rig.controller.activate(u"u2"_s);
    // Two permits, one for each read: the one overtaken by the switch and the one for u2.
    rig.loadGate->release(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.controller.loading(); }, 2000));
    ASSERT_TRUE(rig.settle());
    ASSERT_TRUE(rig.controller.state().has_value());
    EXPECT_EQ(rig.controller.state()->owner, u"u2"_s);
    EXPECT_FALSE(owners.contains(std::optional(kOwner))) << "the first account's read never published";

    rig.loadFailure = u"磁盘已满"_s;
    rig.controller.activate(kOwner);
    rig.loadGate->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.controller.loading(); }, 2000));
    EXPECT_TRUE(rig.controller.blocked());
    EXPECT_FALSE(rig.controller.state().has_value());
    EXPECT_EQ(rig.controller.message(), u"账号资料缓存无法安全读写，已停止覆盖：磁盘已满"_s);
}

// Edits made earlier wait in the cache as pending entries. The pass has to send the document
// before the index and write down each answer, so that at the end cache and state agree and
// nothing is pending.
TEST(AccountLibrary, PendingDocumentsGoFirstThenTheIndexAndAcknowledgementsArePersisted)
{
    LibraryRig rig;
    rig.seedReadyCache([](LibraryState& state) {
        state.set(kProfile, json(document(u"personal"_s, u"新的档案"_s)), false);
        state.set(u"roles"_s, json(index(builtinRoles(), u"retail-sales"_s)), false);
    });
    rig.controller.activate(kOwner);
    EXPECT_TRUE(rig.controller.ready()) << "a synchronised cache can be edited before any answer";
    EXPECT_EQ(rig.controller.message(), u"已读取本机账号缓存，等待同步"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.puts.size() == 2; }));
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.puts.at(0).key, kProfile);
    EXPECT_EQ(rig.puts.at(1).key, u"roles"_s);
    EXPECT_EQ(rig.controller.message(), u"账号资料已同步"_s);
    EXPECT_EQ(rig.cache.value(kOwner), *rig.controller.state());
    EXPECT_TRUE(rig.controller.state()->pending().isEmpty());
}

// The refused upload asks for a second fetch, which shows revision 1 where this device built on
// none: a true conflict. It is left for the user, so the count stays at two fetches and one
// upload.
TEST(AccountLibrary, AConflictCostsOneFetchAndEndsWithItsMessage)
{
    LibraryRig rig;
    rig.seedReadyCache(
        [](LibraryState& state) { state.set(kProfile, json(document(u"personal"_s, u"本机"_s)), false); });
    // Another device changes the document while the upload is on its way.
    rig.writtenElsewhere = entry(kProfile, 1, document(u"personal"_s, u"云端"_s));
    rig.putStatus.insert(kProfile, 409);
    rig.controller.activate(kOwner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.puts.isEmpty(); }));
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.fetches, 2);
    EXPECT_EQ(rig.puts.size(), 1) << "the key is not sent again";
    EXPECT_EQ(rig.controller.message(), u"有资料同步冲突，请在对应资料内处理"_s);
}

TEST(AccountLibrary, AnErrorMidwayKeepsWhatWasAcknowledgedAndTheNextPassResumes)
{
    LibraryRig rig;
    rig.seedReadyCache([](LibraryState& state) {
        state.set(kHabits, json(document(u"personal"_s, u"习惯"_s)), false);
        state.set(kProfile, json(document(u"personal"_s, u"档案"_s)), false);
    });
    // The profile alone fails, with a server error; the habits document gets its answer in the
    // same pass and must not return to the pending list.
    rig.putStatus.insert(kProfile, 500);
    rig.controller.activate(kOwner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.puts.isEmpty(); }));
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(rig.controller.message().startsWith(u"同步未完成，本机修改已保留："_s))
        << rig.controller.message().toStdString();
    const QStringList pending = rig.controller.state()->pending();
    EXPECT_FALSE(pending.contains(kHabits));
    EXPECT_TRUE(pending.contains(kProfile));

    rig.putStatus.clear();
    rig.controller.requestSync();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.controller.state()->pending().isEmpty(); }));
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.controller.message(), u"账号资料已同步"_s);
}

TEST(AccountLibrary, RequestsDuringAPassGiveExactlyOneMoreAndEarlyRequestsOne)
{
    LibraryRig rig;
    rig.holdFetch = true;
    rig.controller.activate(kOwner);
    rig.controller.requestSync(); // before the first task ran: the same pass covers it
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fetches == 1; }));
    // Three requests while a fetch is held collapse into one further pass, needed because the
    // fetch under way may have missed what they are about.
    for (int i = 0; i < 3; ++i)
        rig.controller.requestSync();
    rig.releaseFetch = true;
    rig.clock.advance(20ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fetches == 2; }));
    ASSERT_TRUE(rig.settle());
    QTest::qWait(50);
    EXPECT_EQ(rig.fetches, 2);
}

TEST(AccountLibrary, AnAccountSwitchDuringAFetchLeavesTheNewOwnerAlone)
{
    LibraryRig rig;
    rig.holdFetch = true;
    rig.controller.activate(kOwner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fetches == 1; }));
    // Set before the switch so that the new owner's fetch is not held; the first owner's pass must
    // end without writing anything.
    rig.holdFetch = false;
    rig.controller.activate(u"u2"_s);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.controller.owner(), u"u2"_s);
    EXPECT_EQ(rig.controller.state()->owner, u"u2"_s);
    EXPECT_FALSE(rig.cache.contains(kOwner)) << "the old pass persisted nothing";
}

TEST(AccountLibrary, TheLoopAsksForAPassEveryThirtySeconds)
{
    LibraryRig rig;
    rig.controller.activate(kOwner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fetches == 1; }));
    ASSERT_TRUE(rig.settle());
    // 29 + 1 seconds brings the loop to its 30; stopping one second short proves that it does not
    // fire early.
    rig.clock.advance(29s);
    QTest::qWait(20);
    EXPECT_EQ(rig.fetches, 1);
    rig.clock.advance(1s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fetches == 2; }));
    rig.controller.activate(std::nullopt);
    // Two whole intervals pass signed out; the real wait lets a pass started by mistake be
    // counted.
    rig.clock.advance(60s);
    QTest::qWait(20);
    EXPECT_EQ(rig.fetches, 2) << "no loop while signed out";
}

TEST(AccountLibrary, DocumentsOfADeletedRoleAreNotUploadedAndTheirEditsAreNotCalledSynchronised)
{
    LibraryRig rig;
    // The service still lists the role that the cached index has dropped, so the role's edited
    // document belongs to nothing that will exist after the upload.
    rig.remote = {entry(u"roles"_s, 1, index(builtinRoles() + u',' + role(u"gone"_s, u"旧角色"_s, u"none"_s, u"5"_s)))};
    rig.seedReadyCache([](LibraryState& state) {
        state.set(u"gone/角色档案.md"_s, json(document()), false);
        state.set(u"roles"_s, json(index(builtinRoles())), false);
    });
    rig.controller.activate(kOwner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fetches == 1; }));
    ASSERT_TRUE(rig.settle());
    ASSERT_EQ(rig.puts.size(), 1);
    EXPECT_EQ(rig.puts.first().key, u"roles"_s) << "only the index goes; the deleted role's document never";
    EXPECT_EQ(rig.controller.message(), u"已保存到本机，等待同步"_s) << "an edit that was not sent is not synchronised";
    EXPECT_TRUE(rig.controller.state()->entries.value(u"gone/角色档案.md"_s).dirty) << "the entry stays";
}

TEST(AccountLibrary, AFailedPersistBlocksAndKeepsTheLastState)
{
    LibraryRig rig;
    rig.seedReadyCache();
    rig.controller.activate(kOwner);
    const LibraryState before = *rig.controller.state();
    // Set after activate(), so the read succeeds and the pass's write of the merged snapshot is
    // what fails.
    rig.persistFailure = u"写后校验失败。"_s;
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fetches == 1; }));
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(rig.controller.blocked());
    EXPECT_FALSE(rig.controller.ready());
    // Nothing merged may show when its write failed, or the screen would hold what the disk does
    // not.
    EXPECT_EQ(*rig.controller.state(), before);
    EXPECT_EQ(rig.controller.message(),
              u"同步未完成，本机修改已保留：账号资料缓存无法安全读写，已停止覆盖：写后校验失败。"_s);
    EXPECT_THROW(rig.controller.editableState(kOwner, rig.controller.generation()), LibraryFailure);
}

} // namespace

namespace {

// With no newer revision in the snapshot, the refused entry is no conflict and stays pending.
// Rerunning at once without a limit would spin for ever: the uploads go 1, then 2 by the immediate
// rerun, then 3 at the next 30 second tick, and that one gets no rerun of its own.
TEST(AccountLibrary, ARefusedUploadTheServiceStillShowsAsCurrentRerunsOnceThenWaitsForTheLoop)
{
    LibraryRig rig;
    rig.seedReadyCache(
        [](LibraryState& state) { state.set(kProfile, json(document(u"personal"_s, u"本机"_s)), false); });
    // The service refuses every upload yet its snapshot never shows another revision.
    rig.putStatus.insert(kProfile, 409);
    rig.controller.activate(kOwner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.puts.size() == 2; }));
    ASSERT_TRUE(rig.settle());
    QTest::qWait(100);
    EXPECT_EQ(rig.puts.size(), 2) << "one immediate rerun, no more";
    rig.clock.advance(30s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.puts.size() == 3; })) << "the loop still tries";
    ASSERT_TRUE(rig.settle());
    QTest::qWait(100);
    EXPECT_EQ(rig.puts.size(), 3);
}

} // namespace

namespace {

const QString kKeyUnavailable = u"钥匙串资料密钥不可用，请勿删除缓存，稍后重试。"_s;
// The same fixed bytes for each cache object, so that one can open what another has sealed; the
// length must be the one the cache asks for.
const QByteArray kLibraryKey(AccountLibraryCache::keyLength, 'k');

// A folder holding the owner's library, synchronised before and sealed under kLibraryKey.
struct SealedLibrary
{
    QTemporaryDir folder;

    SealedLibrary()
    {
        // A short-lived cache writes the file and is gone; what a test opens later comes from
        // disk.
        AccountLibraryCache sealing(folder.path(), [](bool) { return kLibraryKey; });
        LibraryState state;
        state.owner = kOwner;
        // Merging a snapshot is what makes the library count as synchronised, so it is ready right
        // after a read.
        state.merge(LibrarySnapshot{1, kOwner, {entry(u"roles"_s, 1, index(builtinRoles()))}});
        sealing.save(state);
    }
};

// The wait doubles after each failure: requests come at 0, 0 + 30 = 30, 30 + 60 = 90 and 90 + 120
// = 210 seconds, the fourth of which gets the key.
TEST(AccountLibrary, AKeyringThatDoesNotAnswerIsAskedAgainWithGrowingWaitsUntilItDoes)
{
    ManualClock clock;
    SealedLibrary sealed;
    // When the key was asked for, in seconds since the activation; the first three requests fail.
    QList<qint64> asked;
    AccountLibraryCache cache(sealed.folder.path(), [&](bool) -> QByteArray {
        asked.append(std::chrono::duration_cast<std::chrono::seconds>(clock.monotonicNow()).count());
        if (asked.size() <= 3)
            throw LibraryFailure::cache(kKeyUnavailable);
        return kLibraryKey;
    });
    AccountLibraryController controller(cache, clock);
    // Read as the clock moves: the test advances minutes at once.
    controller.setLoadRunner(loadOnCaller);
    controller.activate(kOwner);
    EXPECT_TRUE(controller.blocked());
    EXPECT_FALSE(controller.ready());
    EXPECT_EQ(controller.message(), u"账号资料缓存无法安全读写，已停止覆盖："_s + kKeyUnavailable);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.pendingTimers() > 0; })) << "the loop waits for its tick";

    // One second short of the fourth request, yet past the second and third.
    clock.advance(209s);
    EXPECT_EQ(asked, (QList<qint64>{0, 30, 90})) << "30 s, then 60 s";
    EXPECT_TRUE(controller.blocked());
    EXPECT_EQ(controller.message(), u"账号资料缓存无法安全读写，已停止覆盖："_s + kKeyUnavailable);
    clock.advance(1s);
    EXPECT_EQ(asked, (QList<qint64>{0, 30, 90, 210})) << "then 120 s";
    EXPECT_FALSE(controller.blocked());
    EXPECT_TRUE(controller.ready());
    EXPECT_EQ(controller.message(), u"已读取本机账号缓存，等待同步"_s);
    clock.advance(600s);
    EXPECT_EQ(asked.size(), 4) << "the key, once had, is kept";
}

// A first sign-in on this computer has no cache file: the key is first needed by the first pass's save. A keyring
// that does not answer then is asked again later, as at the start.
TEST(AccountLibrary, AFirstSaveWithoutTheKeyIsTriedAgainLater)
{
    ManualClock clock;
    QTemporaryDir folder;
    int asked = 0;
    AccountLibraryCache cache(folder.path(), [&](bool) -> QByteArray {
        if (++asked <= 1)
            throw LibraryFailure::cache(kKeyUnavailable);
        return kLibraryKey;
    });
    AccountLibraryController controller(cache, clock);
    const QList<LibraryRemoteEntry> remote = {
        LibraryFixtures::entry(u"roles"_s, 1, LibraryFixtures::index(LibraryFixtures::builtinRoles()))};
    controller.setFetch([&](QString owner, QUuid, CancellationToken) -> QCoro::Task<LibrarySnapshot> {
        co_return LibrarySnapshot{1, owner, remote};
    });
    controller.setPut([](LibraryChange change, QString, QUuid, CancellationToken) -> QCoro::Task<LibraryRemoteEntry> {
        // Answers like a service that accepts the change: the revision it was based on goes up by
        // one.
        co_return LibraryRemoteEntry{change.key, change.expectedRevision + 1, change.deleted, change.value};
    });
    controller.activate(kOwner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.blocked(); }));
    // One request, made by the save: reading an absent file asks for no key.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(controller.message(),
              u"同步未完成，本机修改已保留：账号资料缓存无法安全读写，已停止覆盖："_s + kKeyUnavailable);
    EXPECT_FALSE(QFile::exists(cache.file(kOwner)));

    clock.advance(30s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.ready() && !controller.syncing(); }));
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(controller.blocked());
    EXPECT_EQ(controller.message(), u"账号资料已同步"_s);
    // Read back from disk, so the retried save is proven and not just the state in memory.
    EXPECT_EQ(cache.load(kOwner), *controller.state());
}

TEST(AccountLibrary, ACacheFileThatDoesNotOpenStaysBlockedAndUntouched)
{
    ManualClock clock;
    SealedLibrary sealed;
    AccountLibraryCache cache(sealed.folder.path(), [](bool) { return kLibraryKey; });
    QFile file(cache.file(kOwner));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // One byte less is enough for the sealed file to be refused, a failure that waiting cannot
    // mend, unlike a keyring that does not answer.
    const QByteArray shortened = file.readAll().chopped(1);
    file.close();
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(shortened);
    file.close();

    int loads = 0;
    AccountLibraryController controller(
        [&](const QString& owner) {
            ++loads;
            return cache.load(owner);
        },
        [&](const LibraryState& state) { cache.save(state); }, clock);
    controller.activate(kOwner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.loading(); }));
    EXPECT_TRUE(controller.blocked());
    const QString message = controller.message();
    EXPECT_TRUE(message.startsWith(u"账号资料缓存无法安全读写，已停止覆盖："_s)) << message.toStdString();
    QCoreApplication::processEvents(); // a loop started by mistake would be waiting for its tick now
    // Far beyond the 30, 60 and 120 second waits of a missing key, so a retry would show in loads.
    clock.advance(30min);
    EXPECT_EQ(loads, 1) << "only a missing key is asked for again";
    EXPECT_TRUE(controller.blocked());
    EXPECT_EQ(controller.message(), message);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The block has kept the file as it was: byte for byte still the shortened one, not replaced
    // by an empty library.
    EXPECT_EQ(file.readAll(), shortened);
}

// Two edited documents, each persist held until the test lets it through.
void seedTwoEditsAndHoldPersists(LibraryRig& rig)
{
    rig.seedReadyCache([](LibraryState& state) {
        state.set(kProfile, json(document(u"personal"_s, u"新的档案"_s)), false);
        state.set(kHabits, json(document(u"personal"_s, u"新的习惯"_s)), false);
    });
    // No permits at first: the merged snapshot's write already needs one, then each
    // acknowledgement one more.
    rig.persistGate = std::make_shared<QSemaphore>();
}

// Walks through three writes, each let through by one release(): the merged snapshot, the first
// answer and the second. At each stop the test looks at what may be visible: no upload before the
// first write, no second upload before the first answer is stored, and no cleared dirty mark
// before that either.
TEST(AccountLibrary, AnAcknowledgementIsWrittenOffTheMainThreadBeforeTheNextUploadAndPublishedAfter)
{
    LibraryRig rig;
    seedTwoEditsAndHoldPersists(rig);
    rig.controller.activate(kOwner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.persisting.load(); }, 2000))
        << "the event loop turns while the merged snapshot is written";
    EXPECT_TRUE(rig.puts.isEmpty());
    rig.persistGate->release();

    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.puts.size() == 1 && rig.persisting; }, 2000));
    QTest::qWait(30);
    EXPECT_EQ(rig.puts.size(), 1) << "no upload before the acknowledgement is on disk";
    const QString first = rig.puts.first().key;
    EXPECT_TRUE(rig.controller.state()->entries.value(first).dirty) << "published only once written";
    rig.persistGate->release();

    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.puts.size() == 2 && rig.persisting; }, 2000));
    EXPECT_FALSE(rig.controller.state()->entries.value(first).dirty);
    // The cache holds the answer too; losing it would send an acknowledged entry again.
    EXPECT_FALSE(rig.cache.value(kOwner).entries.value(first).dirty);
    rig.persistGate->release();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.controller.message(), u"账号资料已同步"_s);
    EXPECT_EQ(rig.cache.value(kOwner), *rig.controller.state());
}

TEST(AccountLibrary, AnEditWhileAnAcknowledgementIsWrittenKeepsBoth)
{
    LibraryRig rig;
    seedTwoEditsAndHoldPersists(rig);
    rig.controller.activate(kOwner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.persisting.load(); }, 2000));
    rig.persistGate->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.puts.size() == 1 && rig.persisting; }, 2000));
    const QString first = rig.puts.first().key;

    // The edit is built on the state without the acknowledgement, and written after it.
    rig.persistGate->release(100);
    // createContent() writes before it returns, with the test thread waiting, so the permits above
    // have to be there already or it would block for good.
    const QString created = rig.controller.createContent(u"personal-daily"_s, u"新内容"_s, u"phrases"_s);
    EXPECT_TRUE(rig.controller.state()->entries.contains(created)) << "published once written";
    EXPECT_TRUE(rig.cache.value(kOwner).entries.contains(created));

    // The edit's own pass follows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.puts.size() == 3 && !rig.controller.syncing(); }));
    // Three uploads by now, two seeded edits and the new content. Had either side overwritten the
    // other, the created key would be missing or the first entry dirty again.
    const LibraryState& state = *rig.controller.state();
    EXPECT_TRUE(state.entries.contains(created));
    EXPECT_FALSE(state.entries.value(first).dirty) << "the acknowledgement was not lost";
    EXPECT_EQ(state.entries.value(first).entry.revision, 1) << "the service's first revision of a new document";
    EXPECT_TRUE(state.pending().isEmpty());
    EXPECT_EQ(rig.cache.value(kOwner), state);
}

TEST(AccountLibrary, AFailedAcknowledgementWriteBlocksBeforeTheNextUpload)
{
    LibraryRig rig;
    rig.seedReadyCache([](LibraryState& state) {
        state.set(kProfile, json(document(u"personal"_s, u"新的档案"_s)), false);
        state.set(kHabits, json(document(u"personal"_s, u"新的习惯"_s)), false);
    });
    rig.persistFailure = u"写后校验失败。"_s;
    // Lets one write through, the merged snapshot's, so that the first acknowledgement's is the
    // one to fail.
    rig.persistFailureAfter = 1;
    rig.controller.activate(kOwner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.puts.size() == 1; }));
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.puts.size(), 1);
    EXPECT_TRUE(rig.controller.blocked());
    // Still dirty, since its answer never reached the disk; the second document was not sent.
    EXPECT_TRUE(rig.controller.state()->entries.value(rig.puts.first().key).dirty);
    EXPECT_EQ(rig.controller.message(),
              u"同步未完成，本机修改已保留：账号资料缓存无法安全读写，已停止覆盖：写后校验失败。"_s);
    EXPECT_THROW(rig.controller.createContent(u"personal-daily"_s, u"新内容"_s, u"phrases"_s), LibraryFailure);
}

} // namespace

namespace {

// A library of 150 user documents of 700 characters, each edited since the service's copy.
struct EditedLibrary
{
    QTemporaryDir folder;
    AccountLibraryCache cache{folder.path(), [](bool) { return kLibraryKey; }};
    QList<LibraryRemoteEntry> remote{entry(u"roles"_s, 1, index(builtinRoles()))};
    LibraryState state;
    QByteArray file;

    EditedLibrary()
    {
        for (int n = 0; n < 150; ++n) {
            // The number is written as 32 hexadecimal digits, so for n = 10 the key has 31 zeros
            // and an a; the text is 700 times one character that differs for each document.
            remote.append(entry(u"personal-daily/user-%1.md"_s.arg(n, 32, 16, QLatin1Char('0')), 1,
                                document(u"personal"_s, QString(700, QChar(u'甲' + n)))));
        }
        state.owner = kOwner;
        state.merge(LibrarySnapshot{1, kOwner, remote});
        for (const LibraryRemoteEntry& stored : std::as_const(remote)) {
            // The index stays as the service sent it, leaving exactly 150 entries to upload.
            if (stored.key != u"roles"_s)
                state.set(stored.key, json(document(u"personal"_s, QString(700, u'乙'))), false);
        }
        cache.save(state);
        // Kept as the starting point: a later difference shows that the file was written whole and
        // not just its journal.
        file = fileBytes();
    }

    QByteArray fileBytes() const
    {
        QFile sealed(cache.file(kOwner));
        return sealed.open(QIODevice::ReadOnly) ? sealed.readAll() : QByteArray();
    }
    qint64 journalSize() const { return QFileInfo(cache.journal(kOwner)).size(); }
    LibraryState stored() const
    {
        // A new cache object on the same folder, so the answer comes from the file and its journal
        // and from nothing held in memory.
        return AccountLibraryCache(folder.path(), [](bool) { return kLibraryKey; }).load(kOwner);
    }
};

// A pass writes each acknowledgement as a journal record of the cache, and folds the journal into the file once it
// outweighs it, beside the writer, where no edit waits for it.
TEST(AccountLibrary, APassFoldsWhatItAppendedToTheCacheIntoTheFile)
{
    ManualClock clock;
    EditedLibrary library;
    ASSERT_GT(library.file.size(), AccountLibraryCache::journalAllowance);
    AccountLibraryController controller(library.cache, clock);
    controller.setFetch([&](QString owner, QUuid, CancellationToken) -> QCoro::Task<LibrarySnapshot> {
        co_return LibrarySnapshot{1, owner, library.remote};
    });
    int puts = 0;
    controller.setPut([&](LibraryChange change, QString, QUuid, CancellationToken) -> QCoro::Task<LibraryRemoteEntry> {
        ++puts;
        co_return LibraryRemoteEntry{change.key, change.expectedRevision + 1, change.deleted, change.value};
    });
    controller.activate(kOwner);
    // One upload and one journal record for each of the 150 edits, hence the longer limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return puts == 150 && !controller.syncing(); }, 20000));
    EXPECT_EQ(controller.message(), u"账号资料已同步"_s);

    // The acknowledgements outweigh the file they follow, so it was written whole beside the pass (a load waits for
    // the fold under way).
    EXPECT_EQ(controller.load()(kOwner), *controller.state());
    // Compared inside EXPECT_TRUE, since EXPECT_NE would print both files on a failure.
    EXPECT_TRUE(library.fileBytes() != library.file) << "the file was not written whole";
    // The journal need not be empty, as records written after the last fold remain; under half the
    // file shows that folding took place.
    EXPECT_LT(library.journalSize(), library.file.size() / 2);
    EXPECT_EQ(library.stored(), *controller.state());
}

// An edit waits for its own record only; folding the journal into the file follows beside the writer.
TEST(AccountLibrary, EditsThatOutweighTheFileAreFoldedIntoItAfterTheirWrites)
{
    ManualClock clock;
    EditedLibrary library;
    AccountLibraryController controller(library.cache, clock);
    LibraryState state = library.state;
    for (int n = 0; n < 150; ++n) {
        // Same key pattern as the fixture, so entries are replaced and the library does not grow.
        state.set(u"personal-daily/user-%1.md"_s.arg(n, 32, 16, QLatin1Char('0')),
                  json(document(u"personal"_s, QString(700, u'丙'))), false);
        controller.persistNow(state);
    }
    // A load waits for every write asked for before it.
    EXPECT_EQ(controller.load()(kOwner), state);
    EXPECT_TRUE(library.fileBytes() != library.file) << "the file was not written whole";
    EXPECT_LT(library.journalSize(), library.file.size() / 2);
}

} // namespace
