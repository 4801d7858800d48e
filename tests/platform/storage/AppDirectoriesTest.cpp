/*
 * Checks the four AppDirectories locations and how prepare() creates them. The paths come from
 * XDG_DATA_HOME and XDG_CACHE_HOME, which the tests change with qputenv before asking again. The
 * last test walks the creation order (application support, caches, models, recordings) by putting
 * a regular file where one folder should go and looking at what exists after the throw.
 */
#include "platform/storage/AppDirectories.h"
#include "platform/storage/StorageError.h"

#include "platform/storage/StorageTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"

#include <functional>

using namespace StorageTest;

TEST(AppDirectories, LocationsFollowTheXdgFoldersOnEveryCall)
{
    EXPECT_EQ(AppDirectories::applicationSupport(), dataHome() + QStringLiteral("/Zovevide"));
    EXPECT_EQ(AppDirectories::caches(), cacheHome() + QStringLiteral("/Zovevide"));
    EXPECT_EQ(AppDirectories::models(), dataHome() + QStringLiteral("/Zovevide/Models"));
    EXPECT_EQ(AppDirectories::recordings(), cacheHome() + QStringLiteral("/Zovevide/Recordings"));

    // The variables now point below a folder that does not exist; a path remembered from the first
    // calls would still begin with the old root and fail.
    const QString other = TestEnvironment::currentRoot() + QStringLiteral("/other");
    qputenv("XDG_DATA_HOME", QFile::encodeName(other + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(other + QStringLiteral("/cache")));
    EXPECT_EQ(AppDirectories::applicationSupport(), other + QStringLiteral("/data/Zovevide"));
    EXPECT_EQ(AppDirectories::caches(), other + QStringLiteral("/cache/Zovevide"));
    EXPECT_EQ(AppDirectories::models(), other + QStringLiteral("/data/Zovevide/Models"));
    EXPECT_EQ(AppDirectories::recordings(), other + QStringLiteral("/cache/Zovevide/Recordings"));

    // Naming a location creates nothing.
    EXPECT_FALSE(QFileInfo::exists(other));
}

TEST(AppDirectories, PrepareCreatesAllFourFoldersWithTheirParents)
{
    // Missing intermediate folders are created too.
    const QString nested = TestEnvironment::currentRoot() + QStringLiteral("/not/yet");
    qputenv("XDG_DATA_HOME", QFile::encodeName(nested + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(nested + QStringLiteral("/cache")));

    AppDirectories::prepare();
    for (const QString& folder : {AppDirectories::applicationSupport(), AppDirectories::caches(),
                                  AppDirectories::models(), AppDirectories::recordings()}) {
        EXPECT_TRUE(isFolder(folder)) << folder.toStdString();
    }

    // Existing folders, and what is in them, are no error.
    putFile(AppDirectories::applicationSupport() + QStringLiteral("/settings.json"), "{}");
    EXPECT_NO_THROW(AppDirectories::prepare());
    EXPECT_EQ(fileBytes(AppDirectories::applicationSupport() + QStringLiteral("/settings.json")), "{}");
}

TEST(AppDirectories, PrepareStopsAtTheFirstFolderThatCannotBeCreated)
{
    struct Row
    {
        const char* name;
        std::function<QString()> blocked;
        std::function<QStringList()> created;
        // The folder next in order, which must be absent. It lies outside the blocked folder, so
        // its absence shows that prepare() stopped and not that its parent was missing: with
        // caches blocked, Models under the data folder could still have been made.
        std::function<QStringList()> notAttempted;
    };
    const Row rows[] = {
        {"application support blocked", [] { return AppDirectories::applicationSupport(); },
         [] { return QStringList(); }, [] { return QStringList{AppDirectories::caches()}; }},
        {"caches blocked", [] { return AppDirectories::caches(); },
         [] { return QStringList{AppDirectories::applicationSupport()}; },
         [] { return QStringList{AppDirectories::models()}; }},
        {"models blocked", [] { return AppDirectories::models(); },
         [] {
             return QStringList{AppDirectories::applicationSupport(), AppDirectories::caches()};
         },
         [] { return QStringList{AppDirectories::recordings()}; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without a clean start the file that blocked application support in the first row would
        // also stop the second row, before it reaches caches.
        QDir(dataHome()).removeRecursively();
        QDir(cacheHome()).removeRecursively();
        const QString blocked = row.blocked();
        // putFile also makes the parents, so in the models row application support exists before
        // prepare() runs.
        putFile(blocked);

        try {
            AppDirectories::prepare();
            // ADD_FAILURE does not leave the test, so the checks below still run for this row.
            ADD_FAILURE() << "prepare() did not throw";
        } catch (const StorageError& error) {
            EXPECT_EQ(error.path(), blocked);
            EXPECT_TRUE(error.description().contains(blocked)) << error.description().toStdString();
            EXPECT_FALSE(error.reason().isEmpty());
        }
        EXPECT_FALSE(isFolder(blocked));
        // These are the default bytes of putFile: the blocking file must be neither replaced nor
        // emptied.
        EXPECT_EQ(fileBytes(blocked), "in the way");
        for (const QString& folder : row.created())
            EXPECT_TRUE(isFolder(folder)) << folder.toStdString();
        for (const QString& folder : row.notAttempted())
            EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
    }
}
