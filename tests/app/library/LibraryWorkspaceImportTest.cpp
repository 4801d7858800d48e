// The editor's import: the picker, the read on the thread pool, and the text put in place and saved only while
// nothing changed since the import began.
#include "WorkspaceRig.h"

#include "domain/core/CancellationError.h"
#include "support/HeldPool.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>

#include <functional>
#include <utility>

using namespace WorkspaceRig;

namespace {

// The rig's reader never opens this path. It only has to travel unchanged from the picker to the
// reader, where reads records it.
const QString kPicked = u"/picked/资料.md"_s;
const QString kImported = u"# 导入的正文\n第二行\n"_s;

// Records each request and answers when the test says so.
class FakePicker final : public ImportFilePicker
{
public:
    // Keeps the callback instead of calling it, so a test can look at the model, or change it,
    // between the request and the answer.
    void pick(std::function<void(std::optional<QString>)> done) override
    {
        ++requests;
        m_done = std::move(done);
    }
    void choose(const std::optional<QString>& path)
    {
        // A fatal failure here returns from choose() alone; the calling test goes on.
        ASSERT_TRUE(m_done);
        // The exchange empties m_done before the callback runs. One request therefore gets one
        // answer, and a new pick() made from inside the callback would keep its own callback.
        std::exchange(m_done, {})(path);
    }
    int requests = 0;

private:
    std::function<void(std::optional<QString>)> m_done;
};

// The files the reader was asked for, from the thread pool.
struct Reads
{
    // Taken by the reader on its pool thread. The tests read paths without it, but only once the
    // import has ended or the pool has drained.
    QMutex mutex;
    QStringList paths;
};

// A Rig whose model has the fake picker and a recording reader, with the page already shown. Tests
// pass another read function to return a different text or to throw.
struct ImportRig : Rig
{
    // Borrowed: the constructor hands the picker itself to the model, so this is valid only as
    // long as the model keeps it.
    FakePicker* picker = nullptr;
    // Shared with the reader, which runs on a pool thread and must not depend on the rig still
    // being there.
    std::shared_ptr<Reads> reads = std::make_shared<Reads>();

    explicit ImportRig(std::function<QString(const QString&)> read = [](const QString&) { return kImported; })
    {
        auto owned = std::make_unique<FakePicker>();
        // Taken before the move, which leaves owned empty.
        picker = owned.get();
        model.setImportFilePicker(std::move(owned));
        // The capture copies the shared pointer rather than this. The inner block ends the lock
        // before read() runs, so a read that is slow or throws doesn't hold the mutex.
        model.setImportReader([reads = reads, read = std::move(read)](const QString& path, const CancellationToken&) {
            {
                const QMutexLocker lock(&reads->mutex);
                reads->paths.append(path);
            }
            return read(path);
        });
        showPage();
    }

    // Waits for the model, not for the pool: when the read itself has ended, its text still has to
    // be put in place and saved.
    bool finished()
    {
        return waitUntil([&] { return !model.importing(); });
    }
};

// Runs the whole path twice. The mode when the import begins decides where the text lands: in the
// document's own content, or in the content of its backup.
TEST(LibraryWorkspaceImport, TheTextReadIsSavedInTheModeItBeganIn)
{
    struct Case
    {
        const char* name;
        bool intoBackup;
    };
    for (const Case& c : {Case{"body", false}, Case{"backup", true}}) {
        SCOPED_TRACE(c.name);
        ImportRig rig;
        if (c.intoBackup) {
            rig.localChange([](LibraryState& state) {
                state.set(kProfileKey,
                          json(document(u"角色档案"_s, u"档案正文"_s, u"personal"_s,
                                        uR"(,"backup":{"title":"角色档案","kind":"personal","content":"备份正文"})"_s)),
                          false);
            });
            // Lets the clean, open document take the value that now has a backup. Otherwise the
            // import would save against the value from before and be refused as stale.
            rig.model.reconcile();
            rig.model.show(u"backup"_s);
            rig.model.editBackup(*rig.model.dialog());
        }
        // Counted after the preparation, so that the one extra write expected below is the
        // import's own.
        const int persists = rig.persists;
        rig.model.beginImport();
        // The import counts as running from the request on, before a file is chosen.
        EXPECT_TRUE(rig.model.importing());
        EXPECT_EQ(rig.picker->requests, 1);
        rig.picker->choose(kPicked);
        ASSERT_TRUE(rig.finished());

        EXPECT_EQ(rig.reads->paths, QStringList{kPicked});
        EXPECT_EQ(rig.model.error(), std::nullopt);
        EXPECT_EQ(rig.model.text(), kImported);
        EXPECT_FALSE(rig.model.dirty());
        EXPECT_EQ(rig.persists, persists + 1);
        const LibraryJSON stored = *rig.stored(kProfileKey);
        // In the backup case the imported text is looked for one level down, in the stored
        // document's backup object.
        const LibraryJSON target = c.intoBackup ? *stored[u"backup"_s] : stored;
        EXPECT_EQ(target[u"content"_s]->stringValue(), kImported);
        EXPECT_EQ(rig.model.status(), u"本机已保存，等待账号同步"_s);
    }
}

// In each case the change wins: the editor shows what the change left there, the import reports
// kEditorChanged, and the text read is dropped.
TEST(LibraryWorkspaceImport, AChangeDuringTheReadRefusesTheText)
{
    struct Case
    {
        const char* name;
        std::function<void(Rig&)> change;
        QString text;
    };
    const QList<Case> cases = {
        {"typing", [](Rig& rig) { rig.model.setText(u"读的时候打的字"_s); }, u"读的时候打的字"_s},
        {"another account",
         [](Rig& rig) {
             // The other account gets the same fixture entries, so the profile text expected below
             // is that account's own.
             rig.seed(kOtherOwner, accountEntries());
             rig.library.activate(kOtherOwner);
             // Activating switches the library; this call makes the model follow it.
             rig.model.accountChanged();
         },
         u"档案正文"_s},
        {"another document", [](Rig& rig) { rig.model.open(u"habits"_s, false); }, u"习惯正文\n\n开场：\n您好"_s},
        {"a newer version arrived",
         [](Rig& rig) {
             // Nothing is typed here. The clean document takes the server's text in reconcile(),
             // and that alone is enough to refuse the import.
             rig.serverChange(kProfileKey, document(u"角色档案"_s, u"云端正文"_s));
             rig.model.reconcile();
         },
         u"云端正文"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportRig rig;
        rig.model.beginImport();
        {
            // The read waits for the pool until the change is made.
            HeldPool held;
            // Queues the read behind the held pool. The change on the next line therefore comes
            // after the choice of file and before the read.
            rig.picker->choose(kPicked);
            c.change(rig);
            held.release();
            ASSERT_TRUE(rig.finished());
        }
        EXPECT_EQ(rig.model.error(), kEditorChanged);
        EXPECT_EQ(rig.model.text(), c.text);
        EXPECT_NE(rig.storedContent(kProfileKey), kImported);
    }
}

TEST(LibraryWorkspaceImport, CancellingChangesNothing)
{
    ImportRig rig;
    // Kept whole, to show that owner, epoch, key and value are all the same after the cancelled
    // import.
    const LibraryEditTicket ticket = *rig.model.ticket();
    rig.model.beginImport();
    // An empty answer is how the picker reports that no file was chosen. The import ends inside
    // this call, so nothing needs waiting for.
    rig.picker->choose(std::nullopt);
    EXPECT_FALSE(rig.model.importing());
    EXPECT_EQ(rig.model.error(), std::nullopt);
    EXPECT_EQ(rig.model.text(), u"档案正文"_s);
    EXPECT_EQ(rig.model.ticket(), ticket);
    // If a read had been started by mistake, it would have recorded its path by the time the pool
    // is drained, so the empty list below proves something.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(rig.reads->paths.isEmpty());
}

// A save the import can't make says why: the limit, the cache. The text stays in the editor, unsaved.
TEST(LibraryWorkspaceImport, AFailedSaveShowsItsOwnReason)
{
    struct Case
    {
        const char* name;
        std::function<void(Rig&)> prepare;
        QString text;
        QString error;
    };
    const QList<Case> cases = {
        {"the document with its backup over 512 KiB",
         [](Rig& rig) {
             // Three UTF-8 bytes for each character. The import brings 80 × 1024 more of them, 240
             // KiB, so body and backup come to 540 KiB although either alone would fit.
             const QString half(100 * 1024, u'备'); // 300 KiB
             rig.localChange([&](LibraryState& state) {
                 state.set(
                     kProfileKey,
                     json(document(u"角色档案"_s, u"档案正文"_s, u"personal"_s,
                                   uR"(,"backup":{"title":"角色档案","kind":"personal","content":"%1"})"_s.arg(half))),
                     false);
             });
             // The open document must be based on the value with the backup, or the save would
             // fail as stale before its size mattered.
             rig.model.reconcile();
         },
         QString(80 * 1024, u'正'), u"单份资料含备份不能超过512KiB。"_s},
        {"the cache refusing", [](Rig& rig) { rig.persistFailure = u"磁盘已满"_s; }, kImported, kCacheRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportRig rig([text = c.text](const QString&) { return text; });
        c.prepare(rig);
        // Read after prepare(), so the backup added there belongs to what must stay unchanged.
        const LibraryJSON before = *rig.stored(kProfileKey);
        rig.model.beginImport();
        rig.picker->choose(kPicked);
        ASSERT_TRUE(rig.finished());
        EXPECT_EQ(rig.model.error(), c.error);
        EXPECT_EQ(rig.model.text(), c.text);
        EXPECT_TRUE(rig.model.dirty());
        // Compares the whole stored value, backup included, not just the content.
        EXPECT_EQ(*rig.stored(kProfileKey), before);
    }
}

TEST(LibraryWorkspaceImport, AReadFailureIsShownAndTheTextKept)
{
    // The return type has to be written out: a lambda that only throws would be deduced as void
    // and not fit the reader's signature. The exception leaves the pool thread as the message in
    // error().
    ImportRig rig([](const QString&) -> QString { throw LibraryFailure::invalid(u"导入文件过大。"_s); });
    rig.model.beginImport();
    rig.picker->choose(kPicked);
    ASSERT_TRUE(rig.finished());
    EXPECT_EQ(rig.model.error(), u"导入文件过大。"_s);
    EXPECT_EQ(rig.model.text(), u"档案正文"_s);
    EXPECT_FALSE(rig.model.dirty());
}

// The refusal comes before the picker opens, so nobody chooses a file that could not be used.
TEST(LibraryWorkspaceImport, NeedsAnEditableDocument)
{
    struct Case
    {
        const char* name;
        bool ready;
        QString target;
    };
    for (const Case& c :
         {Case{"library not ready", false, u"profile"_s}, Case{"system document", true, u"system:"_s + kLogicId}}) {
        SCOPED_TRACE(c.name);
        ImportRig rig;
        // This account is activated without being seeded first, unlike in the other tests that
        // switch to it.
        if (!c.ready)
            rig.library.activate(kOtherOwner);
        rig.model.open(c.target, true);
        rig.model.beginImport();
        EXPECT_EQ(rig.model.error(), u"当前内容不可编辑"_s);
        EXPECT_FALSE(rig.model.importing());
        EXPECT_EQ(rig.picker->requests, 0);
        // Asked for directly, the scope throws in the same state in which beginImport() only sets
        // error().
        EXPECT_THROW(rig.model.captureImportScope(), LibraryFailure);
    }
}

// Without a reader of the test's own, the model reads the picked file itself.
TEST(LibraryWorkspaceImport, TheBuiltInReaderReadsThePickedFile)
{
    struct Case
    {
        const char* name;
        QString fileName;
        QByteArray bytes;
        QString text;
        // Empty when the import is expected to succeed.
        std::optional<QString> error;
    };
    // The first case shows that the extension matches in upper case and that the byte-order mark
    // does not reach the text. The second is refused by its extension, although its bytes are
    // plain text.
    const QList<Case> cases = {
        {"Markdown with a byte-order mark",
         u"资料.MD"_s,
         "\xEF\xBB\xBF# \xE6\xA0\x87\xE9\xA2\x98\n",
         u"# 标题\n"_s,
         {}},
        {"another extension", u"资料.markdown"_s, "# x\n", u"档案正文"_s, u"请选择Markdown、TXT或DOCX文件。"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QFile file(dir.filePath(c.fileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        // Closing writes out what QFile still buffers; the model opens the file by its path and
        // must find all the bytes.
        file.close();
        // A plain Rig, because ImportRig would put its own reader in place of the built-in one.
        Rig rig;
        auto owned = std::make_unique<FakePicker>();
        FakePicker* picker = owned.get();
        rig.model.setImportFilePicker(std::move(owned));
        rig.showPage();
        rig.model.beginImport();
        picker->choose(file.fileName());
        ASSERT_TRUE(waitUntil([&] { return !rig.model.importing(); }));
        EXPECT_EQ(rig.model.error(), c.error);
        EXPECT_EQ(rig.model.text(), c.text);
        // Holds for both cases: a successful import is saved, and a refused one leaves the stored
        // text as it was.
        EXPECT_EQ(rig.storedContent(kProfileKey), c.text);
    }
}

TEST(LibraryWorkspaceImport, AModelGoneDuringTheReadIsLeftAlone)
{
    Rig rig;
    // A model of the test's own, so it can be destroyed while the rig's library, clock and persist
    // counter live on to be checked.
    auto model = std::make_unique<LibraryWorkspaceModel>(&rig.library, &rig.system, rig.clock);
    auto owned = std::make_unique<FakePicker>();
    FakePicker* picker = owned.get();
    model->setImportFilePicker(std::move(owned));
    model->setImportReader([](const QString&, const CancellationToken&) { return kImported; });
    model->open(u"profile"_s, true);
    model->beginImport();
    const int persists = rig.persists;
    {
        HeldPool held;
        picker->choose(kPicked);
        // The read is still queued behind the held pool, so it runs when its model no longer
        // exists. The picker went to the model too and must not be used from here on.
        model.reset();
        held.release();
    }
    // Delivers whatever the read may have posted to this thread, so a late save would show in the
    // checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.persists, persists);
    EXPECT_EQ(rig.storedContent(kProfileKey), u"档案正文"_s);
}

// Quitting deletes the editor, then waits for the thread pool's threads: a read still going must end at once, not hold
// up the exit for as long as it would take.
TEST(LibraryWorkspaceImport, QuittingStopsARunningReadAtOnce)
{
    Rig rig;
    auto model = std::make_unique<LibraryWorkspaceModel>(&rig.library, &rig.system, rig.clock);
    auto owned = std::make_unique<FakePicker>();
    FakePicker* picker = owned.get();
    model->setImportFilePicker(std::move(owned));
    // Shared with the read, which a failing test may leave running.
    const auto started = std::make_shared<std::atomic_bool>(false);
    const auto cancelled = std::make_shared<std::atomic_bool>(false);
    // A read that ends only when cancelled, or after half a minute.
    model->setImportReader([started, cancelled](const QString&, const CancellationToken& cancellation) -> QString {
        *started = true;
        // Bounds the loop, so a cancellation that never arrives fails the test instead of hanging
        // it.
        QElapsedTimer running;
        running.start();
        while (!cancellation.isCancelled() && running.elapsed() < 30'000)
            QThread::msleep(1);
        *cancelled = cancellation.isCancelled();
        throw CancellationError();
    });
    model->open(u"profile"_s, true);
    model->beginImport();
    picker->choose(kPicked);
    // The read must really be running: one still waiting in the queue would not show that a
    // running read gets stopped.
    ASSERT_TRUE(waitUntil([&] { return started->load(); }));
    const int persists = rig.persists;

    // The only thing in this test that can cancel the read.
    model.reset();
    QElapsedTimer exit;
    exit.start();
    // The 20 seconds are shorter than the read's own 30, so a read that was not cancelled makes
    // this false. The 5 seconds below then ask for a prompt end, and the flag shows that
    // cancellation caused it.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(20'000));
    EXPECT_LT(exit.elapsed(), 5'000);
    EXPECT_TRUE(cancelled->load());
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.persists, persists);
    EXPECT_EQ(rig.storedContent(kProfileKey), u"档案正文"_s);
}

} // namespace
