// The helpers hand out nothing unless the application, signed with their own certificate, started them.

#include "helpers/HelperTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Shows that the helpers give their secrets only when both they and the program that started them
// carry the right signature. SetUp stores credentials and a library key through the trusted
// parent, so an empty answer later means a refusal and not an empty keyring. The tests then vary
// one side at a time: another parent, a changed or unsigned helper, or a parent that has already
// gone.
const QByteArray storedCredentials = QByteArrayLiteral(R"({"accessToken":"secret"})");

// A signed file copied elsewhere (with its signature) and, if asked, with one byte added.
QString copySigned(const QTemporaryDir& directory, const QString& source, bool modify)
{
    // The copy keeps its file name, so two copies of the same program need separate directories:
    // QFile::copy does not overwrite.
    const QString target = directory.filePath(QFileInfo(source).fileName());
    EXPECT_TRUE(QFile::copy(source, target));
    EXPECT_TRUE(QFile::copy(source + QStringLiteral(".sig"), target + QStringLiteral(".sig")));
    if (modify) {
        QFile file(target);
        EXPECT_TRUE(file.open(QIODevice::Append));
        // The length is given because "\0" taken as a C string would write nothing. The added byte
        // changes the digest while the copied signature stays as it was.
        file.write("\0", 1);
    }
    return target;
}

QString copyUnsigned(const QTemporaryDir& directory, const QString& source)
{
    const QString target = directory.filePath(QFileInfo(source).fileName());
    EXPECT_TRUE(QFile::copy(source, target));
    return target;
}

class ParentTrustTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_directory.isValid());
        clearKeyringItems(credentialsService);
        clearKeyringItems(libraryKeyService);
        ASSERT_EQ(runTrusted(HelperPaths::vaultkin(), {QStringLiteral("save"), QStringLiteral("credentials")},
                             storedCredentials)
                      .exitCode,
                  0);
        // The key must exist beforehand; otherwise a refused razoduzu could not be told from one
        // with no key to give.
        const ProcessRun key = runTrusted(HelperPaths::razoduzu(), {QStringLiteral("get-or-create")});
        ASSERT_EQ(key.exitCode, 0);
        ASSERT_EQ(key.output.size(), 32);
    }

    // Both helpers with the commands that would hand out their secret.
    struct Helper
    {
        const char* name;
        QString path;
        QStringList arguments;
    };
    std::vector<Helper> helpers() const
    {
        return {{"vaultkin", HelperPaths::vaultkin(), {QStringLiteral("read"), QStringLiteral("credentials")}},
                {"razoduzu", HelperPaths::razoduzu(), {QStringLiteral("get-or-create")}}};
    }

    // A refusal is status 1 with both streams empty. razoduzu uses 2 when it has no usable key, so
    // 1 also shows that the run did not end there.
    static void expectRefused(const ProcessRun& run)
    {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.output.isEmpty());
        EXPECT_TRUE(run.errorOutput.isEmpty());
    }

    QTemporaryDir m_directory;
};

TEST_F(ParentTrustTest, TheSignedApplicationGetsTheSecrets)
{
    EXPECT_EQ(runTrusted(HelperPaths::vaultkin(), {QStringLiteral("read"), QStringLiteral("credentials")}).output,
              storedCredentials);
    EXPECT_EQ(runTrusted(HelperPaths::razoduzu(), {QStringLiteral("read")}).output.size(), 32);
}

TEST_F(ParentTrustTest, OtherParentsAreRefused)
{
    struct Parent
    {
        const char* name;
        QString program;
        QStringList leadingArguments;
    };
    // In the shell row, $0 is the helper's path and "$@" its arguments. The trailing exit keeps
    // the shell from replacing itself with the helper, so the shell really is the parent, and it
    // passes the status on.
    const std::vector<Parent> parents = {
        {"a shell", QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral(R"("$0" "$@"; exit $?)")}},
        {"an unsigned program", QStringLiteral(ZV_PARENT_UNSIGNED), {}},
        {"signed as the application by another certificate", QStringLiteral(ZV_PARENT_OTHER_CERTIFICATE), {}},
        {"signed by the same certificate as another program", QStringLiteral(ZV_PARENT_OTHER_IDENTIFIER), {}},
        {"the signed application, modified", copySigned(m_directory, HelperPaths::trustedParent(), true), {}},
    };
    for (const auto& parent : parents) {
        for (const auto& helper : helpers()) {
            SCOPED_TRACE(std::string(parent.name) + " starting " + helper.name);
            expectRefused(
                runProcess(parent.program, parent.leadingArguments + QStringList{helper.path} + helper.arguments));
        }
    }
    // And the test program itself, an unsigned program of the same user.
    for (const auto& helper : helpers()) {
        SCOPED_TRACE(std::string("test program starting ") + helper.name);
        // Started directly, the helper has this test process as its parent.
        expectRefused(runProcess(helper.path, helper.arguments));
    }
}

TEST_F(ParentTrustTest, HelpersThatAreNotTheSignedOnesRefuse)
{
    for (const auto& helper : helpers()) {
        QTemporaryDir unsignedDirectory;
        QTemporaryDir modifiedDirectory;
        const QString unsignedCopy = copyUnsigned(unsignedDirectory, helper.path);
        const QString modifiedCopy = copySigned(modifiedDirectory, helper.path, true);
        for (const QString& copy : {unsignedCopy, modifiedCopy}) {
            SCOPED_TRACE(std::string(helper.name) + " " + copy.toStdString());
            // The parent is the trusted one, so only the helper's own signature can be the reason
            // for the refusal.
            expectRefused(runTrusted(copy, helper.arguments));
        }
        // The signature belongs to the bytes, not to the place.
        SCOPED_TRACE(std::string(helper.name) + " moved with its signature");
        QTemporaryDir movedDirectory;
        // Status 0 shows that copying alone does no harm, so the refusals above come from the
        // missing signature or the added byte.
        EXPECT_EQ(runTrusted(copySigned(movedDirectory, helper.path, false), helper.arguments).exitCode, 0);
    }
}

TEST_F(ParentTrustTest, AnOrphanedHelperIsRefused)
{
    // The exit status is lost with the parent; what matters is that nothing is handed out. `cat`
    // reads until the orphan, too, has closed the pipe.
    for (const auto& helper : helpers()) {
        SCOPED_TRACE(helper.name);
        // Here $0 is the trusted parent, and "$@" holds --orphan, the helper and its arguments.
        // The parent exits at once, while the child waits for its parent process id to change
        // before it runs the helper.
        const ProcessRun run =
            runProcess(QStringLiteral("/bin/sh"),
                       QStringList{QStringLiteral("-c"), QStringLiteral(R"("$0" "$@" | cat)"),
                                   HelperPaths::trustedParent(), QStringLiteral("--orphan"), helper.path} +
                           helper.arguments);
        // A pipeline returns the status of its last command, so this is the status of cat and says
        // nothing about the helper.
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.output.isEmpty());
    }
}

} // namespace
