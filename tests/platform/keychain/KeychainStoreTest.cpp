/*
 * Runs shell scripts in the helper's place and checks what KeychainStore makes of them. A request
 * first has its account and input size checked; then the helper gets the command and account as
 * arguments and the input on its standard input, and its output comes back only if it ended with
 * status 0. Refusals and failed runs surface as KeychainError, a helper that can't be started as
 * HelperLaunchError. The last tests cover HelperProcess, which reports how a run ended, and where
 * the helpers are looked for.
 */
#include "platform/keychain/KeychainStore.h"

#include "domain/account/KeychainError.h"
#include "platform/keychain/HelperLaunchError.h"
#include "platform/keychain/HelperProcess.h"

#include "platform/keychain/FakeHelperTest.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <chrono>
#include <optional>

#include <csignal>

using namespace std::chrono_literals;

namespace {

const QString credentials = QStringLiteral("credentials");

// Bytes of every value, newlines and NULs included, so nothing may treat them as text.
QByteArray binaryBytes(qsizetype size)
{
    // 7 is odd, so i * 7 takes all 256 values within each block of 256 bytes. i / 256 shifts every
    // block by one more: byte 0 is 0, byte 256 is (1792 + 1) % 256 = 1. A block lost or swapped
    // therefore shows up in a comparison.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 256) % 256);
    return bytes;
}

using KeychainStoreTest = FakeHelperTest;

TEST_F(KeychainStoreTest, RefusedRequestsStartNoHelper)
{
    // This helper would succeed, so the error can't be its doing.
    installHelper("exit 0");
    struct Row
    {
        const char* name;
        QString account;
        qsizetype inputSize;
    };
    // Each row breaks one rule only: the bad accounts come with no input, and the input that is
    // too long comes with a good account.
    const Row rows[] = {
        {"account in another case", QStringLiteral("Credentials"), 0},
        {"empty account", QString(), 0},
        {"account with trailing space", QStringLiteral("credentials "), 0},
        {"input one byte over the limit", credentials, KeychainStore::inputLimit + 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray input = binaryBytes(row.inputSize);
        EXPECT_EQ(keychainStatusOf([&] { KeychainStore::runHelper(QStringLiteral("save"), row.account, input); }),
                  KeychainError::refusedStatus);
    }
    // A script notes its start before its body runs, so even a helper started and then ignored
    // would be counted.
    EXPECT_EQ(starts(), 0);
}

TEST_F(KeychainStoreTest, HelperGetsExactlyCommandThenAccount)
{
    // printf repeats its format for each argument, so the file holds the count and then one
    // argument a line: "2", "read", "credentials" for the first row.
    installHelper(R"(printf '%s\n' "$#" "$@" > arguments)");
    struct Row
    {
        const char* name;
        QString command;
        QString account;
    };
    // The last row would come out split or with $HOME expanded if a shell stood between the store
    // and the helper. It also shows that the store passes on commands it doesn't know.
    const Row rows[] = {
        {"read credentials", QStringLiteral("read"), credentials},
        {"delete storage-regression", QStringLiteral("delete"), QStringLiteral("storage-regression")},
        {"command with blanks and quotes stays one argument", QStringLiteral("a 'b' \"c\" $HOME"), credentials},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(KeychainStore::runHelper(row.command, row.account, {}), QByteArray());
        EXPECT_EQ(contents(QStringLiteral("arguments")),
                  "2\n" + row.command.toUtf8() + '\n' + row.account.toUtf8() + '\n');
    }
    EXPECT_EQ(starts(), 3);
}

TEST_F(KeychainStoreTest, InputOfExactlyTheLimitReachesTheHelperIntact)
{
    installHelper("cat > received");
    // With the refused input of one byte more, this pins the limit itself as the largest size
    // allowed.
    const QByteArray input = binaryBytes(KeychainStore::inputLimit);
    EXPECT_EQ(KeychainStore::runHelper(QStringLiteral("save"), credentials, input), QByteArray());
    EXPECT_EQ(contents(QStringLiteral("received")), input);
}

TEST_F(KeychainStoreTest, OutputIsReturnedByteExact)
{
    // Larger than a pipe buffer, so it must be drained while the helper is still writing.
    const QByteArray stored = binaryBytes(300000);
    putFile(QStringLiteral("stored"), stored);
    installHelper("cat stored");
    EXPECT_EQ(KeychainStore::runHelper(QStringLiteral("read"), credentials, {}), stored);
}

TEST_F(KeychainStoreTest, HelperWithoutOutputGivesZeroBytes)
{
    installHelper("exit 0");
    // No output is a valid answer, not an error; the single start below shows that it came from a
    // real run.
    const QByteArray result = KeychainStore::runHelper(QStringLiteral("read"), credentials, {});
    EXPECT_TRUE(result.isEmpty());
    EXPECT_EQ(starts(), 1);
}

TEST_F(KeychainStoreTest, HelperStandardErrorGoesToTheNullDevice)
{
    // $$ is the script's own shell, so the link read is that of the standard error it was started
    // with, not of readlink's. The result must be "data" alone, without the diagnostic.
    installHelper("echo 'diagnostic text' >&2\nreadlink /proc/$$/fd/2 > stderr-target\nprintf data");
    EXPECT_EQ(KeychainStore::runHelper(QStringLiteral("read"), credentials, {}), QByteArray("data"));
    EXPECT_EQ(contents(QStringLiteral("stderr-target")), QByteArray("/dev/null\n"));
}

TEST_F(KeychainStoreTest, HelperThatDoesNotEndWithStatusZeroFails)
{
    struct Row
    {
        const char* name;
        QByteArray body;
        QString command;
    };
    // Output written before the failure doesn't count: the call throws, so the partial bytes never
    // reach the caller.
    const Row rows[] = {
        {"output then status 1", "printf 'partial secret'\nexit 1", QStringLiteral("read")},
        {"unknown command refused by the helper", "case \"$1\" in read|save|delete) printf ok ;; *) exit 1 ;; esac",
         QStringLiteral("list")},
        {"killed by SIGKILL", "printf 'partial'\nkill -KILL $$", QStringLiteral("read")},
        {"crashed with SIGSEGV", "kill -SEGV $$\nexit 0", QStringLiteral("read")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        installHelper(row.body);
        EXPECT_EQ(keychainStatusOf([&] { KeychainStore::runHelper(row.command, credentials, {}); }),
                  KeychainError::helperFailedStatus);
    }
    // Unlike a refused request, each of these did start its helper, the unknown command included.
    EXPECT_EQ(starts(), 4);
}

TEST_F(KeychainStoreTest, HelperThatExitsWithoutReadingItsInputCannotEndTheApplication)
{
    // Whatever the test runner inherited, a broken pipe must not be able to end us by default.
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    // The action is process-wide, so the one found here is put back at the end for the tests that
    // follow.
    struct sigaction previous = {};
    ASSERT_EQ(::sigaction(SIGPIPE, &defaultAction, &previous), 0);

    struct Row
    {
        const char* name;
        QByteArray body;
        // Empty where the call must succeed although its input was not read.
        std::optional<qint32> status;
    };
    const Row rows[] = {
        {"status 0 decides", "exit 0", std::nullopt},
        {"status 3 decides", "exit 3", KeychainError::helperFailedStatus},
    };
    // More than a pipe buffer holds, so writing runs into the closed pipe.
    const QByteArray input = binaryBytes(KeychainStore::inputLimit);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        installHelper(row.body);
        if (row.status) {
            EXPECT_EQ(keychainStatusOf([&] { KeychainStore::runHelper(QStringLiteral("save"), credentials, input); }),
                      row.status);
        } else {
            EXPECT_EQ(KeychainStore::runHelper(QStringLiteral("save"), credentials, input), QByteArray());
        }
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(KeychainStoreTest, HangingHelperIsKilledAtTheTimeLimit)
{
    // The application waits this long; the test runs the same path with a shorter limit.
    EXPECT_EQ(KeychainStore::timeLimit, 5s);
    const std::chrono::milliseconds limit = 300ms;
    // It reads nothing either, so the limit has to cover writing the input too.
    installHelper("echo $$ > pid\nexec sleep 60");
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(keychainStatusOf([&] {
                  KeychainStore::runHelperWithin(limit, QStringLiteral("save"), credentials,
                                                 binaryBytes(KeychainStore::inputLimit));
              }),
              KeychainError::helperFailedStatus);
    // The call must last between 250 and 2300 ms: long enough to show that it waited for the
    // limit, far too short for the helper's sleep of 60 seconds to have ended by itself.
    EXPECT_GE(elapsed.elapsed(), limit.count() - 50);
    EXPECT_LT(elapsed.elapsed(), limit.count() + 2000);

    // exec keeps the shell's pid, so the number in the file is that of the sleeping process
    // itself. It must be gone altogether, since a killed but unreaped process would still be
    // found.
    bool isNumber = false;
    const qint64 pid = contents(QStringLiteral("pid")).trimmed().toLongLong(&isNumber);
    ASSERT_TRUE(isNumber);
    EXPECT_FALSE(processExists(pid)) << "the helper was not killed and reaped";
}

TEST_F(KeychainStoreTest, HelperThatCannotBeStartedGivesTheLaunchError)
{
    struct Row
    {
        const char* name;
        bool installed;
        bool executable;
    };
    // The missing helper comes first: the file installed for the second row stays in the folder.
    const Row rows[] = {
        {"missing", false, false},
        {"not executable", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.installed)
            installHelper("exit 0", row.executable);
        // Caught by hand, as the error's path, reason and description are checked too.
        try {
            KeychainStore::runHelper(QStringLiteral("read"), credentials, {});
            ADD_FAILURE() << "the call succeeded";
        } catch (const HelperLaunchError& error) {
            EXPECT_EQ(error.path(), helperPath());
            EXPECT_FALSE(error.reason().isEmpty());
            EXPECT_EQ(error.description(), u"无法启动辅助程序“Vaultkin”：" + error.reason());
        } catch (const std::exception& other) {
            ADD_FAILURE() << "another error: " << other.what();
        }
    }
    EXPECT_EQ(starts(), 0);
}

TEST(KeychainError, HasOnlyThePlatformsGenericDescription)
{
    // Both statuses give the same text, so only status() tells a refusal from a failed run.
    for (const qint32 status : {KeychainError::refusedStatus, KeychainError::helperFailedStatus}) {
        const KeychainError error(status);
        EXPECT_EQ(error.status(), status);
        EXPECT_EQ(error.description(), QStringLiteral("未能完成操作。（“ZovevideMac.KeychainError”错误0。）"));
    }
}

using HelperProcessTest = FakeHelperTest;

TEST_F(HelperProcessTest, ReportsHowTheRunEnded)
{
    struct Row
    {
        const char* name;
        QByteArray body;
        bool exitedNormally;
        // Compared only after a normal exit; the -1 in the other rows is a filler.
        int exitCode;
        bool timedOut;
        QByteArray output;
    };
    // A non-zero status keeps its output here, where KeychainStore would throw. A run past the
    // limit reports none, though "early" was written before the sleep.
    const Row rows[] = {
        {"status 7 with output", "printf out\nexit 7", true, 7, false, "out"},
        {"terminated by a signal", "kill -TERM $$", false, -1, false, {}},
        {"past the limit", "printf early\nexec sleep 60", false, -1, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        installHelper(row.body);
        // The limit holds for every row, so the first two scripts must end within it.
        const HelperRun run = HelperProcess::run(helperPath(), {}, {}, 300ms);
        EXPECT_EQ(run.exitedNormally, row.exitedNormally);
        if (row.exitedNormally) {
            EXPECT_EQ(run.exitCode, row.exitCode);
        }
        EXPECT_EQ(run.timedOut, row.timedOut);
        EXPECT_EQ(run.output, row.output);
    }
}

TEST(HelperProcess, HelpersDirectoryComesFromTheEnvironmentOrBesideTheApplication)
{
    const ScopedEnvironmentVariable saved("ZOVEVIDE_HELPERS_DIR", QByteArray("/opt/helpers here"));
    // cleanPath resolves the "..": an application in /a/bin gives /a/libexec/zovevide. The
    // comparisons below thus ask for the path in its resolved form.
    const QString besideApplication =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../libexec/zovevide"));
    EXPECT_FALSE(besideApplication.contains(QStringLiteral("..")));

    EXPECT_EQ(HelperProcess::helpersDirectory(), QStringLiteral("/opt/helpers here"));
    EXPECT_EQ(HelperProcess::location(QStringLiteral("Vaultkin")), QStringLiteral("/opt/helpers here/Vaultkin"));

    // Set but empty counts as not set; otherwise helpers would be sought under an empty path.
    qputenv("ZOVEVIDE_HELPERS_DIR", "");
    EXPECT_EQ(HelperProcess::helpersDirectory(), besideApplication);

    qunsetenv("ZOVEVIDE_HELPERS_DIR");
    EXPECT_EQ(HelperProcess::helpersDirectory(), besideApplication);
    EXPECT_EQ(HelperProcess::location(QStringLiteral("Razoduzu")), besideApplication + QStringLiteral("/Razoduzu"));
}

} // namespace
