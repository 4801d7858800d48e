/*
 * Checks how an identifier is loaded from device-id.dat in the application support folder, or made
 * and stored there when the file holds no acceptable one. Most of the tests write, remove or block
 * that file and then call loadOrCreate(), looking at the returned text and the bytes on disk. The
 * last test instead races threads on shared(), which must give them one instance whose value
 * matches the file.
 */
#include "platform/storage/AppDirectories.h"
#include "platform/storage/DeviceIdentity.h"

#include "platform/storage/StorageTestSupport.h"
#include "support/TestSupport.h"

#include <QRegularExpression>

#include <latch>
#include <optional>
#include <thread>
#include <vector>

using namespace StorageTest;

namespace {

QString identityFile()
{
    return AppDirectories::applicationSupport() + QStringLiteral("/device-id.dat");
}

void expectGeneratedForm(const QString& identifier)
{
    static const QRegularExpression form(QStringLiteral("^mac_[0-9a-f]{32}$"));
    // In the pattern $ also matches before a final line feed, so the size check is what rejects 37
    // characters ending in one: 4 for "mac_" plus 32 hex digits is 36.
    EXPECT_EQ(identifier.size(), 36);
    EXPECT_TRUE(form.match(identifier).hasMatch()) << identifier.toStdString();
}

QByteArray repeated(const char* piece, int times)
{
    QByteArray bytes;
    for (int i = 0; i < times; ++i)
        bytes += piece;
    return bytes;
}

} // namespace

TEST(DeviceIdentity, KeepsAValidStoredIdentifierAndReplacesAnyOther)
{
    struct Row
    {
        const char* name;
        // nullopt writes no file at all, while an empty QByteArray writes an empty one.
        std::optional<QByteArray> stored;
        std::optional<QString> kept; // the identifier taken from the file; none: a new one
    };
    // 4 + 16 = 20 characters, the shortest form the rows expect to be kept; the row with 15 after
    // the prefix is one short.
    const QString twenty = QStringLiteral("mac_0123456789abcdef");
    const Row rows[] = {
        {"no file", std::nullopt, std::nullopt},
        {"empty file", QByteArray(), std::nullopt},
        {"mac_ and 15 more characters", QByteArray("mac_0123456789abcde"), std::nullopt},
        {"mac_ and 16 more characters", twenty.toUtf8(), twenty},
        {"blanks around and a final line end", " \t" + twenty.toUtf8() + " \r\n", twenty},
        {"upper-case prefix", QByteArray("MAC_0123456789abcdef0123456789abcdef"), std::nullopt},
        {"not UTF-8", twenty.toUtf8() + "\xff", std::nullopt},
        // The identifier goes into a request header: only letters, digits and "_" may stand in it.
        {"16 composed characters", "mac_" + repeated("e\xcc\x81", 16), std::nullopt},
        {"a line break inside", "mac_0123456789abcdef\r\nX-Injected: 1", std::nullopt},
        {"a line feed inside", "mac_0123456789\nabcdef", std::nullopt},
        {"a space inside", QByteArray("mac_01234567 89abcdef"), std::nullopt},
        {"a colon", QByteArray("mac_0123456789abcdef:"), std::nullopt},
        {"letters beyond ASCII", "mac_0123456789abcde\xc3\xa9", std::nullopt},
        {"digits, letters and underscores", QByteArray("mac_ABC_def_0123456789"), u"mac_ABC_def_0123456789"_qs},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(dataHome()).removeRecursively();
        if (row.stored)
            putFile(identityFile(), *row.stored);

        const QString identifier = DeviceIdentity::loadOrCreate();

        if (row.kept) {
            EXPECT_EQ(identifier, *row.kept);
            // The file stays byte for byte as stored: in the row with blanks around, the
            // identifier is trimmed but the blanks and line end remain on disk.
            EXPECT_EQ(fileBytes(identityFile()), *row.stored);
        } else {
            expectGeneratedForm(identifier);
            // Written as it is, without a line end.
            EXPECT_EQ(fileBytes(identityFile()), identifier.toUtf8());
        }
        // The next launch reads the same identifier.
        EXPECT_EQ(DeviceIdentity::loadOrCreate(), identifier);
    }
}

TEST(DeviceIdentity, EveryGeneratedIdentifierIsNew)
{
    const QString first = DeviceIdentity::loadOrCreate();
    // With the file still there the second call would return the first identifier again.
    QFile::remove(identityFile());
    const QString second = DeviceIdentity::loadOrCreate();
    expectGeneratedForm(second);
    EXPECT_NE(first, second);
}

TEST(DeviceIdentity, AnUnwritableFolderStillGivesAValidIdentifier)
{
    putFile(AppDirectories::applicationSupport());
    const QString identifier = DeviceIdentity::loadOrCreate();
    expectGeneratedForm(identifier);
    EXPECT_EQ(fileBytes(AppDirectories::applicationSupport()), "in the way");
}

TEST(DeviceIdentity, SharedIsCreatedOnceAcrossThreads)
{
    constexpr int threadCount = 8;
    // Sized up front, so each thread writes its own element without a lock; the elements are read
    // after the joins.
    std::vector<const DeviceIdentity*> seen(threadCount, nullptr);
    std::latch start(threadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            // Holds the threads until all eight have arrived, so that their shared() calls fall
            // close together.
            start.arrive_and_wait();
            seen[i] = &DeviceIdentity::shared();
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    for (const DeviceIdentity* identity : seen)
        EXPECT_EQ(identity, seen.front());
    expectGeneratedForm(seen.front()->value());
    EXPECT_EQ(fileBytes(identityFile()), seen.front()->value().toUtf8());
}
