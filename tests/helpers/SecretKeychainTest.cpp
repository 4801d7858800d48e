/*
 * Drives SecretKeychain and KeychainLock against a running Secret Service and the file system, and
 * checks what they leave behind as well as the status they return. Item tests write through the
 * layer and often read back with storedItems(), which has a connection of its own, while
 * createDuplicate() plants an item the layer would refuse to add. Cases where the keyring can't
 * answer run in a probe process, whose printed lines runProbe() parses, so that their locked
 * collection or missing bus doesn't touch this process. Lock tests redirect the runtime and home
 * folders through ScopedEnvironment. Tests share one keyring, so queryForThisTest() has to keep
 * their items apart.
 */
#include "common/SecretKeychain.h"

#include "helpers/KeyringTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- direct access to the Secret Service, to see what the layer under test left behind ----

struct ServiceConnection
{
    SecretService* service = nullptr;
    ServiceConnection()
    {
        // Opens a new proxy; secret_service_get_sync() would hand out the process-wide shared one.
        // The session is needed to transfer secrets. Errors are dropped, so a failure shows only
        // as a null service, which users of the struct check.
        service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
    }
    ~ServiceConnection()
    {
        if (service)
            g_object_unref(service);
    }
};

// The table has no free functions and only borrows the strings, so the query must outlive it. The
// caller drops the table with g_hash_table_unref().
GHashTable* attributesOf(const KeychainQuery& query)
{
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(query.service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(query.account.c_str()));
    return attributes;
}

// Every stored item of the query: its label and its data.
std::vector<std::pair<std::string, KeychainBytes>> storedItems(const KeychainQuery& query)
{
    ServiceConnection connection;
    EXPECT_NE(connection.service, nullptr);
    GHashTable* attributes = attributesOf(query);
    // Without SECRET_SEARCH_ALL at most one match would come back and a duplicate would go
    // unnoticed. Without SECRET_SEARCH_LOAD_SECRETS the items would arrive without their data.
    GList* items =
        secret_service_search_sync(connection.service, SecretKeychain::itemSchema(), attributes,
                                   SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, nullptr);
    g_hash_table_unref(attributes);
    std::vector<std::pair<std::string, KeychainBytes>> result;
    for (GList* node = items; node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        gchar* label = secret_item_get_label(item);
        SecretValue* value = secret_item_get_secret(item);
        gsize length = 0;
        // An item without a loaded secret gives a null pointer and length 0, so the range below is
        // empty and the item still counts, with no data. The bytes are copied before the value
        // that owns them is released.
        const auto* bytes = value ? reinterpret_cast<const unsigned char*>(secret_value_get(value, &length)) : nullptr;
        result.emplace_back(label ? label : "", KeychainBytes(bytes, bytes + length));
        g_free(label);
        if (value)
            secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

// What another program may do: a second item with the same attributes.
void createDuplicate(const KeychainQuery& query, const KeychainBytes& data)
{
    ServiceConnection connection;
    // A fatal assertion leaves only this function, and the calling test runs on. A test that
    // depends on the duplicate therefore has to count the items itself.
    ASSERT_NE(connection.service, nullptr);
    SecretCollection* collection =
        secret_collection_for_alias_sync(connection.service, "default", SECRET_COLLECTION_NONE, nullptr, nullptr);
    ASSERT_NE(collection, nullptr);
    GHashTable* attributes = attributesOf(query);
    // The length is passed explicitly so that zero bytes are kept; -1 would make libsecret stop at
    // the first one.
    SecretValue* value =
        secret_value_new(reinterpret_cast<const gchar*>(data.data()), gssize(data.size()), "text/plain");
    // SECRET_ITEM_CREATE_NONE is what makes a second item: with SECRET_ITEM_CREATE_REPLACE the
    // service would overwrite the one with the same attributes.
    SecretItem* item = secret_item_create_sync(collection, SecretKeychain::itemSchema(), attributes, "elsewhere", value,
                                               SECRET_ITEM_CREATE_NONE, nullptr, nullptr);
    EXPECT_NE(item, nullptr);
    if (item)
        g_object_unref(item);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    g_object_unref(collection);
}

KeychainBytes bytesOf(std::initializer_list<int> values)
{
    KeychainBytes bytes;
    for (int v : values)
        bytes.push_back(static_cast<unsigned char>(v));
    return bytes;
}

// Each test case has items of its own; the keyring session is shared by the whole run.
KeychainQuery queryForThisTest(const std::string& account = "credentials")
{
    // For a parameterized test both names contain a slash: "Data/SecretKeychainRoundTrip" and
    // "StoredBytesComeBackUnchanged/key" become
    // "zv.test.Data.SecretKeychainRoundTrip.StoredBytesComeBackUnchanged.key". Each row thus gets
    // its own item, and add() doesn't meet one left by another row.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string service = std::string("zv.test.") + info->test_suite_name() + "." + info->name();
    for (char& c : service) {
        if (c == '/')
            c = '.';
    }
    return {service, account};
}

// ---- the probe: operations in a process of their own ----

struct ProbeResult
{
    int status = -1;
    long long milliseconds = -1;
};

// The first word of the command is the program and the rest are its arguments, so a wrapper can
// stand in front of the probe. A line such as "add.present 5 12" has three fields and becomes one
// entry; other lines, like the empty piece after the last newline, are skipped. A bad exit code is
// reported without stopping, and the results may then be incomplete.
std::map<std::string, ProbeResult> runProbe(const QStringList& command, const QProcessEnvironment& environment)
{
    const ProcessRun run = runProcess(command.first(), command.mid(1), {}, environment);
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput.toStdString();
    std::map<std::string, ProbeResult> results;
    for (const QByteArray& line : run.output.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3)
            results[fields[0].toStdString()] = {fields[1].toInt(), fields[2].toLongLong()};
    }
    return results;
}

// Walks a fixed list instead of the results, since an empty map would otherwise pass. The names
// must match those the probe prints.
void expectEveryOperationFailsFast(const std::map<std::string, ProbeResult>& results)
{
    const char* operations[] = {"copyMatching.present", "copyMatching.absent", "update.present", "update.absent",
                                "add.present",          "add.absent",          "remove.present", "remove.absent"};
    for (const char* operation : operations) {
        SCOPED_TRACE(operation);
        const auto found = results.find(operation);
        ASSERT_NE(found, results.end());
        EXPECT_EQ(found->second.status, static_cast<int>(KeychainStatus::failure));
        // The time covers the operation alone, not the start of the process. The bound catches a
        // call that sits waiting for a prompt or a reply.
        EXPECT_LT(found->second.milliseconds, 2000);
    }
}

} // namespace

// ---- items ----

struct RoundTripRow
{
    // Becomes part of the test's name, so it must be unique among the rows and made of letters and
    // digits.
    const char* name;
    KeychainBytes data;
};

class SecretKeychainRoundTrip : public ::testing::TestWithParam<RoundTripRow>
{
};

TEST_P(SecretKeychainRoundTrip, StoredBytesComeBackUnchanged)
{
    const KeychainQuery query = queryForThisTest();
    ASSERT_EQ(SecretKeychain::add(query, GetParam().data, "声笺登录凭据"), KeychainStatus::success);

    KeychainBytes read;
    ASSERT_EQ(SecretKeychain::copyMatching(query, read), KeychainStatus::success);
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead of the contents.
    EXPECT_TRUE(read == GetParam().data) << "read " << read.size() << " of " << GetParam().data.size() << " bytes";
}

// The counter is an int because an unsigned char would wrap from 255 to 0 and never end the loop.
RoundTripRow allByteValues()
{
    RoundTripRow row{"allByteValues", {}};
    for (int v = 0; v < 256; ++v)
        row.data.push_back(static_cast<unsigned char>(v));
    return row;
}

// Fills 128 KiB from a linear congruential generator with a fixed seed, so each run stores the
// same bytes. Unsigned overflow wraps by definition. The byte comes from bits 16 to 23, as the low
// bits repeat after short periods: the first state is 3554416254, which gives 220.
RoundTripRow largestCredentials()
{
    RoundTripRow row{"largestCredentials", KeychainBytes(131072)};
    unsigned state = 12345;
    for (unsigned char& byte : row.data) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(state >> 16);
    }
    return row;
}

// KeychainBytes(32, 0xFF) needs its parentheses: they mean 32 bytes of 0xFF, where braces would
// mean the two bytes 32 and 255.
INSTANTIATE_TEST_SUITE_P(Data, SecretKeychainRoundTrip,
                         ::testing::Values(RoundTripRow{"singleNul", bytesOf({0})},
                                           RoundTripRow{"nulsAndFF", bytesOf({0xFF, 0, 0, 0xFF, 0, 0x41})},
                                           RoundTripRow{"key", KeychainBytes(32, 0xFF)}, allByteValues(),
                                           largestCredentials()),
                         [](const ::testing::TestParamInfo<RoundTripRow>& row) { return row.param.name; });

TEST(SecretKeychain, UpdateReplacesTheDataOfTheOneItemAndKeepsItsLabel)
{
    const KeychainQuery query = queryForThisTest();
    ASSERT_EQ(SecretKeychain::add(query, bytesOf({1, 2, 3}), "声笺登录凭据"), KeychainStatus::success);

    ASSERT_EQ(SecretKeychain::update(query, bytesOf({9, 0, 8})), KeychainStatus::success);

    // Read from the service itself, because copyMatching() returns data only and could not show a
    // second item or a changed label.
    const auto items = storedItems(query);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].first, "声笺登录凭据");
    EXPECT_EQ(items[0].second, bytesOf({9, 0, 8}));
}

TEST(SecretKeychain, UpdateWithoutAnItemIsItemNotFoundAndCreatesNothing)
{
    const KeychainQuery query = queryForThisTest();

    EXPECT_EQ(SecretKeychain::update(query, bytesOf({1})), KeychainStatus::itemNotFound);
    EXPECT_TRUE(storedItems(query).empty());
}

TEST(SecretKeychain, CopyMatchingWithoutAnItemIsItemNotFound)
{
    // Only the status is checked here; the test sets no rule for what becomes of the old contents.
    KeychainBytes read = bytesOf({7});
    EXPECT_EQ(SecretKeychain::copyMatching(queryForThisTest(), read), KeychainStatus::itemNotFound);
}

TEST(SecretKeychain, AddWhenAnItemExistsIsDuplicateItemAndChangesNothing)
{
    const KeychainQuery query = queryForThisTest();
    ASSERT_EQ(SecretKeychain::add(query, bytesOf({1}), "first"), KeychainStatus::success);

    // Data and label both differ from the first call, so overwriting either one would show below.
    EXPECT_EQ(SecretKeychain::add(query, bytesOf({2}), "second"), KeychainStatus::duplicateItem);

    const auto items = storedItems(query);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].first, "first");
    EXPECT_EQ(items[0].second, bytesOf({1}));
}

TEST(SecretKeychain, AccountsOfOneServiceAreSeparateItems)
{
    const KeychainQuery credentials = queryForThisTest("credentials");
    const KeychainQuery regression = queryForThisTest("storage-regression");
    ASSERT_EQ(SecretKeychain::add(credentials, bytesOf({1}), "a"), KeychainStatus::success);
    ASSERT_EQ(SecretKeychain::add(regression, bytesOf({2}), "b"), KeychainStatus::success);

    // The two queries differ in the account alone, so a removal that matched by service would take
    // the second item as well.
    ASSERT_EQ(SecretKeychain::remove(credentials), KeychainStatus::success);

    KeychainBytes read;
    EXPECT_EQ(SecretKeychain::copyMatching(credentials, read), KeychainStatus::itemNotFound);
    ASSERT_EQ(SecretKeychain::copyMatching(regression, read), KeychainStatus::success);
    EXPECT_EQ(read, bytesOf({2}));
}

TEST(SecretKeychain, FindsAnItemStoredByAnotherProgram)
{
    const KeychainQuery query = queryForThisTest();
    ASSERT_TRUE(storeKeyringItem(QString::fromStdString(query.service), QString::fromStdString(query.account),
                                 "stored elsewhere"));

    KeychainBytes read;
    ASSERT_EQ(SecretKeychain::copyMatching(query, read), KeychainStatus::success);
    EXPECT_EQ(std::string(read.begin(), read.end()), "stored elsewhere");
}

TEST(SecretKeychain, UpdateReachesEveryDuplicate)
{
    const KeychainQuery query = queryForThisTest();
    ASSERT_EQ(SecretKeychain::add(query, bytesOf({1}), "ours"), KeychainStatus::success);
    // Has to follow add(), which would answer duplicateItem if a matching item were already there.
    createDuplicate(query, bytesOf({2}));

    ASSERT_EQ(SecretKeychain::update(query, bytesOf({3})), KeychainStatus::success);

    const auto items = storedItems(query);
    ASSERT_EQ(items.size(), 2u);
    for (const auto& [label, data] : items)
        EXPECT_EQ(data, bytesOf({3})) << label;
}

TEST(SecretKeychain, RemoveDeletesEveryDuplicate)
{
    const KeychainQuery query = queryForThisTest();
    ASSERT_EQ(SecretKeychain::add(query, bytesOf({1}), "ours"), KeychainStatus::success);
    createDuplicate(query, bytesOf({2}));
    // Confirms that the duplicate really exists; otherwise the test could pass after removing a
    // single item.
    ASSERT_EQ(storedItems(query).size(), 2u);

    ASSERT_EQ(SecretKeychain::remove(query), KeychainStatus::success);

    EXPECT_TRUE(storedItems(query).empty());
    KeychainBytes read;
    EXPECT_EQ(SecretKeychain::copyMatching(query, read), KeychainStatus::itemNotFound);
}

// Unlike update() and copyMatching(), remove() doesn't report itemNotFound, so a caller can repeat
// it.
TEST(SecretKeychain, RemoveWithoutAnItemSucceeds)
{
    EXPECT_EQ(SecretKeychain::remove(queryForThisTest()), KeychainStatus::success);
}

// ---- keyrings that can't answer ----

TEST(SecretKeychainUnavailable, LockedDefaultCollectionFailsEveryOperationWithoutPrompt)
{
    // A keyring session of its own: a locked collection can't be unlocked again without a prompt.
    const auto results =
        runProbe({QStringLiteral(ZV_WITH_KEYRING), QStringLiteral(ZV_SECRET_KEYCHAIN_PROBE), QStringLiteral("locked")},
                 QProcessEnvironment::systemEnvironment());
    // The probe exits with 2 when it can't store its item or lock the collection, which runProbe()
    // reports. The absent item must give failure too, not itemNotFound: a locked keyring is not to
    // be taken for an empty one.
    expectEveryOperationFailsFast(results);
}

TEST(SecretKeychainUnavailable, NoSessionBusFailsEveryOperationAtOnce)
{
    QTemporaryDir emptyRuntime;
    ASSERT_TRUE(emptyRuntime.isValid());
    struct Row
    {
        const char* name;
        std::optional<QString> busAddress;
    };
    const Row rows[] = {
        // With a display, glib would otherwise launch a bus daemon of its own.
        {"noAddressAndNoBusSocket", std::nullopt},
        {"addressOfAMissingSocket", QStringLiteral("unix:path=%1/missing").arg(emptyRuntime.path())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        if (row.busAddress)
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), *row.busAddress);
        // With no address set, glib looks for a socket named "bus" in this folder, so the real
        // runtime folder would lead it to the user's session bus.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), emptyRuntime.path());
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));
        const auto results = runProbe({QStringLiteral(ZV_SECRET_KEYCHAIN_PROBE), QStringLiteral("plain")}, environment);
        expectEveryOperationFailsFast(results);
        EXPECT_TRUE(QDir(emptyRuntime.path()).isEmpty()) << "something was started in the runtime folder";
    }
}

// ---- the lock ----

// Permission bits of a file, or -1 when it doesn't exist.
int modeOf(const QString& path)
{
    struct stat st
    {
    };
    // Any failure of stat() gives -1, not just a missing file, and a symbolic link is followed to
    // its target.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type: a regular file's 0100600 becomes 0600.
    return int(st.st_mode & 07777);
}

// Sets or removes environment variables for one scope.
class ScopedEnvironment
{
public:
    void set(const char* name, const std::optional<std::string>& value)
    {
        // Only the first change of a name saves its old value, so setting it twice still restores
        // what stood before the scope. The value is copied because setenv() may invalidate the
        // pointer from getenv().
        if (!m_saved.count(name)) {
            const char* old = std::getenv(name);
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    // An empty optional means the variable was unset, which is restored by unsetting it and not by
    // an empty string.
    std::map<std::string, std::optional<std::string>> m_saved;
};

TEST(KeychainLock, LockFileLivesInTheRuntimeFolderElseInTheCacheOfHome)
{
    QTemporaryDir runtime;
    QTemporaryDir home;
    ASSERT_TRUE(runtime.isValid() && home.isValid());
    struct Row
    {
        const char* name;
        std::optional<std::string> runtime;
        QString expectedFile;
    };
    const Row rows[] = {
        {"runtimeFolder", runtime.path().toStdString(), runtime.filePath(QStringLiteral("zovevide-keychain.lock"))},
        {"noRuntimeFolder", std::nullopt, home.filePath(QStringLiteral(".cache/zovevide-keychain.lock"))},
        {"runtimeFolderMissing", runtime.filePath(QStringLiteral("gone")).toStdString(),
         home.filePath(QStringLiteral(".cache/zovevide-keychain.lock"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The last two rows expect the same file, so the one left by the earlier row must go or it
        // would satisfy the later check.
        QFile::remove(row.expectedFile);
        ScopedEnvironment environment;
        environment.set("XDG_RUNTIME_DIR", row.runtime);
        environment.set("HOME", home.path().toStdString());
        {
            const KeychainLock lock;
            EXPECT_TRUE(lock.held());
        }
        // Checked after the lock is released: the file is expected to stay.
        EXPECT_EQ(modeOf(row.expectedFile), 0600);
    }
    // The home began as an empty temporary folder, so taking the lock must have made this folder,
    // closed to other users.
    EXPECT_EQ(modeOf(home.filePath(QStringLiteral(".cache"))), 0700);
}

TEST(KeychainLock, SymlinkAtTheLockPathIsNotFollowed)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString target = runtime.filePath(QStringLiteral("elsewhere"));
    // The target doesn't exist, so an open that followed the link and created the file would leave
    // it behind for the last check to find.
    ASSERT_TRUE(QFile::link(target, runtime.filePath(QStringLiteral("zovevide-keychain.lock"))));
    ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", runtime.path().toStdString());

    const KeychainLock lock;

    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(KeychainLock, SecondProcessWaitsUntilTheFirstReleases)
{
    // Held by pointer so that the test can release it midway with reset().
    auto lock = std::make_unique<KeychainLock>();
    ASSERT_TRUE(lock->held());
    // A new program, not a bare fork: a forked child would share the parent's locked descriptor.
    QProcess second;
    second.start(QStringLiteral(ZV_SECRET_KEYCHAIN_PROBE), {QStringLiteral("lock")});
    ASSERT_TRUE(second.waitForStarted());

    EXPECT_FALSE(second.waitForFinished(300)) << "the second process took the lock while the first held it";
    lock.reset();
    ASSERT_TRUE(second.waitForFinished(10000)) << "the second process never got the lock";
    // The exit code means something only after a normal exit; 0 then says that the second process
    // held the lock.
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
}
