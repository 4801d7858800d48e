/*
 * Saves library states to temporary folders through the cache, changes or forges the bytes on
 * disk, and checks what a later load gives or which failure it throws. An account has a sealed
 * file, written whole, and beside it a journal to which small changes are appended as records
 * bound to that file's nonce. The helpers build states, edit them one document at a time and open
 * or seal bytes with their own cipher code, so the disk layout is checked without relying on the
 * cache's. Many checks load through a new cache object, which shares no memory with the one that
 * wrote and so shows what the disk holds.
 */
#include "platform/library/AccountLibraryCache.h"

#include "../../domain/library/LibraryFixtures.h"

#include "domain/library/LibraryFailure.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtEndian>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

using namespace Qt::Literals::StringLiterals;
using namespace LibraryFixtures;

namespace {

// Failures from the cache are expected to begin with this text exactly once: a failure wrapped a
// second time on its way out would carry it twice, which the tests of unusable files count.
const QString kPrefix = u"账号资料缓存无法安全读写，已停止覆盖："_s;

// A length as a journal of the first format writes it.
QByteArray bigEndian(quint32 value)
{
    // The most significant byte comes first whatever the machine's own order: 300 becomes 00 00 01
    // 2c. The first journal format uses this both for a record's length and for its position.
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A key provider that writes down each request and answers a scripted key.
struct KeyRecorder
{
    // One item for each call, holding the mayCreate it was given. Its size therefore counts key
    // fetches, and its values show when the cache was willing to have a key made.
    QList<bool> requests;
    // Thirty-two bytes, the length AES-256 needs; a test that wants the key rejected sets another
    // length.
    QByteArray answer = QByteArray(32, '\x5a');
    // When set, it is thrown in place of the answer.
    std::optional<LibraryFailure> failure;

    // The function returned holds a pointer to this recorder, so the recorder must outlive each
    // cache built from it and must not be moved meanwhile. In the tests it is declared before the
    // cache.
    AccountLibraryCache::KeyProvider provider()
    {
        return [this](bool mayCreate) {
            // Written down before the failure is thrown, so a request that fails is counted too.
            requests.append(mayCreate);
            if (failure)
                throw *failure;
            return answer;
        };
    }
};

// The smallest state a load accepts as ready: merging a snapshot that holds the roles index.
// Without that entry a ready state is refused both when loading and when saving, as tests below
// check.
LibraryState readyState(const QString& owner)
{
    LibraryState state;
    state.owner = owner;
    // The snapshot names the same owner as the state; its one entry is the index at revision 1.
    state.merge(LibrarySnapshot{1, owner, {entry(u"roles"_s, 1, index(builtinRoles()))}});
    return state;
}

// Gives the text of the LibraryFailure the action throws, or nothing when it returns normally. An
// exception of another type passes through and fails the test. Expectations placed inside the
// action still count, but an ASSERT there would leave the action alone, not the test.
std::optional<QString> failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const LibraryFailure& failure) {
        return failure.description();
    }
    return std::nullopt;
}

// The test's own AES-256-GCM, to read and forge files as the cache lays them out.
QByteArray openSealed(const QByteArray& key, const QByteArray& sealed, const QByteArray& owner)
{
    // The layout is a 12-byte nonce, the ciphertext and a 16-byte tag, so the plain text is 28
    // bytes shorter than what is sealed. The caller must pass at least those 28 bytes. An empty
    // result means that key, owner or bytes don't match; a sealed state is JSON and so is not
    // empty itself.
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    QByteArray plain(sealed.size() - 28, Qt::Uninitialized);
    // A copy of its own, since the OpenSSL call that takes the tag wants a pointer it may write
    // through.
    QByteArray tag = sealed.last(16);
    int length = 0;
    int finalLength = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.constData());
    // The order matters to GCM: key and nonce first, then the owner as additional data (an update
    // without an output buffer), then the ciphertext, and the tag before the final step. The final
    // step is where the tag is compared, so the decrypted bytes count for nothing until it returns
    // 1. The first 12 bytes of the input serve as the nonce, the default length for this cipher.
    const bool ok =
        EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           bytes) == 1 &&
        EVP_DecryptUpdate(context, nullptr, &length, reinterpret_cast<const unsigned char*>(owner.constData()),
                          int(owner.size())) == 1 &&
        EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()), &length, bytes + 12,
                          int(plain.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(plain.data()) + length, &finalLength) == 1;
    EVP_CIPHER_CTX_free(context);
    return ok ? plain : QByteArray();
}

// The counterpart of openSealed(): what it returns opens there with the same key and owner. The
// last argument is whatever is to be bound as additional data, which for a record of the first
// journal format is more than the owner's name.
QByteArray sealFor(const QByteArray& key, const QByteArray& plain, const QByteArray& owner)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // The same at each call, so equal input gives equal bytes. A reader takes the nonce from the
    // front of the result and needs no other knowledge of it.
    const QByteArray nonce(12, '\x01');
    QByteArray cipher(plain.size(), Qt::Uninitialized);
    QByteArray tag(16, Qt::Uninitialized);
    int length = 0;
    int finalLength = 0;
    EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                       reinterpret_cast<const unsigned char*>(nonce.constData()));
    EVP_EncryptUpdate(context, nullptr, &length, reinterpret_cast<const unsigned char*>(owner.constData()),
                      int(owner.size()));
    EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(cipher.data()), &length,
                      reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size()));
    EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(cipher.data()) + length, &finalLength);
    // The tag exists only after the final step, so it is fetched here and not earlier.
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    EVP_CIPHER_CTX_free(context);
    return nonce + cipher + tag;
}

// Replaces the file's content, since opening for writing alone truncates it. The ASSERT leaves
// this helper and not the test that called it, but the test is still marked as failed. The bytes
// are flushed when the QFile goes out of scope, before the caller reads them back.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that can't be opened reads as empty, so a comparison with bytes known not to be empty
// also shows that the file is there.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Googletest makes a new fixture for each test, so each starts in an empty temporary folder that
// is removed afterwards.
class AccountLibraryCacheTest : public testing::Test
{
protected:
    QTemporaryDir m_folder;
    // A subfolder that nobody has made yet: the first save has to create it, and its mode can be
    // checked as the cache's own doing.
    QString root() const { return m_folder.filePath(u"user-library-v1"_s); }
};

TEST_F(AccountLibraryCacheTest, AnAccountWithoutAFileLoadsFreshWithoutAskingForTheKey)
{
    KeyRecorder keys;
    const AccountLibraryCache cache(root(), keys.provider());
    const LibraryState state = cache.load(u"u1"_s);
    EXPECT_EQ(state.schema, 1);
    EXPECT_EQ(state.owner, u"u1"_s);
    EXPECT_FALSE(state.ready);
    EXPECT_TRUE(state.entries.isEmpty());
    // Asking for a key here could bring one into being for an account that has nothing to decrypt.
    EXPECT_TRUE(keys.requests.isEmpty());
}

TEST_F(AccountLibraryCacheTest, ASaveSealsTheStateForItsOwnerWithAFreshNonceAndPrivateModes)
{
    KeyRecorder keys;
    AccountLibraryCache cache(root(), keys.provider());
    const LibraryState state = readyState(u"u1"_s);
    cache.save(state);
    // The flag is true because no sealed file exists yet. With one present a new key could not
    // open it, so the request made at the end of this test must carry false.
    EXPECT_EQ(keys.requests, QList<bool>{true}) << "an empty folder may have a key made";

    const QString path = cache.file(u"u1"_s);
    // The name is the SHA-256 of the owner in hexadecimal, 64 characters, and the suffix, so an
    // owner's name can't bring path separators into it.
    EXPECT_EQ(QFileInfo(path).fileName(),
              QString::fromLatin1(QCryptographicHash::hash("u1", QCryptographicHash::Sha256).toHex()) + u".sealed"_s);
    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask drops the file type and keeps the permission bits together with set-user-ID,
    // set-group-ID and sticky, so none of those may be set either.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(root()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    const QByteArray first = readFile(path);
    const QByteArray plain = openSealed(keys.answer, first, "u1");
    ASSERT_FALSE(plain.isEmpty()) << "the file is nonce, ciphertext and tag under the owner as additional data";
    EXPECT_EQ(LibraryState::fromJson(QJsonDocument::fromJson(plain).object()), state);
    // The owner is bound by the tag and not just written inside: the same bytes with the same key
    // don't open for another account.
    EXPECT_TRUE(openSealed(keys.answer, first, "u2").isEmpty());

    // Written whole again (another object knows nothing of what this one wrote): never under the same nonce.
    AccountLibraryCache copy = cache;
    AccountLibraryCache(root(), keys.provider()).save(state);
    const QByteArray second = readFile(path);
    // Using a GCM nonce twice under one key would reveal how two plain texts differ and let tags
    // be forged, so even an unchanged state is sealed under a new one.
    EXPECT_NE(first.first(12), second.first(12));
    EXPECT_EQ(copy.load(u"u1"_s), state);

    // The first object asked once when it saved, and the temporary one asked once more; the copy
    // was made after the first request and loads with the key it took over. That gives two
    // requests for two saves and a load.
    EXPECT_EQ(keys.requests.size(), 2) << "the key is fetched once per object and its copies";

    // A second account's first save, with a sealed file present, may not make a key.
    KeyRecorder other;
    AccountLibraryCache fresh(root(), other.provider());
    fresh.save(readyState(u"u2"_s));
    EXPECT_EQ(other.requests, QList<bool>{false});
}

TEST_F(AccountLibraryCacheTest, KeyFailuresAreReportedOnceWithThePrefixAndNothingIsCached)
{
    {
        // Leaves a sealed file behind, since a load without one would return before asking for a
        // key. The object that knew the good key is gone when the block ends.
        KeyRecorder keys;
        AccountLibraryCache(root(), keys.provider()).save(readyState(u"u1"_s));
    }
    KeyRecorder missing;
    missing.failure = LibraryFailure::cache(u"钥匙串资料密钥不可用，请勿删除缓存，稍后重试。"_s);
    const AccountLibraryCache cache(root(), missing.provider());
    EXPECT_EQ(failureOf([&] { cache.load(u"u1"_s); }), kPrefix + u"钥匙串资料密钥不可用，请勿删除缓存，稍后重试。"_s);

    // One byte to either side of the 32 that are needed, so both a lower and an upper bound are
    // checked.
    for (int length : {31, 33}) {
        KeyRecorder wrong;
        wrong.answer = QByteArray(length, 'k');
        const AccountLibraryCache wrongCache(root(), wrong.provider());
        EXPECT_EQ(failureOf([&] { wrongCache.load(u"u1"_s); }), kPrefix + u"资料加密密钥无效。"_s);
        // The same load again must ask again: a key that was rejected and yet kept would show as a
        // single request below, and a key mended later would not be noticed.
        EXPECT_EQ(failureOf([&] { wrongCache.load(u"u1"_s); }), kPrefix + u"资料加密密钥无效。"_s);
        EXPECT_EQ(wrong.requests.size(), 2) << "nothing was cached";
    }
}

TEST_F(AccountLibraryCacheTest, UnusableFilesFailAsACacheFailureAndAreNotOverwritten)
{
    KeyRecorder keys;
    AccountLibraryCache cache(root(), keys.provider());
    cache.save(readyState(u"u1"_s));
    // A second account under the same key, so that its file differs from the first one's in owner
    // and content but not in the key that opens it.
    cache.save(readyState(u"u2"_s));
    const QString own = cache.file(u"u1"_s);
    const QByteArray valid = readFile(own);

    struct Case
    {
        const char* name;
        std::function<QByteArray()> bytes;
        std::optional<QString> reason; // nothing: the platform's text, whatever it is
    };
    // Starts from a state with no entries at all. Its JSON serves twice: as it stands, which must
    // load, and with the ready flag turned on, which must not.
    const QJsonObject notReadyWithoutIndex = [] {
        LibraryState state;
        state.owner = u"u1"_s;
        return state.toJson();
    }();
    QJsonObject readyWithoutIndex = notReadyWithoutIndex;
    readyWithoutIndex[u"ready"_s] = true;
    QJsonObject otherOwner = readyState(u"u9"_s).toJson();
    QJsonObject schemaTwo = readyState(u"u1"_s).toJson();
    schemaTwo[u"schema"_s] = 2;
    // Sealed properly for u1, so these files pass decryption and are refused for what the JSON
    // says. Without a valid seal the checks behind it would not be reached.
    const auto forged = [&](const QJsonObject& object) {
        return sealFor(keys.answer, QJsonDocument(object).toJson(QJsonDocument::Compact), "u1");
    };
    // The first three fail before any JSON is seen. 27 bytes is one less than the nonce and tag
    // take together (12 + 16 = 28), so not even an empty text fits. The last three open, and each
    // breaks one rule about the content, so the exact reason is known.
    const Case cases[] = {
        {"another account's file", [&] { return readFile(cache.file(u"u2"_s)); }, std::nullopt},
        {"27 bytes", [&] { return valid.first(27); }, std::nullopt},
        {"one byte short", [&] { return valid.chopped(1); }, std::nullopt},
        {"another owner inside", [&] { return forged(otherOwner); }, u"账号已切换，旧编辑或同步已停止。"_s},
        {"schema 2", [&] { return forged(schemaTwo); }, u"账号已切换，旧编辑或同步已停止。"_s},
        {"ready without the index", [&] { return forged(readyWithoutIndex); }, u"缓存缺少角色索引。"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = c.bytes();
        writeFile(own, bytes);
        const std::optional<QString> failure = failureOf([&] { cache.load(u"u1"_s); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_TRUE(failure->startsWith(kPrefix)) << failure->toStdString();
        // Starting with the prefix would not rule out a second one further inside the text.
        EXPECT_EQ(failure->count(kPrefix), 1);
        if (c.reason) {
            EXPECT_EQ(*failure, kPrefix + *c.reason);
        }
        EXPECT_EQ(readFile(own), bytes) << "a failed load changes nothing";
    }
    writeFile(own, forged(notReadyWithoutIndex));
    EXPECT_FALSE(cache.load(u"u1"_s).ready) << "a state that is not ready needs no index";
}

TEST_F(AccountLibraryCacheTest, ADirectoryOrAFifoAtThePathIsACacheFailureWithoutBlocking)
{
    KeyRecorder keys;
    AccountLibraryCache cache(root(), keys.provider());
    // Makes the cache folder, which mkdir and mkfifo below need as an existing parent.
    cache.save(readyState(u"u0"_s));
    ASSERT_TRUE(QDir().mkdir(cache.file(u"dir"_s)));
    ASSERT_EQ(::mkfifo(QFile::encodeName(cache.file(u"fifo"_s)).constData(), 0600), 0);
    // Opening a FIFO for reading waits for a writer by default, and none will come here. A cache
    // that opened it that way would hang this test instead of failing it.
    for (const QString& owner : {u"dir"_s, u"fifo"_s}) {
        SCOPED_TRACE(owner.toStdString());
        const auto loaded = failureOf([&] { cache.load(owner); });
        ASSERT_TRUE(loaded.has_value());
        EXPECT_TRUE(loaded->startsWith(kPrefix));
        const auto saved = failureOf([&] { cache.save(readyState(owner)); });
        ASSERT_TRUE(saved.has_value());
        EXPECT_TRUE(saved->startsWith(kPrefix));
    }
    // The save must not have removed the directory to put a file in its place.
    EXPECT_TRUE(QFileInfo(cache.file(u"dir"_s)).isDir());
}

TEST_F(AccountLibraryCacheTest, AWriteThatFailsLeavesThePreviousFileByteForByte)
{
    KeyRecorder keys;
    AccountLibraryCache cache(root(), keys.provider());
    cache.save(readyState(u"u1"_s));
    const QByteArray before = readFile(cache.file(u"u1"_s));

    // A larger library that can't be written: files of this process may not grow past 1 KiB for the moment.
    LibraryState larger = readyState(u"u1"_s);
    // 4000 characters of three UTF-8 bytes each are about 12000 bytes, well past the limit of
    // 1024, whether the change would go out as a record or as a whole file.
    larger.set(u"personal-daily/角色档案.md"_s, json(document(u"personal"_s, QString(4000, u'长'))), false);
    // Passing the size limit raises this signal, which by default ends the process. Ignored, it
    // leaves the write to fail with an error that the cache can report. It stays ignored after
    // this test.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit original = {};
    getrlimit(RLIMIT_FSIZE, &original);
    rlimit limited = original;
    // The soft limit alone is lowered: a process without privileges could not raise the hard one
    // again.
    limited.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &limited);
    const std::optional<QString> failure = failureOf([&] { cache.save(larger); });
    // Restored before any expectation runs, as the limit covers every file the process writes, the
    // test runner's reports included.
    setrlimit(RLIMIT_FSIZE, &original);

    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->startsWith(kPrefix));
    EXPECT_EQ(readFile(cache.file(u"u1"_s)), before);
    // Whatever the failed save left behind, a load must give the old state and nothing of the
    // larger one.
    EXPECT_EQ(cache.load(u"u1"_s), readyState(u"u1"_s));
}

// A save reuses the text of entries it wrote before: every kind of change must still reach the file, through the
// cache that wrote it and through a copy that shares what it wrote.
TEST_F(AccountLibraryCacheTest, EveryChangeAfterASaveReachesTheFile)
{
    const QString profile = u"personal-daily/角色档案.md"_s;
    struct Case
    {
        const char* name;
        std::function<void(LibraryState&)> change;
    };
    // Each row changes one part of the state that a comparison of values alone could miss: the
    // flag, the revision, the remote copy, an entry's presence or the state's own ready flag.
    const std::vector<Case> cases = {
        {"a value", [&](LibraryState& s) { s.set(profile, json(document(u"personal"_s, u"改过"_s)), false); }},
        {"the pending flag only", [&](LibraryState& s) { s.entries[profile].dirty = !s.entries[profile].dirty; }},
        {"a revision only", [&](LibraryState& s) { ++s.entries[u"roles"_s].entry.revision; }},
        {"a conflict copy", [&](LibraryState& s) { s.entries[profile].remote = entry(profile, 9, document()); }},
        {"an entry dropped", [&](LibraryState& s) { s.entries.remove(profile); }},
        {"an entry added",
         [&](LibraryState& s) { s.set(u"personal-daily/"_s + userDocumentName(), json(document()), false); }},
        {"not ready", [&](LibraryState& s) { s.ready = false; }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A folder for each row, so that no row starts from files an earlier one left.
        QTemporaryDir folder;
        KeyRecorder keys;
        AccountLibraryCache cache(folder.filePath(u"cache"_s), keys.provider());
        LibraryState state = readyState(u"u1"_s);
        state.set(profile, json(document()), false);
        cache.save(state);
        row.change(state);
        // Copied after the first save, so the copy starts with what the cache knows of the files.
        // The original doesn't see the change until it saves for u2 below.
        AccountLibraryCache copy = cache;
        copy.save(state);
        // Read by a new object, so nothing remembered from the saves can hide a change that did
        // not reach the disk.
        EXPECT_EQ(AccountLibraryCache(folder.filePath(u"cache"_s), keys.provider()).load(u"u1"_s), state);
        // The same entries under another owner are that owner's file.
        state.owner = u"u2"_s;
        cache.save(state);
        // Text kept from u1's entries may be reused here, but the result must open and load as
        // u2's.
        EXPECT_EQ(cache.load(u"u2"_s), state);
    }
}

QString userKey(int n)
{
    // The number in hexadecimal, padded with zeros to 32 digits: 10 gives 31 zeros and an a. Equal
    // numbers give equal keys, which is how edits find the documents libraryOf() made.
    return u"personal-daily/user-%1.md"_s.arg(n, 32, 16, QLatin1Char('0'));
}

// A library of `documents` user documents of about 2 KiB each besides the index.
LibraryState libraryOf(const QString& owner, int documents)
{
    LibraryState state = readyState(owner);
    for (int i = 0; i < documents; ++i) {
        // A different character for each document, so no two hold the same text. 700 characters of
        // three UTF-8 bytes each make 2100 bytes.
        state.set(userKey(i), json(document(u"personal"_s, QString(700, QChar(u'甲' + i)))), false);
    }
    return state;
}

// Changes one document, or adds it where the library has fewer: in one of three documents,
// numbered 0 to 2, edit 3 adds a fourth. The number is part of the text, so edits 1 and 51 meet
// the same document with different content. At some 1800 bytes of text, one edit stays below the
// 4096 that tests allow a record.
void editOne(LibraryState& state, int n)
{
    state.set(userKey(n % 50), json(document(u"personal"_s, u"第%1次修改"_s.arg(n) + QString(600, u'丙'))), false);
}

// A missing file counts as 0, so a journal that doesn't exist and one that weighs nothing look
// alike; callers rely on that. A new QFileInfo at each call avoids a size remembered from before a
// save.
qint64 sizeOf(const QString& path)
{
    return QFileInfo(path).size();
}

// An upload pass writes every acknowledgement before the next upload: each write must cost what the change weighs,
// not what the library weighs.
TEST_F(AccountLibraryCacheTest, AFewChangedEntriesAreAppendedAsARecordUntilTheJournalOutweighsTheFile)
{
    KeyRecorder keys;
    AccountLibraryCache cache(root(), keys.provider());
    LibraryState state = libraryOf(u"u1"_s, 400);
    cache.save(state);
    const QByteArray whole = readFile(cache.file(u"u1"_s));
    // The file must outweigh the allowance for its own weight to set the limits measured below.
    // For a smaller library the allowance sets them, as the test of oversized journals shows.
    ASSERT_GT(whole.size(), AccountLibraryCache::journalAllowance);

    editOne(state, 0);
    cache.save(state);
    EXPECT_EQ(readFile(cache.file(u"u1"_s)), whole) << "one change did not rewrite the library";
    EXPECT_LT(sizeOf(cache.journal(u"u1"_s)), 4096);
    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(cache.journal(u"u1"_s)).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(AccountLibraryCache(root(), keys.provider()).load(u"u1"_s), state);

    // Each record weighs about the same. tidy() leaves a light journal as it is and folds one that outweighs the
    // file into it; saves alone do so once the journal would weigh twice the file.
    for (const bool tidying : {true, false}) {
        // The second round starts from the whole file that ended the first, with no journal beside
        // it.
        SCOPED_TRACE(tidying ? "tidied after every save" : "saves alone");
        const QByteArray before = readFile(cache.file(u"u1"_s));
        qint64 previous = sizeOf(cache.journal(u"u1"_s));
        qint64 heaviest = 0;
        int edits = 0;
        // Ends when the file's bytes change, which an append leaves alone. The new nonce makes a
        // whole write visible even if the state were the same.
        while (readFile(cache.file(u"u1"_s)) == before) {
            ASSERT_LT(edits, 10000) << "the file was never written whole again";
            editOne(state, edits++);
            cache.save(state);
            if (tidying)
                cache.tidy();
            const qint64 now = sizeOf(cache.journal(u"u1"_s));
            // After a whole write the journal is gone and its size reads 0; that save must not
            // count as the heaviest.
            if (now > 0) {
                EXPECT_LT(now - previous, 4096);
                heaviest = std::max(heaviest, now);
            }
            previous = now;
        }
        EXPECT_FALSE(QFile::exists(cache.journal(u"u1"_s)));
        EXPECT_GT(edits, 50);
        // A record is lighter than 4096 bytes, so the journal can't jump far over its limit: the
        // heaviest one seen lies within one record of the file's size when tidied, and within one
        // record of twice that when not.
        EXPECT_GT(heaviest, (tidying ? 1 : 2) * before.size() - 4096);
        EXPECT_LE(heaviest, (tidying ? 1 : 2) * before.size() + 4096);
        EXPECT_EQ(AccountLibraryCache(root(), keys.provider()).load(u"u1"_s), state);
    }

    // Unchanged, nothing is written.
    cache.save(state);
    // The loop ended with a whole write and no journal, so a journal appearing now would be an
    // append for a state that did not change.
    EXPECT_FALSE(QFile::exists(cache.journal(u"u1"_s)));
}

TEST_F(AccountLibraryCacheTest, AJournalGivesWhatWasWrittenAndADamagedOneIsRefused)
{
    // What a load gives: the state of the last of three records, of the second, of the file alone, or a failure.
    enum class Outcome { third, second, file, failure };
    struct Case
    {
        const char* name;
        // Changes the files; the journal weighed `second` bytes after the second record.
        std::function<void(AccountLibraryCache&, qint64 second)> damage;
        Outcome outcome;
    };
    // Flips one bit of one byte and keeps the size, so a length or position check alone would not
    // notice.
    const auto alter = [](const QString& path, qint64 at) {
        QByteArray bytes = readFile(path);
        bytes[at] = char(bytes.at(at) ^ 0x20);
        writeFile(path, bytes);
    };
    // Offsets follow from the layout: a header of 16 bytes (four for the format, twelve for the
    // nonce), then the records, each led by a length of four bytes. Offset 3 is thus in the format
    // name and 16 is the first record's length. `second` is where the third record begins, so
    // second - 3 lies in the second record and second + 2 in the third one's length.
    const std::vector<Case> cases = {
        {"untouched", [](AccountLibraryCache&, qint64) {}, Outcome::third},
        {"the last record cut short (an append that never finished)",
         [](AccountLibraryCache& c, qint64) { writeFile(c.journal(u"u1"_s), readFile(c.journal(u"u1"_s)).chopped(9)); },
         Outcome::second},
        {"a length begun after the last record",
         [](AccountLibraryCache& c, qint64) {
             writeFile(c.journal(u"u1"_s), readFile(c.journal(u"u1"_s)) + QByteArray(2, '\0'));
         },
         Outcome::third},
        {"the last record altered",
         [&](AccountLibraryCache& c, qint64) { alter(c.journal(u"u1"_s), sizeOf(c.journal(u"u1"_s)) - 3); },
         Outcome::second},
        {"an earlier record altered",
         [&](AccountLibraryCache& c, qint64 second) { alter(c.journal(u"u1"_s), second - 3); }, Outcome::failure},
        {"an earlier record's length altered", [&](AccountLibraryCache& c, qint64) { alter(c.journal(u"u1"_s), 16); },
         Outcome::failure},
        {"another account's journal under this name",
         [](AccountLibraryCache& c, qint64) { writeFile(c.journal(u"u1"_s), readFile(c.journal(u"u2"_s))); },
         Outcome::file},
        {"zero bytes after the last whole record (an append whose bytes never arrived)",
         [](AccountLibraryCache& c, qint64) {
             writeFile(c.journal(u"u1"_s), readFile(c.journal(u"u1"_s)) + QByteArray(4096, '\0'));
         },
         Outcome::third},
        {"zero bytes in place of the last record's tail",
         [](AccountLibraryCache& c, qint64 second) {
             QByteArray bytes = readFile(c.journal(u"u1"_s));
             // Keeps the third record's first 20 bytes, its length among them, and zeroes the
             // rest: the file has its full size but the data did not arrive.
             bytes.replace(second + 20, bytes.size() - second - 20, QByteArray(bytes.size() - second - 20, '\0'));
             writeFile(c.journal(u"u1"_s), bytes);
         },
         Outcome::second},
        {"an earlier record zeroed",
         [](AccountLibraryCache& c, qint64 second) {
             QByteArray bytes = readFile(c.journal(u"u1"_s));
             // Zeros both earlier records and leaves the third whole. Zeros with a record behind
             // them are no unfinished append.
             bytes.replace(16, second - 16, QByteArray(second - 16, '\0'));
             writeFile(c.journal(u"u1"_s), bytes);
         },
         Outcome::failure},
        {"cut inside the last record's length",
         [](AccountLibraryCache& c, qint64 second) {
             writeFile(c.journal(u"u1"_s), readFile(c.journal(u"u1"_s)).first(second + 2));
         },
         Outcome::second},
        {"a header that names no format", [&](AccountLibraryCache& c, qint64) { alter(c.journal(u"u1"_s), 3); },
         Outcome::failure},
        {"the journal of a file since written whole",
         [&](AccountLibraryCache& c, qint64) {
             const QByteArray old = readFile(c.journal(u"u1"_s));
             // A new object has neither read nor written this file and so writes it whole, under a
             // new nonce, with all three records in it. Putting the old journal back must then
             // change nothing.
             AccountLibraryCache(c.root(), [](bool) { return QByteArray(32, '\x5a'); }).save(c.load(u"u1"_s));
             writeFile(c.journal(u"u1"_s), old);
         },
         Outcome::third},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        KeyRecorder keys;
        AccountLibraryCache cache(folder.filePath(u"cache"_s), keys.provider());
        // A second account with a journal of its own, so the row that swaps journals has one to
        // take. Both accounts use the same key.
        LibraryState other = libraryOf(u"u2"_s, 3);
        cache.save(other);
        editOne(other, 1);
        cache.save(other);
        LibraryState state = libraryOf(u"u1"_s, 3);
        cache.save(state);
        // What the sealed file holds without its journal, kept before the first record is
        // appended.
        const LibraryState file = state;
        for (int n = 1; n <= 2; ++n) {
            editOne(state, n);
            cache.save(state);
        }
        const LibraryState second = state;
        const qint64 secondSize = sizeOf(cache.journal(u"u1"_s));
        state.set(userKey(2), json(document(u"personal"_s, QString(300, u'乙'))), false);
        cache.save(state);
        // Shows that the third save appended a record; had it written the library whole, the
        // damage would be done to the wrong bytes.
        ASSERT_GT(sizeOf(cache.journal(u"u1"_s)), secondSize);
        row.damage(cache, secondSize);

        AccountLibraryCache reader(folder.filePath(u"cache"_s), keys.provider());
        const std::optional<QString> failure = failureOf([&] { reader.load(u"u1"_s); });
        if (row.outcome == Outcome::failure) {
            ASSERT_TRUE(failure.has_value());
            EXPECT_TRUE(failure->startsWith(kPrefix)) << failure->toStdString();
            continue;
        }
        ASSERT_FALSE(failure.has_value()) << failure->toStdString();
        const LibraryState expected = row.outcome == Outcome::third    ? state
                                      : row.outcome == Outcome::second ? second
                                                                       : file;
        // Loaded a second time by the same object, so the result also shows that the first load
        // left the files readable and did not change their meaning.
        EXPECT_EQ(reader.load(u"u1"_s), expected);
    }
}

// The journal follows the file this object wrote; a file written or removed by anyone else is written whole again.
TEST_F(AccountLibraryCacheTest, AFileChangedBehindTheCacheIsWrittenWholeAgain)
{
    KeyRecorder keys;
    AccountLibraryCache cache(root(), keys.provider());
    LibraryState state = libraryOf(u"u1"_s, 3);
    cache.save(state);
    const LibraryState older = state;
    editOne(state, 1);
    // Another object writes the file whole under a new nonce. The first cache still remembers the
    // older file, and a record bound to that one would not belong to what now lies on disk.
    AccountLibraryCache(root(), keys.provider()).save(state);
    editOne(state, 2);
    cache.save(state);
    EXPECT_EQ(AccountLibraryCache(root(), keys.provider()).load(u"u1"_s), state);

    ASSERT_TRUE(QFile::remove(cache.file(u"u1"_s)));
    // The state is the one this object saved last, but skipping the write as unchanged would leave
    // the account without a file.
    cache.save(state);
    EXPECT_EQ(AccountLibraryCache(root(), keys.provider()).load(u"u1"_s), state);
    EXPECT_NE(AccountLibraryCache(root(), keys.provider()).load(u"u1"_s), older);

    // The journal removed: the same state saved again is written whole.
    editOne(state, 3);
    cache.save(state);
    // Edit 3 is in the journal alone at this point. The file is untouched, so the cache has to
    // notice the missing journal too, or that edit would be lost although it had been saved.
    ASSERT_TRUE(QFile::remove(cache.journal(u"u1"_s)));
    cache.save(state);
    EXPECT_EQ(AccountLibraryCache(root(), keys.provider()).load(u"u1"_s), state);
}

TEST_F(AccountLibraryCacheTest, AStateALoadWouldRefuseIsNeverWritten)
{
    struct Case
    {
        const char* name;
        std::function<void(LibraryState&)> change;
    };
    const std::vector<Case> cases = {
        {"an entry under another key",
         [](LibraryState& s) { s.entries.insert(u"personal-daily/x.md"_s, s.entries.value(u"roles"_s)); }},
        {"ready without its index", [](LibraryState& s) { s.entries.remove(u"roles"_s); }},
        {"another schema", [](LibraryState& s) { s.schema = 2; }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        KeyRecorder keys;
        AccountLibraryCache cache(root(), keys.provider());
        // The folder is shared by the rows, but each new object writes the file whole before the
        // bytes are taken for comparison.
        cache.save(readyState(u"u1"_s));
        const QByteArray before = readFile(cache.file(u"u1"_s));
        LibraryState refused = readyState(u"u1"_s);
        row.change(refused);
        // A state written without these checks would be sealed properly and then refused at each
        // later load, leaving the account locked out of its own cache.
        const std::optional<QString> failure = failureOf([&] { cache.save(refused); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_TRUE(failure->startsWith(kPrefix)) << failure->toStdString();
        EXPECT_EQ(readFile(cache.file(u"u1"_s)), before);
    }
}

// A damaged length is damage wherever it lies: each single-bit flip of the length of a record that others follow
// blocks the library, where it used to pass for an unfinished append and drop that record and every later one.
TEST_F(AccountLibraryCacheTest, EveryFlippedBitOfAnEarlierRecordsLengthIsDamage)
{
    KeyRecorder keys;
    AccountLibraryCache cache(root(), keys.provider());
    LibraryState state = libraryOf(u"u1"_s, 3);
    cache.save(state);
    QList<qint64> recordStarts;
    for (int n = 1; n <= 3; ++n) {
        // A record begins where the journal ended before it was appended. Before the first there
        // is no journal and the size reads 0, hence the maximum with 16, the length of the header.
        recordStarts.append(std::max<qint64>(sizeOf(cache.journal(u"u1"_s)), 16));
        editOne(state, n);
        cache.save(state);
    }
    const QByteArray journal = readFile(cache.journal(u"u1"_s));
    // The first two records: a third follows each.
    for (const qint64 start : recordStarts.first(2)) {
        for (int byte = 0; byte < 4; ++byte) {
            for (int bit = 0; bit < 8; ++bit) {
                SCOPED_TRACE(testing::Message() << "record at " << start << ", byte " << byte << ", bit " << bit);
                // Starts again from the intact journal, so one bit is wrong at a time.
                QByteArray damaged = journal;
                damaged[start + byte] = char(damaged.at(start + byte) ^ (1 << bit));
                writeFile(cache.journal(u"u1"_s), damaged);
                const std::optional<QString> failure =
                    failureOf([&] { AccountLibraryCache(root(), keys.provider()).load(u"u1"_s); });
                ASSERT_TRUE(failure.has_value());
                EXPECT_TRUE(failure->startsWith(kPrefix)) << failure->toStdString();
            }
        }
    }
}

// A start reads the files whole; the first edit after it appends a record to them instead of writing the library
// again, and the journal it read goes on growing.
TEST_F(AccountLibraryCacheTest, TheFilesALoadReadTakeTheNextEditAsARecord)
{
    KeyRecorder keys;
    LibraryState state = libraryOf(u"u1"_s, 400);
    {
        // Gone at the end of this block, so the cache below knows nothing but what its load reads.
        AccountLibraryCache writer(root(), keys.provider());
        writer.save(state);
        editOne(state, 1);
        writer.save(state);
    }
    AccountLibraryCache cache(root(), keys.provider());
    const QByteArray whole = readFile(cache.file(u"u1"_s));
    const qint64 journal = sizeOf(cache.journal(u"u1"_s));
    // Without a journal here, the check that an existing one goes on growing would test nothing.
    ASSERT_GT(journal, 0);
    EXPECT_EQ(cache.load(u"u1"_s), state);

    editOne(state, 2);
    cache.save(state);
    EXPECT_EQ(readFile(cache.file(u"u1"_s)), whole) << "the first edit after a load rewrote the library";
    EXPECT_GT(sizeOf(cache.journal(u"u1"_s)), journal);
    EXPECT_LT(sizeOf(cache.journal(u"u1"_s)) - journal, 4096);
    EXPECT_EQ(AccountLibraryCache(root(), keys.provider()).load(u"u1"_s), state);

    // Without a journal the first record starts one.
    AccountLibraryCache(root(), keys.provider()).save(libraryOf(u"u2"_s, 400));
    AccountLibraryCache other(root(), keys.provider());
    LibraryState second = other.load(u"u2"_s);
    const QByteArray secondWhole = readFile(other.file(u"u2"_s));
    editOne(second, 3);
    other.save(second);
    EXPECT_EQ(readFile(other.file(u"u2"_s)), secondWhole);
    EXPECT_EQ(AccountLibraryCache(root(), keys.provider()).load(u"u2"_s), second);
}

// A journal the previous build wrote (lengths alone, none bound) still loads; the next save writes the library whole
// and leaves no journal of that format behind.
TEST_F(AccountLibraryCacheTest, AJournalOfTheFirstFormatStillLoads)
{
    KeyRecorder keys;
    AccountLibraryCache writer(root(), keys.provider());
    LibraryState state = libraryOf(u"u1"_s, 3);
    writer.save(state);
    // A journal names the file it continues by that file's nonce, which is the first 12 bytes on
    // disk.
    const QByteArray baseNonce = readFile(writer.file(u"u1"_s)).first(12);
    QByteArray journal = "ZVJ1" + baseNonce;
    for (quint32 index = 0; index < 2; ++index) {
        editOne(state, int(index));
        const QString key = userKey(int(index));
        // A record of this format is the changed entries by key, the keys removed and the ready
        // flag; built as text here, so it doesn't depend on the cache's own writer.
        const QByteArray record = "{\"entries\":{\"" + key.toUtf8() + "\":" +
                                  QJsonDocument(state.entries.value(key).toJson()).toJson(QJsonDocument::Compact) +
                                  "},\"removed\":[],\"ready\":true}";
        // The additional data ties a record to its account, to one whole file and to its place in
        // the journal. A record moved, repeated or taken from another file would therefore not
        // open.
        const QByteArray sealed = sealFor(keys.answer, record, "u1" + baseNonce + bigEndian(index));
        // The length covers the sealed bytes and not its own four.
        journal += bigEndian(quint32(sealed.size())) + sealed;
    }
    writeFile(writer.journal(u"u1"_s), journal);

    AccountLibraryCache cache(root(), keys.provider());
    EXPECT_EQ(cache.load(u"u1"_s), state);
    editOne(state, 5);
    cache.save(state);
    // A whole write draws a new nonce, so the old one still standing here would mean that the save
    // had gone to the journal.
    EXPECT_NE(readFile(cache.file(u"u1"_s)).first(12), baseNonce) << "appended to a journal of the first format";
    EXPECT_EQ(AccountLibraryCache(root(), keys.provider()).load(u"u1"_s), state);
}

// Bytes the process has read through read(2) and its kin so far.
qint64 bytesReadSoFar()
{
    // The kernel's counters for this process. rchar counts bytes handed out by reads even when
    // they come from the page cache, and this file's own text counts as well. Where it can't be
    // read both readings are -1 and their difference is 0.
    QFile io(u"/proc/self/io"_s);
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// A library of three documents with a journal of three records: what a load of it gives whole.
LibraryState journalledLibrary(AccountLibraryCache& cache)
{
    LibraryState state = libraryOf(u"u1"_s, 3);
    cache.save(state);
    for (int n = 1; n <= 3; ++n) {
        // Edits 1 and 2 replace documents and edit 3 adds one, so the state returned holds four
        // documents besides the index.
        editOne(state, n);
        cache.save(state);
    }
    return state;
}

// A damaged header nonce is no stale journal: its records still open under the file's nonce, and they are taken. The
// next save writes the library whole, leaving no journal with that header behind.
TEST_F(AccountLibraryCacheTest, AFlippedBitOfTheJournalHeadersNonceLosesNoRecord)
{
    KeyRecorder keys;
    AccountLibraryCache writer(root(), keys.provider());
    const LibraryState state = journalledLibrary(writer);
    const QByteArray journal = readFile(writer.journal(u"u1"_s));
    // Bytes 0 to 3 name the format and are left alone; the nonce fills 4 to 15. Twelve bytes of
    // eight bits make 96 loads.
    for (int byte = 4; byte < 16; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            SCOPED_TRACE(testing::Message() << "header byte " << byte << ", bit " << bit);
            QByteArray damaged = journal;
            damaged[byte] = char(damaged.at(byte) ^ (1 << bit));
            writeFile(writer.journal(u"u1"_s), damaged);
            AccountLibraryCache cache(root(), keys.provider());
            const std::optional<QString> failure = failureOf([&] { EXPECT_EQ(cache.load(u"u1"_s), state); });
            ASSERT_FALSE(failure.has_value()) << failure->toStdString();
        }
    }
    // The last of them still lies there: the next edit writes the library whole and takes the journal's place.
    AccountLibraryCache cache(root(), keys.provider());
    LibraryState edited = cache.load(u"u1"_s);
    editOne(edited, 4);
    // An append here would go below a header that names no existing file. The journal must
    // therefore be gone afterwards, with its records' changes now in the whole file.
    cache.save(edited);
    EXPECT_FALSE(QFile::exists(cache.journal(u"u1"_s)));
    EXPECT_EQ(AccountLibraryCache(root(), keys.provider()).load(u"u1"_s), edited);
}

// A journal left from a file since written whole (its removal failed, or the application ended before it) opens
// under its own header's nonce: the file's state is loaded, whatever the records held and however large it is.
TEST_F(AccountLibraryCacheTest, AStaleJournalGivesTheFilesState)
{
    struct Case
    {
        const char* name;
        qint64 zerosAfter;
    };
    const std::vector<Case> cases = {
        {"as it was left", 0},
        {"larger than any journal of the file it now lies beside", 2 * AccountLibraryCache::journalAllowance},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        KeyRecorder keys;
        AccountLibraryCache writer(folder.filePath(u"cache"_s), keys.provider());
        LibraryState state = journalledLibrary(writer);
        const QByteArray stale = readFile(writer.journal(u"u1"_s));
        // Written whole without the documents the stale records set.
        for (int n = 1; n <= 3; ++n)
            state.entries.remove(userKey(n));
        AccountLibraryCache(folder.filePath(u"cache"_s), keys.provider()).save(state);
        ASSERT_FALSE(QFile::exists(writer.journal(u"u1"_s)));
        writeFile(writer.journal(u"u1"_s), stale + QByteArray(row.zerosAfter, '\0'));

        AccountLibraryCache cache(folder.filePath(u"cache"_s), keys.provider());
        const std::optional<QString> failure = failureOf([&] { EXPECT_EQ(cache.load(u"u1"_s), state); });
        ASSERT_FALSE(failure.has_value()) << failure->toStdString();
        // Saving beside a stale journal must not bring its records back to life: a new load has to
        // give this edit on top of the file's state and nothing older.
        editOne(state, 7);
        cache.save(state);
        EXPECT_EQ(AccountLibraryCache(folder.filePath(u"cache"_s), keys.provider()).load(u"u1"_s), state);
    }
}

// No save leaves a journal larger than twice what tidy() lets it weigh, with its header: a larger one beside the file
// it names is refused as soon as its size is known, before its bytes are read.
TEST_F(AccountLibraryCacheTest, AJournalLargerThanAnySaveLeavesIsRefusedUnread)
{
    struct Case
    {
        const char* name;
        // The journal's size past the largest a save leaves beside this file.
        qint64 past;
        bool loads;
    };
    const qint64 gibibyte = qint64(1) << 30;
    const std::vector<Case> cases = {
        {"the largest, its tail zeros", 0, true},
        {"a byte larger", 1, false},
        {"a gibibyte larger", gibibyte, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        KeyRecorder keys;
        AccountLibraryCache writer(folder.filePath(u"cache"_s), keys.provider());
        const LibraryState state = journalledLibrary(writer);
        const qint64 file = sizeOf(writer.file(u"u1"_s));
        ASSERT_LT(file, AccountLibraryCache::journalAllowance);
        // The file is lighter than the allowance, so the allowance takes its place in the limit:
        // twice that, and 16 bytes for the header.
        const qint64 largest = 16 + 2 * AccountLibraryCache::journalAllowance;
        QFile journal(writer.journal(u"u1"_s));
        ASSERT_TRUE(journal.resize(largest + row.past)) << "sparse: nothing is written";

        // Taken just before the load, so the difference leaves out what the setup read.
        const qint64 readBefore = bytesReadSoFar();
        const std::optional<QString> failure = failureOf(
            [&] { EXPECT_EQ(AccountLibraryCache(folder.filePath(u"cache"_s), keys.provider()).load(u"u1"_s), state); });
        if (row.loads) {
            EXPECT_FALSE(failure.has_value()) << failure->toStdString();
            continue;
        }
        ASSERT_TRUE(failure.has_value());
        EXPECT_TRUE(failure->startsWith(kPrefix)) << failure->toStdString();
        // Leaves room for the sealed file twice over and for small reads such as the counters
        // themselves. Reading the journal that is a gibibyte larger would go far beyond it.
        EXPECT_LT(bytesReadSoFar() - readBefore, 2 * file + 4096) << "the journal was read";
    }
}

// A journal of the first format has no check of its lengths: one running past the end is taken for an append that
// never finished only where an append of that length could have been made; any other is damage.
TEST_F(AccountLibraryCacheTest, AFirstFormatLengthPastTheEndIsAnUnfinishedAppendOnlyWhereOneCouldBe)
{
    KeyRecorder keys;
    AccountLibraryCache writer(root(), keys.provider());
    LibraryState state = libraryOf(u"u1"_s, 3);
    writer.save(state);
    const QByteArray baseNonce = readFile(writer.file(u"u1"_s)).first(12);
    QByteArray journal = "ZVJ1" + baseNonce;
    QList<qsizetype> starts;
    // The state after each record, by the record's index: after.at(1) is what the first two
    // records give.
    QList<LibraryState> after;
    for (quint32 index = 0; index < 3; ++index) {
        editOne(state, int(index));
        const QString key = userKey(int(index));
        const QByteArray record = "{\"entries\":{\"" + key.toUtf8() + "\":" +
                                  QJsonDocument(state.entries.value(key).toJson()).toJson(QJsonDocument::Compact) +
                                  "},\"removed\":[],\"ready\":true}";
        const QByteArray sealed = sealFor(keys.answer, record, "u1" + baseNonce + bigEndian(index));
        starts.append(journal.size());
        journal += bigEndian(quint32(sealed.size())) + sealed;
        after.append(state);
    }
    const qint64 largest = 16 + 2 * AccountLibraryCache::journalAllowance;
    struct Case
    {
        const char* name;
        int record;
        // The size the record's length gives it, its length included.
        std::function<qint64(qsizetype start)> size;
        // An index into `after`, not a count of records; nothing means that the load must fail.
        std::optional<int> loads;
    };
    const std::vector<Case> cases = {
        {"the last record's, within what an append could take", 2, [](qsizetype) { return 4096; }, 1},
        {"the last record's, past what an append could take", 2, [&](qsizetype start) { return largest - start + 1; },
         std::nullopt},
        {"an earlier record's, past what an append could take", 0, [&](qsizetype start) { return largest - start + 1; },
         std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QByteArray damaged = journal;
        const qsizetype start = starts.at(row.record);
        // The size in the table includes the length's own four bytes and the stored value does
        // not: 4096 is written as 4092.
        qToBigEndian(quint32(row.size(start) - 4), damaged.data() + start);
        writeFile(writer.journal(u"u1"_s), damaged);
        AccountLibraryCache cache(root(), keys.provider());
        const std::optional<QString> failure = failureOf([&] {
            const LibraryState loaded = cache.load(u"u1"_s);
            if (row.loads) {
                EXPECT_EQ(loaded, after.at(*row.loads));
            }
        });
        if (row.loads) {
            EXPECT_FALSE(failure.has_value()) << failure->toStdString();
        } else {
            ASSERT_TRUE(failure.has_value());
            EXPECT_TRUE(failure->startsWith(kPrefix)) << failure->toStdString();
        }
    }
}

} // namespace
