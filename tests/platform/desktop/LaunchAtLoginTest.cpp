/*
 * Drives the login-item switch against files below configHome() and checks both what isEnabled()
 * answers and what is left on disk. The two path helpers name the folder and the one entry in it,
 * and the tests put a file or a folder in the way at those paths to make switching fail. Nothing
 * may exist at either path when a test begins. The last test touches no files and compares only
 * the text made for the Exec line.
 */
#include "domain/core/BuildSettings.h"
#include "platform/desktop/LaunchAtLogin.h"
#include "platform/desktop/LaunchAtLoginError.h"

#include "platform/storage/StorageTestSupport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

using namespace StorageTest;

namespace {

QString autostartFolder()
{
    return configHome() + QStringLiteral("/autostart");
}

QString entryPath()
{
    return autostartFolder() + u'/' + QLatin1String(BuildSettings::bundleIdentifier) + QStringLiteral(".desktop");
}

} // namespace

TEST(LaunchAtLogin, SwitchesTheAutostartEntryOnAndOff)
{
    EXPECT_FALSE(LaunchAtLogin::isEnabled());
    LaunchAtLogin::setEnabled(false);
    // Switching off what was never on must not create the folder as a side effect.
    EXPECT_FALSE(QFileInfo::exists(autostartFolder()));

    LaunchAtLogin::setEnabled(true);
    EXPECT_TRUE(LaunchAtLogin::isEnabled());
    const QString expected = QStringLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=声笺\n"
                                            "Exec=") +
                             LaunchAtLogin::execValue(QCoreApplication::applicationFilePath()) +
                             QStringLiteral("\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(QString::fromUtf8(fileBytes(entryPath())), expected);
    // The entry has to be the only thing in the folder, so a temporary file left by the write
    // would fail here.
    EXPECT_EQ(treeOf(autostartFolder()), QStringList{QFileInfo(entryPath()).fileName()});

    // Already enabled: the entry is left as it is.
    putFile(entryPath(), "[Desktop Entry]\nHidden=false\n");
    // The replaced text has no Exec line, so a rewrite by this second call would show in the bytes
    // compared next.
    LaunchAtLogin::setEnabled(true);
    EXPECT_EQ(fileBytes(entryPath()), "[Desktop Entry]\nHidden=false\n");

    LaunchAtLogin::setEnabled(false);
    EXPECT_FALSE(LaunchAtLogin::isEnabled());
    EXPECT_TRUE(treeOf(autostartFolder()).isEmpty());
    EXPECT_NO_THROW(LaunchAtLogin::setEnabled(false));
}

TEST(LaunchAtLogin, FailsWithTheSystemReasonWhenTheAutostartFolderCannotBeCreated)
{
    // A plain file takes the folder's own path, so no folder can be made there and no entry
    // written below it.
    putFile(autostartFolder());
    try {
        LaunchAtLogin::setEnabled(true);
        FAIL() << "setEnabled(true) did not throw";
    } catch (const LaunchAtLoginError& error) {
        EXPECT_FALSE(error.description().isEmpty());
    }
    EXPECT_FALSE(LaunchAtLogin::isEnabled());
    EXPECT_EQ(fileBytes(autostartFolder()), "in the way");
}

TEST(LaunchAtLogin, AFolderInPlaceOfTheEntryIsNoLoginItem)
{
    // mkpath() makes a folder whose own name ends in ".desktop", at the very path the entry file
    // would have.
    QDir().mkpath(entryPath());
    EXPECT_FALSE(LaunchAtLogin::isEnabled());
    EXPECT_NO_THROW(LaunchAtLogin::setEnabled(false));
    EXPECT_THROW(LaunchAtLogin::setEnabled(true), LaunchAtLoginError);
    // Neither the switch-off, which passes quietly, nor the failed switch-on may remove the
    // folder.
    EXPECT_TRUE(isFolder(entryPath()));
}

TEST(LaunchAtLogin, ExecQuotesTheProgramByTheDesktopEntryRules)
{
    // Each exec is the file's text, without the C++ escapes. A tab becomes the two characters \t
    // within quotes, and a percent sign is doubled but needs no quotes by itself: /opt/100%/app
    // gives /opt/100%%/app.
    struct Row
    {
        const char* name;
        QString program;
        QString exec;
    };
    // The file holds the quoted argument with the string escapes applied on top: a backslash
    // inside quotes becomes four in the file, an escaped "$" becomes \\$.
    const Row rows[] = {
        {"plain path", QStringLiteral("/usr/bin/ZovevideMac"), QStringLiteral("/usr/bin/ZovevideMac")},
        {"space", QStringLiteral("/opt/声笺 App/ZovevideMac"), QStringLiteral("\"/opt/声笺 App/ZovevideMac\"")},
        {"single quote", QStringLiteral("/opt/it's/app"), QStringLiteral("\"/opt/it's/app\"")},
        {"double quote, dollar, backtick", QStringLiteral("/opt/a\"b$c`d"),
         QStringLiteral("\"/opt/a\\\\\"b\\\\$c\\\\`d\"")},
        {"backslash", QStringLiteral("/opt/a\\b"), QStringLiteral("\"/opt/a\\\\\\\\b\"")},
        {"tab", QStringLiteral("/opt/a\tb"), QStringLiteral("\"/opt/a\\tb\"")},
        {"percent", QStringLiteral("/opt/100%/app"), QStringLiteral("/opt/100%%/app")},
        {"percent in quotes", QStringLiteral("/opt/100% sure/app"), QStringLiteral("\"/opt/100%% sure/app\"")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LaunchAtLogin::execValue(row.program), row.exec);
    }
}
