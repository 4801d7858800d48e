/*
 * Checks saving and reading of JSON files in the application support folder through JSONStore.
 * Constructing a store prepares the folders; save() then takes an object or array and a file name,
 * and throws StorageError on failure. readFile() is called without a store and returns an
 * optional, so that an unreadable file and an empty one stay apart. Two tests use treeOf()
 * listings, hidden entries included, to show that a save leaves nothing extra behind.
 */
#include "platform/storage/AppDirectories.h"
#include "platform/storage/JSONStore.h"
#include "platform/storage/StorageError.h"

#include "platform/storage/StorageTestSupport.h"
#include "support/FifoWatchdog.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

#include <sys/stat.h>

using namespace StorageTest;

namespace {

QString settingsPath()
{
    return AppDirectories::applicationSupport() + QStringLiteral("/settings.json");
}

} // namespace

TEST(JSONStore, SavesPrettyPrintedWithTheKeysSortedAtEveryLevel)
{
    const JSONStore store;
    const QJsonObject value{
        {QStringLiteral("zeta"), 1},
        {QStringLiteral("alpha"), QJsonObject{{QStringLiteral("b"), true}, {QStringLiteral("a"), QStringLiteral("x")}}},
        {QStringLiteral("list"),
         QJsonArray{QJsonObject{{QStringLiteral("y"), 2}, {QStringLiteral("x"), QJsonValue::Null}}}},
    };
    store.save(value, QStringLiteral("settings.json"));

    // The comparison is exact: four blanks for each level, keys sorted inside the array's object
    // too, one line feed at the end.
    EXPECT_EQ(fileBytes(settingsPath()), QByteArray("{\n"
                                                    "    \"alpha\": {\n"
                                                    "        \"a\": \"x\",\n"
                                                    "        \"b\": true\n"
                                                    "    },\n"
                                                    "    \"list\": [\n"
                                                    "        {\n"
                                                    "            \"x\": null,\n"
                                                    "            \"y\": 2\n"
                                                    "        }\n"
                                                    "    ],\n"
                                                    "    \"zeta\": 1\n"
                                                    "}\n"));
}

// Qt's reader drops a U+FEFF that begins a string: a word, a correction or a setting that begins with one, and a key
// that is one (which would fall together with the empty key), read back as they were saved.
TEST(JSONStore, AByteOrderMarkBeginningAStringReadsBack)
{
    const JSONStore store;
    const QString mark(QChar(0xFEFF));
    // Were the mark lost on reading, the first two keys would become one and leave two entries
    // instead of three. In the last word it follows "a" and so does not begin the string.
    const QJsonObject value{{QString(), 1},
                            {mark, 2},
                            {QStringLiteral("words"),
                             QJsonArray{QString(mark + QStringLiteral("词")), QString(QStringLiteral("a") + mark)}}};
    store.save(value, QStringLiteral("glossary.json"));

    const std::optional<QByteArray> saved = JSONStore::readFile(QStringLiteral("glossary.json"), 1024);
    ASSERT_TRUE(saved);
    // Qt's own reader parses the bytes, so the mark has to survive in the saved text itself,
    // without help from the store.
    EXPECT_EQ(QJsonDocument::fromJson(*saved).object(), value);
}

TEST(JSONStore, SaveReplacesTheWholeFileAndLeavesNoOtherFile)
{
    const JSONStore store;
    // A hundred entries make the first file much longer than the second, so bytes left over from
    // it would show after the short array.
    QJsonArray longList;
    for (int i = 0; i < 100; ++i)
        longList.append(QJsonObject{{QStringLiteral("term"), QStringLiteral("entry %1").arg(i)}});
    store.save(longList, QStringLiteral("glossary.json"));
    store.save(QJsonArray{QStringLiteral("short")}, QStringLiteral("glossary.json"));

    const QByteArray expected("[\n    \"short\"\n]\n");
    EXPECT_EQ(fileBytes(AppDirectories::applicationSupport() + QStringLiteral("/glossary.json")), expected);
    EXPECT_EQ(JSONStore::readFile(QStringLiteral("glossary.json"), 1024), expected);
    EXPECT_EQ(treeOf(AppDirectories::applicationSupport()),
              (QStringList{QStringLiteral("Models"), QStringLiteral("glossary.json")}));
}

TEST(JSONStore, ReadFileGivesNothingForAMissingOrUnreadableFile)
{
    const JSONStore store;
    EXPECT_EQ(JSONStore::readFile(QStringLiteral("settings.json"), 1024), std::nullopt);
    // A folder of that name cannot be read as a file.
    EXPECT_EQ(JSONStore::readFile(QStringLiteral("Models"), 1024), std::nullopt);

    // An empty file gives an optional that holds an empty array, which is not equal to nullopt.
    putFile(settingsPath(), QByteArray());
    EXPECT_EQ(JSONStore::readFile(QStringLiteral("settings.json"), 1024), QByteArray());
}

TEST(JSONStore, ReadFileTakesOnlyARegularFileUpToTheLimitAndNeverWaitsOnAFifo)
{
    const JSONStore store;
    putFile(settingsPath(), "{}\n");
    // The limit is inclusive: the file has 3 bytes, so 3 gives them all and 2 gives nothing rather
    // than the first two bytes.
    EXPECT_EQ(JSONStore::readFile(QStringLiteral("settings.json"), 3), QByteArray("{}\n"));
    EXPECT_EQ(JSONStore::readFile(QStringLiteral("settings.json"), 2), std::nullopt);

    // mkfifo fails when the name is taken. A plain blocking open of a FIFO for reading waits until
    // a writer opens it, so the watchdog is set up before the read.
    QFile::remove(settingsPath());
    ASSERT_EQ(::mkfifo(QFile::encodeName(settingsPath()).constData(), 0600), 0);
    FifoWatchdog watchdog({settingsPath()}, std::chrono::seconds(5));
    EXPECT_EQ(JSONStore::readFile(QStringLiteral("settings.json"), 1024), std::nullopt);
    watchdog.stop();
    EXPECT_FALSE(watchdog.fired()) << "the read waited on the FIFO";
}

TEST(JSONStore, AFailedSaveKeepsTheOldFileAndWritesNothing)
{
    struct Row
    {
        const char* name;
        // Runs after the old file is written and before the store is constructed, so construction
        // already meets the obstacle.
        std::function<void()> setUp;
        QJsonValue value;
        QString file;
    };
    const QJsonObject newSettings{{QStringLiteral("new"), true}};
    const Row rows[] = {
        {"models folder cannot be created", [] { putFile(AppDirectories::models()); }, newSettings,
         QStringLiteral("settings.json")},
        {"caches folder cannot be created", [] { putFile(AppDirectories::caches()); }, newSettings,
         QStringLiteral("settings.json")},
        {"a folder stands where the file goes",
         [] { QDir().mkpath(AppDirectories::applicationSupport() + QStringLiteral("/glossary.json")); },
         QJsonArray{1, 2}, QStringLiteral("glossary.json")},
        {"value is neither an object nor an array", [] {}, QJsonValue(42), QStringLiteral("settings.json")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Otherwise the regular file left at Models by the first row would make the later saves
        // fail for the wrong reason.
        QDir(dataHome()).removeRecursively();
        QDir(cacheHome()).removeRecursively();
        const QByteArray old("{\n    \"old\": true\n}\n");
        putFile(settingsPath(), old);
        row.setUp();
        // Construction creates what folders it can; the failed save must add nothing to them.
        const JSONStore store;
        // Taken after construction, since that may create folders itself. The listings hold names
        // and not contents, which is why the old bytes are compared as well.
        const QStringList dataBefore = treeOf(dataHome());
        const QStringList cacheBefore = treeOf(cacheHome());

        EXPECT_THROW(store.save(row.value, row.file), StorageError);

        EXPECT_EQ(fileBytes(settingsPath()), old);
        EXPECT_EQ(treeOf(dataHome()), dataBefore);
        EXPECT_EQ(treeOf(cacheHome()), cacheBefore);
    }
}

TEST(JSONStore, TheErrorNamesTheFolderAndTheReason)
{
    putFile(AppDirectories::models());
    const JSONStore store;
    try {
        // An empty object is still an object, so the error must come from the blocked folder and
        // not from the value.
        store.save(QJsonObject(), QStringLiteral("settings.json"));
        FAIL() << "save() did not throw";
    } catch (const StorageError& error) {
        EXPECT_TRUE(error.description().contains(AppDirectories::models())) << error.description().toStdString();
        EXPECT_TRUE(error.description().contains(error.reason()));
        EXPECT_FALSE(error.reason().isEmpty());
    }
}

TEST(JSONStore, ConstructionPreparesTheFoldersAndIgnoresAFailure)
{
    {
        const JSONStore store;
        EXPECT_TRUE(isFolder(AppDirectories::models()));
        EXPECT_TRUE(isFolder(AppDirectories::recordings()));
    }
    // Clears the folders made by the first store, so that a regular file can take the place of
    // caches. prepare() throws in that state, and the constructor must not pass the error on.
    QDir(cacheHome()).removeRecursively();
    putFile(AppDirectories::caches());
    EXPECT_NO_THROW(JSONStore());
}
