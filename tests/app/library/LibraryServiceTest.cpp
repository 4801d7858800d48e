// The account library of a store wired as in the application, against the stand-in over TLS.
#include "app/store/StoreHarness.h"

#include "../../domain/library/LibraryFixtures.h"
#include "support/StandinFixture.h"

#include "app/library/AccountLibraryController.h"
#include "domain/library/LibraryState.h"
#include "platform/library/AccountLibraryCache.h"

#include "StandinServer.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;
using namespace LibraryFixtures;

namespace {

const QString kProfile = u"personal-daily/角色档案.md"_s;

class LibraryServiceTest : public StandinFixture
{
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp() returns from that function alone. HasFatalFailure()
        // is what stops this one from going on to start a store without its server.
        StandinFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Credentials and service are set before start(). The tests wait for a first pass that
        // none of them requests, so the store must be able to sign in and synchronise from the
        // moment it starts.
        harness.setCredentialHelper(storedSession());
        harness.setService(APIConfiguration::standard());
        store = &harness.start();
    }

    AccountLibraryController& library() { return *store->library(); }
    // Counts what the server has recorded since the test began, refused requests included.
    // Expectations are therefore running totals, or a difference from a count taken earlier.
    qsizetype requests(const QByteArray& method)
    {
        qsizetype count = 0;
        for (const RecordedRequest& request : server().requestsTo(u"api/client/user-library"_s))
            count += request.method == method ? 1 : 0;
        return count;
    }
    // Waits up to ten seconds for the controller to be idle with this message. The message can't
    // tell two successful passes apart, so after an edit the tests first wait for the new PUT to
    // be counted and then call this.
    bool passEnded(const QString& message)
    {
        return QTest::qWaitFor([&] { return !library().syncing() && library().message() == message; }, 10000);
    }
    // A local edit as the editor makes one: through the gate, persisted, published, synchronised.
    void edit(const QString& key, const QString& value)
    {
        // Needs an active owner, since the optional is dereferenced. The order matters: persisting
        // comes before publishing, so a persist that throws leaves the published state without the
        // edit, and the sync is requested last so that its pass finds the edit in place.
        LibraryState state = library().editableState(*library().owner(), library().generation());
        state.set(key, json(value), false);
        library().persist()(state);
        library().setState(state);
        library().requestSync();
    }

    StoreHarness harness;
    AppStore* store = nullptr;
};

// A fresh sign-in has nothing of its own to send: one GET fills the library and no PUT follows.
TEST_F(LibraryServiceTest, TheFirstSignInFetchesOnceAndSealsTheLibrary)
{
    ASSERT_TRUE(passEnded(u"账号资料已同步"_s));
    EXPECT_EQ(requests("GET"), 1);
    EXPECT_EQ(requests("PUT"), 0);
    EXPECT_TRUE(library().ready());
    EXPECT_EQ(library().roles().size(), 4);
    const QString file =
        AccountLibraryCache(AccountLibraryCache::defaultRoot(u"user-library-v1"_s)).file(StandinServer::kUserId);
    // The mask 07777 covers the setuid, setgid and sticky bits as well as the permissions, so
    // equality with 0600 means read and write for the owner and nothing else. The stat() result is
    // asserted first because a failed call would leave the mode without meaning.
    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &status), 0) << file.toStdString();
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(LibraryServiceTest, AnEditGoesUpAndAServerSideChangeBecomesAConflict)
{
    ASSERT_TRUE(passEnded(u"账号资料已同步"_s));
    edit(kProfile, document(u"personal"_s, u"本机的档案"_s));
    // Waiting for the count first keeps passEnded() from being satisfied by the message of the
    // sign-in pass.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests("PUT") == 1; }));
    ASSERT_TRUE(passEnded(u"账号资料已同步"_s));
    EXPECT_EQ(requests("PUT"), 1);
    EXPECT_EQ(server().library().entry(StandinServer::kUserId, kProfile)->revision, 2);

    // Another device writes the same document just after our pass has fetched: the upload meets the 409.
    const QJsonObject fetchedBefore = server().library().snapshot(StandinServer::kUserId);
    // Moves the server past revision 2, the one this client last saw.
    server().library().change(StandinServer::kUserId, kProfile, document(u"personal"_s, u"云端的档案"_s));
    // The scripted reply is used once. The pass's own GET gets the old snapshot and misses the
    // other device's write, so its PUT still builds on revision 2 and is refused; the GET after
    // that sees the real library and turns the difference into a conflict.
    server().script("GET", "api/client/user-library", StandinReply::json(200, fetchedBefore));
    const qsizetype getsBefore = requests("GET");
    edit(kProfile, document(u"personal"_s, u"本机又改"_s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests("PUT") == 2; }));
    ASSERT_TRUE(passEnded(u"有资料同步冲突，请在对应资料内处理"_s));
    EXPECT_EQ(requests("PUT"), 2) << "the key is not sent again";
    EXPECT_EQ(requests("GET") - getsBefore, 2) << "the pass's fetch and one more after the conflict";
}

// The 500 answers a single PUT. No edit is made before the second pass, so the second PUT can only
// carry the one that was kept.
TEST_F(LibraryServiceTest, AFailedUploadKeepsTheEditForTheNextPass)
{
    ASSERT_TRUE(passEnded(u"账号资料已同步"_s));
    server().script("PUT", "api/client/user-library",
                    StandinReply::json(500, QJsonObject{{u"message"_s, u"服务暂时不可用"_s}}));
    edit(kProfile, document(u"personal"_s, u"等一等"_s));
    // Compares the beginning of the message because the service's own explanation follows it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !library().syncing() && library().message().startsWith(u"同步未完成，本机修改已保留："_s); },
        10000))
        << library().message().toStdString();
    EXPECT_TRUE(library().message().contains(u"服务暂时不可用"_s));
    library().requestSync();
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests("PUT") == 2; }));
    ASSERT_TRUE(passEnded(u"账号资料已同步"_s));
}

TEST_F(LibraryServiceTest, ASnapshotBeyondItsBoundsIsRefusedAndTheLocalLibraryKept)
{
    ASSERT_TRUE(passEnded(u"账号资料已同步"_s));
    const QString file =
        AccountLibraryCache(AccountLibraryCache::defaultRoot(u"user-library-v1"_s)).file(StandinServer::kUserId);
    // The service's own library, and then the tombstones of documents deleted long ago.
    QJsonObject tombstoneHeavy = server().library().snapshot(StandinServer::kUserId);
    QJsonArray entries = tombstoneHeavy.value(u"entries"_s).toArray();
    // The loop ends at maximumMergedEntries + 1, the smallest count that must be refused. The
    // current size, as 32 hexadecimal digits, keeps the added keys distinct: size 10 gives 31
    // zeros and an "a".
    while (entries.size() <= LibraryState::maximumMergedEntries)
        entries.append(
            QJsonObject{{u"key"_s, u"personal-daily/user-%1.md"_s.arg(entries.size(), 32, 16, QLatin1Char('0'))},
                        {u"revision"_s, 2},
                        {u"deleted"_s, true},
                        {u"value"_s, u""_s}});
    // toArray() returned a copy, so the padded array has to be put back into the snapshot.
    tombstoneHeavy.insert(u"entries"_s, entries);

    struct Case
    {
        const char* name;
        StandinReply reply;
        QString failure;
    };
    // The first reply carries a two-byte body and merely declares one byte beyond the limit, so
    // the declared length is what gets it refused. The second is well-formed JSON that fails on
    // its entry count.
    const Case cases[] = {
        {"a body declared beyond the bound",
         StandinReply::truncated(200, "{}").declaring(LibraryState::maximumSnapshotBytes + 1),
         LibraryState::snapshotTooLarge().description()},
        {"one tombstone more than the bound", StandinReply::json(200, tombstoneHeavy),
         LibraryState::snapshotHasTooManyEntries().description()},
    };
    // Both cases run on the same library, so the second starts with the first edit still unsent.
    // The case name serves as the text, which makes each edit a real change.
    for (const Case& c : cases) {
        server().script("GET", "api/client/user-library", c.reply);
        edit(kProfile, document(u"personal"_s, QString::fromUtf8(c.name)));
        // State and file are captured after the edit but before passEnded() waits for the refusal,
        // so the comparisons below show what the refused pass did and not what the edit did.
        const LibraryState edited = *library().state();
        QFile sealed(file);
        ASSERT_TRUE(sealed.open(QIODevice::ReadOnly));
        const QByteArray written = sealed.readAll();
        sealed.close();
        // The failure text differs between the cases, so the message left by the first can't
        // satisfy the second.
        ASSERT_TRUE(passEnded(u"同步未完成，本机修改已保留："_s + c.failure)) << library().message().toStdString();
        EXPECT_EQ(*library().state(), edited) << c.name;
        EXPECT_TRUE(library().state()->entries.value(kProfile).dirty) << c.name;
        ASSERT_TRUE(sealed.open(QIODevice::ReadOnly));
        EXPECT_EQ(sealed.readAll(), written) << c.name << ": the cache was not written again";
    }
    // Counted after both cases: two dirty edits were waiting and neither pass reached its upload.
    EXPECT_EQ(requests("PUT"), 0) << "nothing goes up from a pass whose snapshot was refused";
}

} // namespace
