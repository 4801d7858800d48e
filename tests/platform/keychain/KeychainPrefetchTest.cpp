/*
 * Checks that a keychain helper run begun ahead of need serves like one started on request.
 * Constructing a KeychainPrefetch starts the run; the first runHelper with the same command and
 * account takes its outcome, output or failure, while a different first request waits for the run
 * to end and discards it. The scripts leave files in the fixture's folder, "log", "starts" and
 * "pid", which show what ran and in which order.
 */
#include "platform/keychain/KeychainPrefetch.h"

#include "domain/account/KeychainError.h"
#include "platform/keychain/HelperLaunchError.h"

#include "platform/keychain/FakeHelperTest.h"
#include "support/TestSupport.h"

#include <QFile>

#include <functional>
#include <optional>

namespace {

const QString read = QStringLiteral("read");
const QString credentials = QStringLiteral("credentials");

// A keychain of one file per account, like the real helper's items. A read takes a moment, so that a
// request made meanwhile would overlap it unless something makes it wait; "log" shows the order.
constexpr char fileKeychain[] = R"(echo "begin $1 $2" >> log
case "$1" in
read) sleep 0.1; cat "item-$2" 2>/dev/null ;;
save) cat > "item-$2" ;;
delete) rm -f "item-$2" ;;
*) exit 1 ;;
esac
echo "end $1 $2" >> log)";

using KeychainPrefetchTest = FakeHelperTest;

TEST_F(KeychainPrefetchTest, HelperStartsAtOnceAndAnswersTheFirstSameRequest)
{
    // The length is given because the value holds a NUL: 6 bytes, the NUL and 5 more make 12.
    // Without it the array would end at "stored".
    putFile(QStringLiteral("item-credentials"), QByteArray("stored\0bytes", 12));
    installHelper(fileKeychain);
    KeychainPrefetch prefetch(read, credentials);
    // Nobody has asked yet.
    EXPECT_TRUE(waitUntil(
        [this] { return contents(QStringLiteral("log")) == "begin read credentials\nend read credentials\n"; }));

    EXPECT_EQ(prefetch.runHelper(read, credentials, {}), QByteArray("stored\0bytes", 12));
    EXPECT_EQ(starts(), 1);
    // Only the first: a later read asks the keychain again.
    putFile(QStringLiteral("item-credentials"), "changed");
    EXPECT_EQ(prefetch.runHelper(read, credentials, {}), QByteArray("changed"));
    EXPECT_EQ(starts(), 2);
}

TEST_F(KeychainPrefetchTest, FirstSameRequestGetsTheRunsFailureAsItWouldHaveHappened)
{
    struct Row
    {
        const char* name;
        std::optional<QByteArray> helper;
        std::function<void(const std::function<void()>&)> expect;
    };
    const auto keychainFailure = [](const std::function<void()>& call) {
        EXPECT_EQ(keychainStatusOf(call), KeychainError::helperFailedStatus);
    };
    const Row rows[] = {
        {"non-zero status", QByteArray("printf partial\nexit 1"), keychainFailure},
        {"crash", QByteArray("kill -SEGV $$"), keychainFailure},
        {"no helper to start", std::nullopt,
         [](const std::function<void()>& call) { EXPECT_THROW(call(), HelperLaunchError); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The script of the row before would otherwise still be there for the row that needs none.
        QFile::remove(helperPath());
        if (row.helper)
            installHelper(*row.helper);
        // Built outside the expectation: a failed start must not throw here but wait for the
        // request below.
        KeychainPrefetch prefetch(read, credentials);
        row.expect([&prefetch] { prefetch.runHelper(read, credentials, {}); });
    }
    // The folder outlives the rows, so the count adds up: one start for each of the two scripts,
    // none for the missing helper, and no second try after a failure.
    EXPECT_EQ(starts(), 2);
}

TEST_F(KeychainPrefetchTest, OtherRequestFirstWaitsForTheRunAndDropsIt)
{
    struct Row
    {
        const char* name;
        QString command;
        QString account;
        QByteArray input;
        QByteArray logOfTheRequest;
        QByteArray readAfterwards;
    };
    // After the delete, cat finds no file, yet the script ends with a successful echo, so the
    // later read gives zero bytes and no error.
    const Row rows[] = {
        {"save", QStringLiteral("save"), credentials, "new", "begin save credentials\nend save credentials\n", "new"},
        {"delete", QStringLiteral("delete"), credentials, {}, "begin delete credentials\nend delete credentials\n", {}},
        {"read of another account",
         read,
         QStringLiteral("storage-regression"),
         {},
         "begin read storage-regression\nend read storage-regression\n",
         "old"},
    };
    installHelper(fileKeychain);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        putFile(QStringLiteral("item-credentials"), "old");
        putFile(QStringLiteral("log"), {});
        KeychainPrefetch prefetch(read, credentials);

        prefetch.runHelper(row.command, row.account, row.input);
        EXPECT_EQ(contents(QStringLiteral("log")),
                  "begin read credentials\nend read credentials\n" + row.logOfTheRequest);
        // The prefetched answer is gone: this read is a new one.
        EXPECT_EQ(prefetch.runHelper(read, credentials, {}), row.readAfterwards);
        EXPECT_TRUE(contents(QStringLiteral("log")).endsWith("begin read credentials\nend read credentials\n"));
    }
    // Three starts a row (the prefetch, the request and the later read) over three rows.
    EXPECT_EQ(starts(), 9);
}

TEST_F(KeychainPrefetchTest, RunNobodyAskedForIsReapedWithThePrefetch)
{
    installHelper("echo $$ > pid\nsleep 0.1");
    {
        const KeychainPrefetch prefetch(read, credentials);
    }
    // Stays false if the file is missing or empty, so the assertion also shows that the helper got
    // to run.
    bool isNumber = false;
    const qint64 pid = contents(QStringLiteral("pid")).trimmed().toLongLong(&isNumber);
    ASSERT_TRUE(isNumber);
    // A zombie still answers signal 0, so this holds only once the process was waited for, not
    // merely ended.
    EXPECT_FALSE(processExists(pid));
}

} // namespace
