/*
 * Checks what the repository keeps on disk and when it asks for a new release. A rig supplies the
 * folder, the clocks and the queued answers; load() restores the cached release, and check()
 * fetches, validates, stores and records the outcome in a schedule. The diagnostic names the way
 * each call ended, and a failed check keeps the content already held. Several tests make a second
 * repository over the same rig, which acts as the next launch because only the files are shared.
 */
#include "app/library/SystemContentRepository.h"

#include "app/library/SystemContentRig.h"

#include <QFileInfo>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

using namespace SystemContentRig;

TEST(SystemContentRepository, LoadRestoresAValidCacheAndKeepsEveryOtherFileAsItIs)
{
    SystemContentBatch altered = release(5);
    // Whichever value the byte had, it now has another, while the manifest keeps the checksum of
    // the unaltered bytes. The mismatch is what makes this cache invalid.
    altered.bytes[10] = altered.bytes[10] == 'x' ? 'y' : 'x';
    // Written by hand, as an earlier version stored it: key order, spacing and the names map differ
    // from what the encoder writes today.
    SystemContentBatch handWritten = release(6);
    // The checksum is in upper case and the manifest has a key of its own, extra; neither may cost
    // the user the cache.
    const QByteArray handWrittenText =
        "{\n  \"originalNames\" : { \"p0\" : \"旧名.md\" },\n  \"bytes\" : \"" + handWritten.bytes.toBase64() +
        "\",\n  \"manifest\" : {\"bundleUrl\":\"/api/client/role-content/releases/6\",\"sha256\":\"" +
        handWritten.manifest.sha256.toUpper().toLatin1() +
        "\",\"revision\":6,\"publishedAt\":\"2026-03-01T08:00:00Z\",\"schemaVersion\":1,\"extra\":true}\n}\n";

    struct Case
    {
        const char* name;
        std::optional<QByteArray> cache; // nothing: no file
        bool fifo;
        qint64 revision;
        QString diagnostic;
    };
    const Case cases[] = {
        {"no file", std::nullopt, false, 0, u"package"_s},
        {"valid", release(5).encode(), false, 5, u"cache"_s},
        {"hand-written", handWrittenText, false, 6, u"cache"_s},
        {"one byte altered", altered.encode(), false, 0, u"cache-invalid"_s},
        {"not JSON", "{", false, 0, u"cache-invalid"_s},
        {"30,000,000 bytes", QByteArray(30'000'000, ' '), false, 0, u"cache-invalid"_s},
        {"a FIFO", std::nullopt, true, 0, u"cache-invalid"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.cache)
            rig.store(u"current.json"_s, *c.cache);
        // Opening a FIFO for reading normally blocks until a writer appears, and none ever does
        // here. A load that opened it like an ordinary file would hang instead of reporting an
        // invalid cache.
        if (c.fifo) {
            // No cache is stored in this case, so the folder has to be made before the FIFO can be
            // put in it.
            QDir().mkpath(rig.root);
            ASSERT_EQ(::mkfifo(QFile::encodeName(rig.path(u"current.json"_s)).constData(), 0600), 0);
        }
        auto repository = rig.make();
        const SystemRoleSnapshot loaded = load(*repository);
        EXPECT_EQ(loaded.revision, c.revision);
        EXPECT_EQ(repository->diagnostic(), c.diagnostic);
        // An invalid cache is left as it is too: loading neither deletes nor rewrites the file.
        if (c.cache) {
            EXPECT_EQ(rig.contents(u"current.json"_s), *c.cache);
        }
        // Only the hand-written case has revision 6, and it alone carries a names map to restore.
        if (c.revision == 6) {
            EXPECT_EQ(loaded.originalNames.value(u"p0"_s), u"旧名.md"_s);
        }
    }
}

TEST(SystemContentRepository, FirstCheckOffersTheHeldRevisionAndRecordsTheOutcome)
{
    struct Case
    {
        const char* name;
        bool cached;
        Answer answer;
        // The revision the request says is held. With only the package there is none to offer,
        // which is why an answer of "unchanged" counts as a failure in that case.
        std::optional<qint64> offered;
        qint64 revision;
        QString diagnostic;
        bool success;
    };
    // A release is taken if its revision is higher, or if it is the held one again with the same
    // checksum. Against cache 5, release 4 is refused as older, and a release 5 whose publishing
    // time differs by half a second is refused because its bytes, and so its checksum, differ.
    const Case cases[] = {
        {"package, new release", false, std::optional(release(8)), std::nullopt, 8, u"updated"_s, true},
        {"cache 5, unchanged", true, std::optional<SystemContentBatch>(), 5, 5, u"unchanged"_s, true},
        {"package, unchanged", false, std::optional<SystemContentBatch>(), std::nullopt, 0,
         u"retained:LibraryFailure"_s, false},
        {"cache 5, release 4", true, std::optional(release(4)), 5, 5, u"retained:LibraryFailure"_s, false},
        {"cache 5, release 5 again with another checksum", true,
         std::optional(batchFor(validSnapshot(5, u"2026-03-01T08:00:00.5Z"_s))), 5, 5, u"retained:LibraryFailure"_s,
         false},
        {"cache 5, the same release 5 again", true, std::optional(release(5)), 5, 5, u"updated"_s, true},
        {"network failure", true, std::make_exception_ptr(std::runtime_error("offline")), 5, 5,
         u"retained:std::runtime_error"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.cached)
            rig.store(u"current.json"_s, release(5).encode());
        const QByteArray before = rig.contents(u"current.json"_s);
        rig.answers.push_back(c.answer);
        auto repository = rig.make();
        const SystemContentCheck result = check(*repository, Reason::use);
        EXPECT_EQ(rig.asked, QList<std::optional<qint64>>{c.offered});
        EXPECT_EQ(result.snapshot.revision, c.revision);
        EXPECT_EQ(result.diagnostic, c.diagnostic);
        EXPECT_EQ(repository->diagnostic(), c.diagnostic);
        EXPECT_EQ(rig.schedule().contains(u"lastSuccess"), c.success);
        EXPECT_EQ(rig.schedule().contains(u"lastFailure"), !c.success);
        // Taking the same release again also reports "updated" and may write the file anew, so the
        // bytes are compared only for the other outcomes.
        if (c.diagnostic != u"updated") {
            EXPECT_EQ(rig.contents(u"current.json"_s), before);
        }
        // Nothing half-written stays behind.
        EXPECT_EQ(rig.files().size(), 1 + (before.isEmpty() && c.diagnostic != u"updated" ? 0 : 1));
    }
}

TEST(SystemContentRepository, AnAdoptedReleaseIsCachedWithItsOriginalNamesAndRestoredByTheNextProcess)
{
    Rig rig;
    SystemRoleSnapshot first = validSnapshot(8, u"2026-03-01T08:00:00Z"_s);
    first.documents.append(
        SystemContentFixtures::document(u"r2"_s, u"retail-sales"_s, u"capability"_s, u"违禁词替换.md"_s, u"甲=乙"_s));
    // The next release renames the replacement rules; the client still knows them by their first name.
    SystemRoleSnapshot renamed = first;
    renamed.revision = 9;
    renamed.documents.last().fileName = u"替换规则.md"_s;
    renamed.documents.last().title = u"替换规则"_s;
    rig.answers = {std::optional(batchFor(first)), std::optional(batchFor(renamed))};
    {
        auto repository = rig.make();
        EXPECT_EQ(check(*repository, Reason::use).diagnostic, u"updated"_s);
        // The reason is manual because a use check this soon after a success would be held back
        // and revision 9 never fetched.
        const SystemContentCheck second = check(*repository, Reason::manual);
        EXPECT_EQ(second.diagnostic, u"updated"_s);
        EXPECT_EQ(second.snapshot.originalNames.value(u"r2"_s), u"违禁词替换.md"_s);
    }
    const SystemContentBatch stored = SystemContentBatch::decode(rig.contents(u"current.json"_s));
    EXPECT_EQ(stored.manifest.revision, 9);
    // The body is stored exactly as released, with the new file name in it. The first name lives
    // beside it in the names map, so the checksum still fits.
    EXPECT_EQ(stored.bytes, batchFor(renamed).bytes);
    EXPECT_EQ(stored.originalNames.value(u"r2"_s), u"违禁词替换.md"_s);

    auto next = rig.make();
    const SystemRoleSnapshot loaded = load(*next);
    EXPECT_EQ(next->diagnostic(), u"cache"_s);
    EXPECT_EQ(loaded.revision, 9);
    // Reading by the first name finds the renamed document, and does so in a repository that never
    // saw revision 8.
    EXPECT_EQ(loaded.read(u"retail-sales"_s, u"违禁词替换.md"_s), u"甲=乙"_s);
}

TEST(SystemContentRepository, UseChecksWaitOutTheWindowOfTheLastOutcome)
{
    struct Case
    {
        const char* name;
        bool firstSucceeds;
        double after;
        Reason reason;
        bool runs;
    };
    // A use check waits 86,400 s after a success and 300 s after a failure, and runs when exactly
    // that much has passed. Manual and reopen checks do not wait. An uptime below the recorded
    // one, as with -10, does not hold a check back either.
    const Case cases[] = {
        {"success, use 299 s later", true, 299, Reason::use, false},
        {"success, use 86,399 s later", true, 86399, Reason::use, false},
        {"success, use 86,400 s later", true, 86400, Reason::use, true},
        {"success, manual 1 s later", true, 1, Reason::manual, true},
        {"success, reopen 1 s later", true, 1, Reason::reopen, true},
        {"failure, use 299 s later", false, 299, Reason::use, false},
        {"failure, use 300 s later", false, 300, Reason::use, true},
        {"clock went back", true, -10, Reason::use, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.answers.push_back(c.firstSucceeds ? Answer(std::optional(release(3)))
                                              : Answer(std::make_exception_ptr(std::runtime_error("offline"))));
        // The second answer is "unchanged". After a successful first check it confirms revision 3;
        // after a failed one nothing is held that it could confirm, so the check ends as a
        // failure.
        rig.answers.push_back(std::optional<SystemContentBatch>());
        auto repository = rig.make();
        check(*repository, Reason::use);
        const QString diagnostic = repository->diagnostic();
        // The wall clock moves the other way: only the monotonic clock decides.
        rig.uptime += c.after;
        // More than the 86,400 s of the longest wait, so a decision taken from the wall clock
        // would show in the cases.
        rig.wall = rig.wall.addSecs(-100000);
        const SystemContentCheck result = check(*repository, c.reason);
        EXPECT_EQ(rig.asked.size(), c.runs ? 2 : 1);
        // A check that was held back asks nobody and returns the diagnostic of the one before.
        EXPECT_EQ(result.diagnostic,
                  c.runs ? (c.firstSucceeds ? u"unchanged"_s : u"retained:LibraryFailure"_s) : diagnostic);
    }
}

TEST(SystemContentRepository, AStoredDateAheadOfTheClockIsClampedAndEveryLaunchChecksOnce)
{
    Rig rig;
    // Schedule dates are seconds with a fraction, counted from a point 978,307,200 s after the
    // Unix epoch.
    const auto reference = [](const QDateTime& date) { return date.toMSecsSinceEpoch() / 1000.0 - 978307200; };
    rig.store(u"schedule.json"_s,
              QJsonDocument(QJsonObject{{u"lastSuccess"_s, reference(rig.wall.addDays(30))}}).toJson());
    rig.answers.push_back(std::make_exception_ptr(std::runtime_error("offline")));
    auto repository = rig.make();
    // The date is 30 days ahead when it is loaded and is cut back to the clock of that moment. The
    // clock then moves on by 60 s, so that moment can be told from the time of the check.
    load(*repository);
    rig.wall = rig.wall.addSecs(60);
    check(*repository, Reason::use);
    // The clamped success is only 60 s old, yet the check runs: a stored date does not hold back
    // the first check of a launch.
    EXPECT_EQ(rig.asked.size(), 1);
    const QJsonObject schedule = rig.schedule();
    // Sixty seconds before the present clock is the moment of loading. The failed check adds its
    // own time and leaves the date of the last success alone.
    EXPECT_DOUBLE_EQ(schedule.value(u"lastSuccess").toDouble(), reference(rig.wall.addSecs(-60)));
    EXPECT_DOUBLE_EQ(schedule.value(u"lastFailure").toDouble(), reference(rig.wall));
}

TEST(SystemContentRepository, ChecksAskedWhileOneRunsJoinIt)
{
    Rig rig;
    // The gate keeps the first fetch open until all three checks have been asked for; without it
    // the first could be over before the others came.
    rig.gate = std::make_shared<Gate>();
    rig.answers.push_back(std::optional(release(4)));
    auto repository = rig.make();
    const auto first = startTask(repository->check(Reason::use));
    const auto second = startTask(repository->check(Reason::use));
    // A manual check, which would otherwise run regardless of any wait, joins the running one as
    // well and gets the same result.
    const auto manual = startTask(repository->check(Reason::manual));
    ASSERT_TRUE(waitUntil([&] { return rig.asked.size() == 1; }));
    rig.gate->release();
    ASSERT_TRUE(waitUntil([&] { return first->finished && second->finished && manual->finished; }));
    EXPECT_EQ(rig.asked.size(), 1);
    for (const auto& outcome : {first, second, manual}) {
        ASSERT_TRUE(outcome->value);
        EXPECT_EQ(outcome->value->snapshot.revision, 4);
        EXPECT_EQ(outcome->value->diagnostic, u"updated"_s);
    }
}

TEST(SystemContentRepository, AFailedCacheWriteChangesNothingButTheSchedule)
{
    Rig rig;
    rig.store(u"current.json"_s, release(5).encode());
    const QByteArray before = rig.contents(u"current.json"_s);
    // The same release is offered twice: first while the cache cannot be written, then when it
    // can.
    rig.answers = {std::optional(release(6)), std::optional(release(6))};
    rig.refuseCache = true;
    auto repository = rig.make();
    const SystemContentCheck refused = check(*repository, Reason::use);
    // Revision 6 arrived intact but is not adopted, because the content in use must not run ahead
    // of what the next launch would read from disk.
    EXPECT_EQ(refused.snapshot.revision, 5);
    EXPECT_EQ(refused.diagnostic, u"retained:StorageError"_s);
    EXPECT_EQ(rig.contents(u"current.json"_s), before);
    EXPECT_TRUE(rig.schedule().contains(u"lastFailure"));
    // The held checksum is still revision 5's, so revision 6 is new when it comes again.
    rig.refuseCache = false;
    EXPECT_EQ(check(*repository, Reason::manual).diagnostic, u"updated"_s);
}

TEST(SystemContentRepository, FoldersItMakesAreTheOwnersOnly)
{
    Rig rig;
    // This folder exists before the repository does, and its mode is set with chmod because mkpath
    // leaves the outcome to the umask. It must keep 0755: folders found in place are not
    // tightened.
    ASSERT_TRUE(QDir().mkpath(rig.dir.filePath(u"support"_s)));
    ::chmod(QFile::encodeName(rig.dir.filePath(u"support"_s)).constData(), 0755);
    rig.answers.push_back(std::optional(release(2)));
    auto repository = rig.make();
    EXPECT_EQ(check(*repository, Reason::use).diagnostic, u"updated"_s);
    const auto mode = [&](const QString& path) {
        // Zeroed first, so that a path that cannot be examined gives mode 0 and fails the
        // comparison rather than passing on leftover memory.
        struct stat info
        {
        };
        ::stat(QFile::encodeName(path).constData(), &info);
        return info.st_mode & 0777;
    };
    EXPECT_EQ(mode(rig.dir.filePath(u"support"_s)), 0755u);
    // The folder made on the way is closed to others just like the root itself.
    EXPECT_EQ(mode(rig.dir.filePath(u"support/Zovevide"_s)), 0700u);
    EXPECT_EQ(mode(rig.root), 0700u);
}

TEST(SystemContentRepository, AFileWhereTheFolderBelongsFailsTheCheckQuietly)
{
    Rig rig;
    // The folder above is made first so that an empty file can take the place of the root.
    QDir().mkpath(QFileInfo(rig.root).absolutePath());
    QFile blocker(rig.root);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto repository = rig.make();
    const SystemContentCheck result = check(*repository, Reason::use);
    // The check fails before it fetches: no release is asked for when there is no folder to keep
    // it in.
    EXPECT_TRUE(rig.asked.isEmpty());
    EXPECT_EQ(result.diagnostic, u"retained:StorageError"_s);
    EXPECT_EQ(result.snapshot.revision, 0);
}

TEST(SystemContentRepository, ARepositoryThatGoesCancelsItsFetchAndEndsTheCheck)
{
    Rig rig;
    rig.gate = std::make_shared<Gate>();
    auto repository = rig.make();
    const auto running = startTask(repository->check(Reason::use));
    ASSERT_TRUE(waitUntil([&] { return rig.asked.size() == 1; }));
    // The gate is never released, so only the cancelling done by the destructor can end the fetch.
    // The check must still finish and hand back a value, here the package's content, although its
    // repository is gone.
    repository.reset();
    ASSERT_TRUE(waitUntil([&] { return running->finished; }));
    EXPECT_TRUE(rig.cancelled);
    ASSERT_TRUE(running->value);
    EXPECT_EQ(running->value->snapshot.revision, 0);
}

// What one process caches, the next one reads: the original names a release carries cannot take the cache past
// what a launch reads, whatever bytes each of their characters weighs.
TEST(SystemContentRepository, WhatACheckCachesTheNextLaunchReads)
{
    // 992 knowledge documents named at first with `nameBytes` bytes each (few characters: one letter with many
    // combining marks), then renamed in a release whose body is close to 16 MiB.
    const auto releases = [](qsizetype nameBytes) {
        SystemRoleSnapshot first = validSnapshot(1, u"2026-03-01T08:00:00Z"_s);
        // A name is four bytes of id, the letter e, two bytes for each mark and three for the
        // ending: 8 plus twice the marks. For 1024 bytes that makes 508 marks, for 4096 it makes
        // 2044.
        const qsizetype marks = (nameBytes - 8) / 2;
        // The 400,000 bytes set aside leave about 403 for each document's other fields. The
        // content then gets 16,509 bytes each, which brings the body close to the limit without
        // passing it, as checked below.
        const qsizetype contentBytes = (16 * 1024 * 1024 - 400'000) / 992;
        SystemRoleSnapshot second = validSnapshot(2, u"2026-03-01T08:00:00Z"_s);
        for (int i = 0; i < 992; ++i) {
            const QString id = u"k%1"_s.arg(i, 3, 10, QChar(u'0'));
            const QString heavy = id + u'e' + QString(marks, QChar(0x0301)) + u".md"_s;
            SystemRoleDocument d =
                SystemContentFixtures::document(id, u"retail-sales"_s, u"knowledge"_s, heavy, u"x"_s);
            // The title is set to the short id so that the weight lies in the file name alone.
            d.title = id;
            first.documents.append(d);
            d = SystemContentFixtures::document(id, u"retail-sales"_s, u"knowledge"_s, id + u".md"_s,
                                                QString(contentBytes, u'x'));
            second.documents.append(d);
        }
        // Guards the sum above: if the id or the ending changes length, the names no longer weigh
        // what the case says.
        EXPECT_EQ(first.documents.last().fileName.toUtf8().size(), nameBytes);
        const SystemContentBatch last = batchFor(second);
        EXPECT_LE(last.bytes.size(), SystemContentBatch::maximumBodySize);
        return std::deque<Answer>{std::optional(batchFor(first)), std::optional(last)};
    };
    struct Case
    {
        const char* name;
        qsizetype nameBytes;
    };
    const Case cases[] = {
        {"names of 1 KiB", 1024},
        {"names of 4 KiB", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.answers = releases(c.nameBytes);
        SystemRoleSnapshot held;
        {
            auto repository = rig.make();
            check(*repository, Reason::use);
            EXPECT_EQ(check(*repository, Reason::manual).diagnostic, u"updated"_s);
            // Copied out while the first repository still exists, so that the next one's content
            // can be compared with it whole.
            held = repository->snapshot();
        }
        auto next = rig.make();
        const SystemRoleSnapshot loaded = load(*next);
        // Original names are kept beside a body that is already near its limit: 992 names of 4 KiB
        // would alone add about 4 million bytes. The diagnostic must still be "cache", not
        // "cache-invalid".
        EXPECT_EQ(next->diagnostic(), u"cache"_s) << QFileInfo(rig.path(u"current.json"_s)).size() << " bytes";
        EXPECT_EQ(loaded.revision, 2);
        EXPECT_TRUE(loaded == held);
    }
}
