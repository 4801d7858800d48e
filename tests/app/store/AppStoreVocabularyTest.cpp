/*
 * Checks the vocabulary and history operations from the call on the store to the published value,
 * its change signal and the JSON file. Words and correction rules arrive singly or from a text
 * file, and entries already present aren't added twice. A second test makes sure that a store
 * which has shut down no longer reacts to the day changing.
 */
#include "app/store/StoreHarness.h"

#include "domain/core/JsonDecode.h"
#include "domain/library/CorrectionEntry.h"
#include "domain/library/GlossaryEntry.h"
#include "domain/recognition/UsageStatistics.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

TEST(AppStoreVocabulary, OperationsReachTheFilesAndThePublishedValues)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    QSignalSpy glossaryChanged(&store, &AppStore::glossaryChanged);
    QSignalSpy correctionsChanged(&store, &AppStore::correctionsChanged);
    QSignalSpy statisticsChanged(&store, &AppStore::statisticsChanged);

    store.addGlossaryWord(u" 声笺 "_s);
    QTemporaryDir folder;
    QFile list(folder.filePath(u"words.txt"_s));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // Newline and comma both separate words. The first one equals the word added above once its
    // spaces are trimmed, so the import adds two, giving three entries and a single further
    // signal.
    list.write("声笺\nQt,zoom");
    list.close();
    EXPECT_FALSE(runTask(store.importGlossary(QUrl::fromLocalFile(list.fileName()))).error);
    EXPECT_EQ(glossaryChanged.count(), 2);
    ASSERT_EQ(store.glossary().size(), 3);
    EXPECT_EQ(store.glossary().at(2).value, u"zoom"_s);
    EXPECT_EQ(JsonDecode::listOf<GlossaryEntry>(SupportFiles::readJson(u"glossary.json"_s)), store.glossary());

    store.addCorrection(u"生间"_s, u"声笺"_s);
    EXPECT_EQ(correctionsChanged.count(), 1);
    QFile rules(folder.filePath(u"rules.txt"_s));
    ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
    // The first rule is already there, so the import reports 1 and the list grows to two.
    rules.write("生间→声笺\nAI→AI助手\n");
    rules.close();
    EXPECT_EQ(runTask(store.importCorrectionFile(QUrl::fromLocalFile(rules.fileName()))).value, 1);
    EXPECT_EQ(correctionsChanged.count(), 2);
    ASSERT_EQ(store.corrections().size(), 2);
    EXPECT_EQ(JsonDecode::listOf<CorrectionEntry>(SupportFiles::readJson(u"corrections.json"_s)), store.corrections());

    // A result is recorded with the input mode of the settings at that moment.
    AppSettings settings = store.settings();
    settings.inputMode = InputMode::direct;
    store.setSettings(settings);
    store.addHistory(u"好的。"_s);
    EXPECT_EQ(statisticsChanged.count(), 4);
    // The text has three characters, but the full stop isn't counted.
    EXPECT_EQ(store.statistics().totalCharacters, 2);
    ASSERT_EQ(store.statistics().recentResults.size(), 1);
    EXPECT_EQ(store.statistics().recentResults.constFirst().mode, InputMode::direct);
    EXPECT_EQ(store.statistics().recentResults.constFirst().createdAt, harness.clock().wallNow());
    EXPECT_EQ(UsageStatistics::fromJson(SupportFiles::readJson(u"statistics.json"_s)), store.statistics());
}

TEST(AppStoreVocabulary, ShutdownStopsTheWatchForMidnight)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    store.addHistory(u"一二三"_s);
    store.shutdown();
    // Attached after shutdown, so the change made by addHistory() stays out of the count.
    QSignalSpy statisticsChanged(&store, &AppStore::statisticsChanged);
    // Two full days cross midnight whatever time the harness clock starts at. A watch still
    // running would have reset the three characters counted for today.
    harness.clock().advance(std::chrono::hours(48));
    EXPECT_EQ(statisticsChanged.count(), 0);
    EXPECT_EQ(store.statistics().todayCharacters, 3);
}
