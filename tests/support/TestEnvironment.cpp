/*
 * Points Qt and the XDG variables at folders made for the test run. prepareProcess() fills in the
 * platform and the runtime folder where the environment leaves them empty; the listener then makes
 * a new root before a test and removes it afterwards. g_root carries the current root from the
 * listener to currentRoot().
 */
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

namespace TestEnvironment {
namespace {
// Empty while no test is running.
QString g_root;
std::unique_ptr<QTemporaryDir> g_runtimeDir;
} // namespace

void prepareProcess()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // Qt warns without a runtime folder, and it must be private to the user.
        g_runtimeDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zv-runtime-XXXXXX"));
        QFile::setPermissions(g_runtimeDir->path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(g_runtimeDir->path()));
    }
}

// googletest calls this before it constructs the test's fixture, so SetUp() already sees the new
// folders.
void PerTestFolders::OnTestStart(const ::testing::TestInfo&)
{
    m_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zv-test-XXXXXX"));
    g_root = m_root->path();
    const QDir root(g_root);
    for (const char* name : {"data", "cache", "config", "state"})
        root.mkpath(QString::fromLatin1(name));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.filePath(QStringLiteral("cache"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(root.filePath(QStringLiteral("state"))));
}

void PerTestFolders::OnTestEnd(const ::testing::TestInfo&)
{
    // Deletes the folder with what the test left in it.
    m_root.reset();
    g_root.clear();
}

QString currentRoot()
{
    return g_root;
}

} // namespace TestEnvironment
