// The two helpers run as the application runs them, against a private unlocked keyring.

#include "helpers/HelperTestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace {

// Runs the built vaultkin and razoduzu helpers through the trusted parent program and judges them
// by exit status, output and the number of items in the keyring. vaultkin saves, reads and deletes
// data by account, while razoduzu hands out a 32-byte key that it makes on request. The keyring is
// state shared beyond this process, so SetUp clears the items of both services before each test to
// make the counts exact. Two tests using these services at the same time would disturb each other.
const QString credentials = QStringLiteral("credentials");

QByteArray randomBytes(qsizetype size)
{
    // The buffer may start uninitialized because the loop below writes each byte; bounded(256)
    // yields 0 to 255.
    QByteArray bytes(size, Qt::Uninitialized);
    for (auto& byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QByteArray everyByteValue()
{
    QByteArray bytes;
    // Two rounds give 512 bytes, so 0xff is also followed by 0x00 and a zero byte stands in the
    // middle as well as at the start.
    for (int round = 0; round < 2; ++round) {
        for (int value = 0; value < 256; ++value)
            bytes.append(char(value));
    }
    return bytes;
}

class KeychainHelpersTest : public ::testing::Test
{
protected:
    // Clearing before the test, not after it, also removes what an aborted earlier run left
    // behind.
    void SetUp() override
    {
        clearKeyringItems(credentialsService);
        clearKeyringItems(libraryKeyService);
    }

    static ProcessRun vaultkin(const QStringList& arguments, const QByteArray& input = {})
    {
        return runTrusted(HelperPaths::vaultkin(), arguments, input);
    }
    static ProcessRun save(const QByteArray& data, const QString& account = credentials)
    {
        return vaultkin({QStringLiteral("save"), account}, data);
    }
    // Returns an empty array both for a missing item and for a failed run; the exit status check
    // is what tells the two apart.
    static QByteArray read(const QString& account = credentials)
    {
        const ProcessRun run = vaultkin({QStringLiteral("read"), account});
        EXPECT_EQ(run.exitCode, 0);
        return run.output;
    }
    static ProcessRun razoduzu(const QStringList& arguments) { return runTrusted(HelperPaths::razoduzu(), arguments); }
};

TEST_F(KeychainHelpersTest, SavedDataReadsBackUnchangedInOneItem)
{
    struct Case
    {
        const char* name;
        QByteArray data;
    };
    // The literal macro takes its size from the array, so "\0" is one zero byte and not empty
    // data. 131072 bytes, 128 times 1024, is the largest input that save accepts.
    const std::vector<Case> cases = {
        {"credentials json", QByteArrayLiteral(R"({"accessToken":"a","user":{"displayName":"张三"}})")},
        {"every byte value", everyByteValue()},
        {"one byte", QByteArrayLiteral("\0")},
        {"largest allowed", randomBytes(131072)},
        // What a listing of the keyring prints between items, inside the secret itself.
        {"an item heading", QByteArrayLiteral("x\n[/org/freedesktop/secrets/collection/login/9]\nlabel = y\n")},
    };
    // Nothing is cleared between rows, so from the second row on, the count of one also shows that
    // save replaces the earlier item instead of adding another.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const ProcessRun saved = save(row.data);
        EXPECT_EQ(saved.exitCode, 0);
        EXPECT_TRUE(saved.output.isEmpty());
        EXPECT_EQ(read(), row.data);
        EXPECT_EQ(keyringItemCount(credentialsService), 1);
    }
}

TEST_F(KeychainHelpersTest, ReadAndDeleteWithoutItemSucceedQuietly)
{
    const ProcessRun readRun = vaultkin({QStringLiteral("read"), credentials});
    EXPECT_EQ(readRun.exitCode, 0);
    EXPECT_TRUE(readRun.output.isEmpty());
    const ProcessRun deleteRun = vaultkin({QStringLiteral("delete"), credentials});
    EXPECT_EQ(deleteRun.exitCode, 0);
    EXPECT_TRUE(deleteRun.output.isEmpty());
    EXPECT_EQ(keyringItemCount(credentialsService), 0);
}

TEST_F(KeychainHelpersTest, DeleteRemovesTheItem)
{
    ASSERT_EQ(save("token").exitCode, 0);
    EXPECT_EQ(vaultkin({QStringLiteral("delete"), credentials}).exitCode, 0);
    EXPECT_TRUE(read().isEmpty());
    EXPECT_EQ(keyringItemCount(credentialsService), 0);
}

TEST_F(KeychainHelpersTest, RefusedInputLeavesTheStoredItemAlone)
{
    ASSERT_EQ(save("old").exitCode, 0);
    struct Case
    {
        const char* name;
        QByteArray input;
    };
    // 131073 is the limit plus one; 1 << 20 is 1048576 bytes, eight times the limit. Empty input
    // is refused as well, so saving nothing is not a way to delete.
    for (const auto& row : {Case{"empty", QByteArray()}, Case{"one byte too long", randomBytes(131073)},
                            Case{"far too long", randomBytes(1 << 20)}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(save(row.input).exitCode, 1);
        // Checked after each row, so a refused save that had already removed or cut the old value
        // would be pinned to its row.
        EXPECT_EQ(read(), "old");
        EXPECT_EQ(keyringItemCount(credentialsService), 1);
    }
}

TEST_F(KeychainHelpersTest, AccountsAreSeparateItems)
{
    ASSERT_EQ(save("main").exitCode, 0);
    ASSERT_EQ(save("regression", QStringLiteral("storage-regression")).exitCode, 0);
    EXPECT_EQ(read(), "main");
    EXPECT_EQ(read(QStringLiteral("storage-regression")), "regression");
    EXPECT_EQ(vaultkin({QStringLiteral("delete"), QStringLiteral("storage-regression")}).exitCode, 0);
    // Deleting one account must not match the other item, which is stored under the same service.
    EXPECT_EQ(read(), "main");
}

TEST_F(KeychainHelpersTest, BadCommandLinesFailWithoutTouchingTheKeyring)
{
    ASSERT_EQ(save("kept").exitCode, 0);
    struct Case
    {
        const char* name;
        QString helper;
        QStringList arguments;
    };
    const QString v = HelperPaths::vaultkin();
    const QString r = HelperPaths::razoduzu();
    // Most vaultkin rows use delete, so a command line accepted by mistake could remove the item
    // stored above and be noticed. The last row must not create a key although its first argument
    // asks for one.
    const std::vector<Case> cases = {
        {"vaultkin without arguments", v, {}},
        {"vaultkin without account", v, {QStringLiteral("delete")}},
        {"vaultkin with three arguments", v, {QStringLiteral("delete"), credentials, credentials}},
        {"vaultkin account with capital", v, {QStringLiteral("delete"), QStringLiteral("Credentials")}},
        {"vaultkin unknown account", v, {QStringLiteral("delete"), QStringLiteral("encryption-key")}},
        {"vaultkin unknown command", v, {QStringLiteral("DELETE"), credentials}},
        {"razoduzu without arguments", r, {}},
        {"razoduzu with two arguments", r, {QStringLiteral("get-or-create"), QStringLiteral("read")}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const ProcessRun run = runTrusted(row.helper, row.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.output.isEmpty());
        // A wrong call stays silent on both streams; the exit status is the only sign of it.
        EXPECT_TRUE(run.errorOutput.isEmpty());
    }
    EXPECT_EQ(read(), "kept");
    EXPECT_EQ(keyringItemCount(libraryKeyService), 0);
}

TEST_F(KeychainHelpersTest, LibraryKeyIsCreatedOnlyWhenAskedAndThenAlwaysTheSame)
{
    const ProcessRun first = razoduzu({QStringLiteral("read")});
    // Status 2 means that no usable key could be given. A plain read must leave the keyring empty,
    // which the count below confirms.
    EXPECT_EQ(first.exitCode, 2);
    EXPECT_TRUE(first.output.isEmpty());
    EXPECT_EQ(keyringItemCount(libraryKeyService), 0);

    const ProcessRun created = razoduzu({QStringLiteral("get-or-create")});
    ASSERT_EQ(created.exitCode, 0);
    ASSERT_EQ(created.output.size(), 32);
    // Once a key exists, "x" returns it too: a single argument other than get-or-create behaves
    // like read.
    for (const QString& argument : {QStringLiteral("get-or-create"), QStringLiteral("read"), QStringLiteral("x")}) {
        SCOPED_TRACE(argument.toStdString());
        const ProcessRun again = razoduzu({argument});
        EXPECT_EQ(again.exitCode, 0);
        EXPECT_EQ(again.output, created.output);
    }
    EXPECT_EQ(keyringItemCount(libraryKeyService), 1);
}

TEST_F(KeychainHelpersTest, ConcurrentFirstRunsAgreeOnOneKey)
{
    std::vector<std::future<ProcessRun>> runs;
    // launch::async starts each run on its own thread at once; deferred runs would execute one
    // after another inside get() and never compete.
    for (int i = 0; i < 4; ++i)
        runs.push_back(std::async(std::launch::async, [] { return razoduzu({QStringLiteral("get-or-create")}); }));
    std::vector<QByteArray> keys;
    for (auto& run : runs) {
        const ProcessRun result = run.get();
        EXPECT_EQ(result.exitCode, 0);
        keys.push_back(result.output);
    }
    // Without this size check, four equally empty outputs would pass the comparison below.
    ASSERT_EQ(keys.front().size(), 32);
    for (const auto& key : keys)
        EXPECT_EQ(key, keys.front());
    EXPECT_EQ(keyringItemCount(libraryKeyService), 1);
}

TEST_F(KeychainHelpersTest, KeyOfTheWrongLengthIsNeverReplaced)
{
    // A 16-byte value stands where a 32-byte key belongs. get-or-create must report it with status
    // 2, not treat it as missing and make a new key.
    ASSERT_TRUE(storeKeyringItem(libraryKeyService, QStringLiteral("encryption-key"), QByteArray(16, 'k')));
    for (const QString& argument : {QStringLiteral("read"), QStringLiteral("get-or-create")}) {
        SCOPED_TRACE(argument.toStdString());
        const ProcessRun run = razoduzu({argument});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.output.isEmpty());
    }
    EXPECT_EQ(keyringItemCount(libraryKeyService), 1);
}

// A keyring that is not there: the helpers fail at once with their failure status.
TEST_F(KeychainHelpersTest, WithoutKeyringTheHelpersFailQuickly)
{
    QTemporaryDir emptyRuntime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With the address gone, a D-Bus client falls back to a socket in the runtime directory, which
    // is empty here. The changed DISPLAY keeps it from finding a bus through the display of the
    // running session.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), emptyRuntime.path());
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
    struct Case
    {
        const char* name;
        QString helper;
        QStringList arguments;
        QByteArray input;
        // The helpers report the same trouble differently: vaultkin exits with 1, razoduzu with 2.
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"vaultkin read", HelperPaths::vaultkin(), {QStringLiteral("read"), credentials}, {}, 1},
        {"vaultkin save", HelperPaths::vaultkin(), {QStringLiteral("save"), credentials}, "x", 1},
        {"vaultkin delete", HelperPaths::vaultkin(), {QStringLiteral("delete"), credentials}, {}, 1},
        {"razoduzu", HelperPaths::razoduzu(), {QStringLiteral("get-or-create")}, {}, 2},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QElapsedTimer clock;
        clock.start();
        // runTrusted takes no environment, so the call is spelled out. The parent starts the
        // helper with execv, which hands this environment on.
        const ProcessRun run =
            runProcess(HelperPaths::trustedParent(), QStringList{row.helper} + row.arguments, row.input, environment);
        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_TRUE(run.output.isEmpty());
        EXPECT_TRUE(run.errorOutput.isEmpty());
        // The limit covers the parent and the helper together. It catches a helper that waits for
        // a bus timeout and only then returns the right status.
        EXPECT_LT(clock.elapsed(), 2000);
    }
}

} // namespace
