/*
 * Checks that assigning settings, glossary, corrections or statistics to the store publishes the
 * value and writes it to its own JSON file. The tests assign through the store and then look at
 * the file itself through SupportFiles, either decoded back into domain values or as raw bytes for
 * the layout. For the settings they also pin the order, signal before file, and that a save which
 * can't succeed leaves the published value in place.
 */
#include "app/store/StoreHarness.h"

#include "domain/library/CorrectionEntry.h"
#include "domain/library/GlossaryEntry.h"
#include "domain/core/JsonDecode.h"
#include "domain/recognition/UsageStatistics.h"

#include <QRegularExpression>
#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;

namespace {

// True when, in pretty-printed JSON, the keys of every object come in sorted order.
bool keysSortedAtEveryLevel(const QByteArray& json)
{
    // Matches a quoted name followed directly by a colon at the start of a line, so plain strings
    // inside arrays aren't taken for keys.
    static const QRegularExpression keyLine(QStringLiteral(R"re(^\s*"([^"]*)":)re"));
    // A stack with the last key seen at each open nesting level. The bottom entry stands for the
    // text outside the outermost bracket, and an empty string sorts before other keys, so the
    // first key of a level passes.
    QList<QString> lastKeyPerLevel{QString()};
    for (const QByteArray& rawLine : json.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        const QRegularExpressionMatch match = keyLine.match(line);
        if (match.hasMatch()) {
            // Only a step backwards fails: "a" then "b" passes, "b" then "a" returns false, and an
            // equal key is let through.
            if (match.captured(1) < lastKeyPerLevel.last())
                return false;
            lastKeyPerLevel.last() = match.captured(1);
        }
        // The key on a line is compared before its bracket opens a level. For "habit": { the name
        // is checked against its siblings, and then an empty entry is pushed for the members
        // inside. The closing bracket pops that entry, so the next sibling is compared with
        // "habit" again. This relies on brackets ending or starting their lines, as
        // pretty-printing puts them.
        if (line.endsWith(u'{') || line.endsWith(u'['))
            lastKeyPerLevel.append(QString());
        else if (line.startsWith(u'}') || line.startsWith(u']'))
            lastKeyPerLevel.removeLast();
    }
    return true;
}

} // namespace

TEST(AppStoreSettings, PublishesThenSavesOnEveryAssignmentAlsoOfAnEqualValue)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    QSignalSpy changed(&store, &AppStore::settingsChanged);
    // Observers see the new value before it reaches the file.
    QList<bool> savedWhenNotified;
    QObject::connect(&store, &AppStore::settingsChanged, &store, [&] {
        // Tests both existence and content, since a file left from an earlier save would exist
        // without holding the new value.
        savedWhenNotified.append(SupportFiles::exists(u"settings.json"_s) &&
                                 SupportFiles::readSettings() == store.settings());
    });

    AppSettings wanted = store.settings();
    wanted.silentLaunch = true;
    wanted.selectedMicrophoneUID = u"usb-73"_s;
    store.setSettings(wanted);
    EXPECT_EQ(store.settings(), wanted);
    EXPECT_EQ(SupportFiles::readSettings(), wanted);

    // With the file gone, only a real write can bring it back. An equal value would otherwise
    // leave the same content whether or not it was saved again. It also makes the second
    // notification find no file, hence the second false below.
    QFile::remove(SupportFiles::path(u"settings.json"_s));
    store.setSettings(wanted);
    EXPECT_EQ(SupportFiles::readSettings(), wanted);

    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(savedWhenNotified, (QList<bool>{false, false}));
}

TEST(AppStoreSettings, SavedFileIsPrettyPrintedWithSortedKeys)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    AppSettings wanted = store.settings();
    wanted.selectedMicrophoneID = u"73"_s;
    wanted.selectedRoleID = QUuid::fromString(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_s);
    wanted.hotkey = HotkeyChoice::presets().at(3);
    store.setSettings(wanted);

    const QByteArray bytes = SupportFiles::read(u"settings.json"_s);
    EXPECT_TRUE(keysSortedAtEveryLevel(bytes)) << bytes.toStdString();
    EXPECT_GT(bytes.count('\n'), 10) << "one member per line";
    // Pins the exact opening: an indent of four spaces, and autoUpdateEnabled ahead of habit as
    // sorting demands.
    EXPECT_TRUE(bytes.startsWith("{\n    \"autoUpdateEnabled\": true,\n    \"habit\": {\n")) << bytes.toStdString();
}

TEST(AppStoreSettings, AFailedSaveKeepsThePublishedValueQuietly)
{
    // Tests run as root, so a regular file in place of the folder is what blocks the save.
    const QString folder = AppDirectories::applicationSupport();
    // Only the parent is created, which leaves the folder's own name free for the blocking file.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("in the way");
    blocker.close();

    StoreHarness harness;
    AppStore& store = harness.start();
    QSignalSpy changed(&store, &AppStore::settingsChanged);
    QSignalSpy message(&store, &AppStore::transientMessageChanged);
    AppSettings wanted = store.settings();
    wanted.restoreClipboard = false;

    // The failure must stay inside the setter: no exception, one change signal as for a successful
    // save, and no message to the user.
    EXPECT_NO_THROW(store.setSettings(wanted));
    EXPECT_EQ(store.settings(), wanted);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(message.count(), 0);
    // The blocker must come through as the same file with the same content, which shows that the
    // save didn't clear its way by replacing it.
    EXPECT_TRUE(QFileInfo(folder).isFile());
    QFile check(folder);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "in the way");

    // The glossary has a file of its own in the same folder, so its setter meets the same
    // obstacle.
    EXPECT_NO_THROW(store.setGlossary({{QUuid::createUuid(), u"声笺"_s}}));
    EXPECT_EQ(store.glossary().size(), 1);
}

TEST(AppStoreSettings, VocabularyAndStatisticsSettersSaveTheirFiles)
{
    StoreHarness harness;
    AppStore& store = harness.start();

    const QList<GlossaryEntry> glossary{{QUuid::createUuid(), u"声笺"_s}};
    const QList<CorrectionEntry> corrections{{QUuid::createUuid(), u"生间"_s, u"声笺"_s},
                                             {QUuid::createUuid(), u"q t"_s, u"Qt"_s}};
    UsageStatistics statistics;
    statistics.todayCharacters = 4;
    statistics.totalCharacters = 40;
    RecognitionHistoryItem item;
    item.createdAt = QDateTime(QDate(2024, 5, 1), QTime(8, 30), Qt::UTC);
    item.text = u"好的"_s;
    statistics.recentResults = {item};

    struct Row
    {
        const char* name;
        QString file;
        std::function<void()> assign;
        // Decodes the file's JSON and compares it as a domain value, so a row doesn't depend on
        // the layout of the text.
        std::function<bool(const QJsonValue&)> fileHoldsTheValue;
    };
    // The lambdas hold references to the store and the values above, so the rows are only usable
    // within this test.
    const Row rows[] = {
        {"glossary", u"glossary.json"_s, [&] { store.setGlossary(glossary); },
         [&](const QJsonValue& json) { return JsonDecode::listOf<GlossaryEntry>(json) == glossary; }},
        {"corrections", u"corrections.json"_s, [&] { store.setCorrections(corrections); },
         [&](const QJsonValue& json) { return JsonDecode::listOf<CorrectionEntry>(json) == corrections; }},
        {"statistics", u"statistics.json"_s, [&] { store.setStatistics(statistics); },
         [&](const QJsonValue& json) { return UsageStatistics::fromJson(json) == statistics; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.assign();
        ASSERT_TRUE(SupportFiles::exists(row.file));
        EXPECT_TRUE(row.fileHoldsTheValue(SupportFiles::readJson(row.file)));
        EXPECT_TRUE(keysSortedAtEveryLevel(SupportFiles::read(row.file)));

        // An equal value is saved again.
        QFile::remove(SupportFiles::path(row.file));
        row.assign();
        EXPECT_TRUE(SupportFiles::exists(row.file));
    }
    EXPECT_EQ(store.glossary(), glossary);
    EXPECT_EQ(store.corrections(), corrections);
    EXPECT_EQ(store.statistics(), statistics);
}
