// The library cache against the real library-key helper. This test program is signed as the
// application, so the helper accepts it as its parent.

#include "helpers/HelperTestSupport.h"

#include "../domain/library/LibraryFixtures.h"

#include "domain/library/LibraryFailure.h"
#include "platform/library/AccountLibraryCache.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace LibraryFixtures;

namespace {

LibraryState readyState(const QString& owner)
{
    LibraryState state;
    state.owner = owner;
    state.merge(LibrarySnapshot{1, owner, {entry(u"roles"_s, 1, index(builtinRoles()))}});
    return state;
}

class LibraryCacheKeyringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("ZOVEVIDE_HELPERS_DIR", ZV_HELPERS_DIR);
        clearKeyringItems(libraryKeyService);
    }
    void TearDown() override { qunsetenv("ZOVEVIDE_HELPERS_DIR"); }

    QTemporaryDir m_folder;
};

TEST_F(LibraryCacheKeyringTest, TheFirstSaveMakesOneKeyAndALaterProcessReadsWithIt)
{
    const QString root = m_folder.filePath(u"user-library-v1"_s);
    AccountLibraryCache first(root);
    first.save(readyState(u"u1"_s));
    EXPECT_EQ(keyringItemCount(libraryKeyService), 1);

    // A fresh cache object, as in the next launch: "read" finds the same key.
    const AccountLibraryCache next(root);
    EXPECT_EQ(next.load(u"u1"_s), readyState(u"u1"_s));
    AccountLibraryCache(root).save(readyState(u"u2"_s));
    EXPECT_EQ(keyringItemCount(libraryKeyService), 1);
}

TEST_F(LibraryCacheKeyringTest, AKeyGoneFromTheKeyringWithAFilePresentSaysNotToDeleteTheCache)
{
    const QString root = m_folder.filePath(u"user-library-v1"_s);
    AccountLibraryCache(root).save(readyState(u"u1"_s));
    const QByteArray sealed = [&] {
        QFile file(AccountLibraryCache(root).file(u"u1"_s));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    clearKeyringItems(libraryKeyService);

    const AccountLibraryCache cache(root);
    try {
        cache.load(u"u1"_s);
        ADD_FAILURE() << "the load succeeded without a key";
    } catch (const LibraryFailure& failure) {
        EXPECT_EQ(failure.description(),
                  u"账号资料缓存无法安全读写，已停止覆盖：密钥环资料密钥不可用，请勿删除缓存，稍后重试。"_s);
    }
    // A save may not make a new key while a sealed file exists: nothing is overwritten.
    AccountLibraryCache writer(root);
    EXPECT_THROW(writer.save(readyState(u"u1"_s)), LibraryFailure);
    EXPECT_EQ(keyringItemCount(libraryKeyService), 0);
    QFile file(cache.file(u"u1"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), sealed);
}

} // namespace
