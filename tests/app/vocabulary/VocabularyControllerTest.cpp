/*
 * Drives a VocabularyController against real files in the application's support folder and
 * compares the lists in memory, the signals emitted and the files on disk. Rig ties the controller
 * to a manual clock and a store that notes its writes; HeldStore lets a test hold back the writes
 * of the controller's default writer. Calling start() again on a Rig reads the same files back, as
 * a restart would. Imports are tasks that read on the thread pool, so a test waits for their
 * outcome. Files stay between the rows of a table unless the test removes them.
 */
#include "app/vocabulary/VocabularyController.h"

#include "app/vocabulary/VocabularyFullError.h"

#include "app/AppTestSupport.h"
#include "support/FifoWatchdog.h"
#include "support/HeldPool.h"

#include "domain/core/CancellationError.h"
#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"
#include "platform/storage/ImportFileError.h"
#include "platform/storage/ImportTextFile.h"
#include "platform/storage/JSONStore.h"

#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <thread>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The store of the application's files, noting each file it writes.
class CountingStore : public JSONStore
{
public:
    // Mutable because save() is const. Tests clear it after their setup, so that what it holds
    // afterwards comes from the operation under test.
    mutable QStringList saved;

    void save(const QJsonValue& value, const QString& file) const override
    {
        // Noted before the write, so a save that throws is listed as well.
        saved.append(file);
        JSONStore::save(value, file);
    }
};

// A controller over a manual clock (2026-01-05 09:00 UTC) and the test's own data folder, writing on the caller's
// thread, so that the files are written when an operation returns.
struct Rig
{
    ManualClock clock;
    CountingStore storage;
    InputMode mode = InputMode::lightFormatting;
    // Declared last and so destroyed first: the controller was handed the clock, the store and a
    // callback that reads `mode` through this Rig, and these must still exist while it ends.
    std::unique_ptr<VocabularyController> controller;

    // Also serves as a restart: a second call builds a new controller from the files the first one
    // left. References obtained from an earlier call, to the controller or into its lists, dangle
    // afterwards.
    VocabularyController& start()
    {
        // Ends the old controller before the new one reads the files. Assigning alone would
        // construct the new one while the old one was still alive.
        controller.reset();
        controller = std::make_unique<VocabularyController>(
            storage, clock, [this] { return mode; }, [](std::function<void()> write) { write(); });
        return *controller;
    }
    // Taken in local time, as the daily count is, so the tests hold in whatever time zone they
    // run.
    QDate today() const { return clock.wallNow().toLocalTime().date(); }
    // Moves the clock to the next local midnight.
    void advanceToMidnight()
    {
        // Both ends are instants, so the UTC clock and the local midnight can be subtracted
        // directly: in a zone equal to UTC, 09:00 gives 15 hours, or 54,000,000 ms. Called exactly
        // at midnight, today() is already the new day and the clock moves on by a whole one.
        const QDateTime now = clock.wallNow();
        clock.advance(std::chrono::milliseconds(now.msecsTo(today().addDays(1).startOfDay())));
    }
};

// Leaves the ids out, so that a list can be compared with plain texts.
QStringList values(const QList<GlossaryEntry>& glossary)
{
    QStringList result;
    for (const GlossaryEntry& entry : glossary)
        result.append(entry.value);
    return result;
}

// Decodes what is on disk at this moment, past the controller. Comparing it with glossary() shows
// whether memory and file are in step.
QList<GlossaryEntry> savedGlossary()
{
    return JsonDecode::listOf<GlossaryEntry>(SupportFiles::readJson(u"glossary.json"_s));
}

UsageStatistics savedStatistics()
{
    return UsageStatistics::fromJson(SupportFiles::readJson(u"statistics.json"_s));
}

using Rules = QList<std::pair<QString, QString>>;

Rules rulesOf(const QList<CorrectionEntry>& corrections)
{
    Rules result;
    for (const CorrectionEntry& entry : corrections)
        result.append({entry.heard, entry.replacement});
    return result;
}

// Opening for writing truncates, so the same name can be used again for the next content. The
// folder must outlive the URL, because QTemporaryDir deletes it with its files.
QUrl fileWith(const QTemporaryDir& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = folder.filePath(name);
    QFile out(path);
    // Aborts instead of returning: with a missing file, a test that expects an import to fail
    // could pass for the wrong reason.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        qFatal("cannot write the import file");
    return QUrl::fromLocalFile(path);
}

QUrl wordList(const QTemporaryDir& folder, const QByteArray& bytes)
{
    return fileWith(folder, u"words.txt"_s, bytes);
}

// The error an import ended with, or its text when it ended otherwise.
template<typename T>
QString failureOf(const TaskOutcome<T>& outcome)
{
    // Looked at first, because a task that is still running has no error either and would
    // otherwise be reported as a success.
    if (!outcome.finished)
        return u"(still running)"_s;
    if (!outcome.error)
        return u"(succeeded)"_s;
    // Handlers are tried in order, so the two errors with a user-facing description come before
    // the general one. The texts in parentheses cannot be mistaken for such a description.
    try {
        std::rethrow_exception(outcome.error);
    } catch (const ImportFileError& error) {
        return error.description();
    } catch (const VocabularyFullError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return u"(another error: "_s + QString::fromUtf8(error.what()) + u")"_s;
    }
}

} // namespace

TEST(VocabularyController, AddsAWordOnlyWhenNoEntryMatchesItIgnoringCase)
{
    struct Row
    {
        const char* name;
        QString word;
        bool added;
    };
    // The rows share one controller and build on each other: "the same again" is refused only
    // because the row before it was taken. Matching treats canonically equivalent texts as equal,
    // so e plus U+0301 matches the é of "Café", but a full-width letter is merely a compatibility
    // variant and counts as a different word.
    const Row rows[] = {
        {"differs in letter case and surrounding spaces", u"  qT \n"_s, false},
        {"differs by a full-width letter", u"Ｑt"_s, true},
        {"empty", u""_s, false},
        {"blank", u" \t\u3000\n"_s, false},
        {"canonically equivalent to an entry", u"cafe\u0301"_s, false},
        {"outside the BMP, trimmed", u" 𠮷野家 "_s, true},
        {"the same again", u"𠮷野家"_s, false},
    };
    Rig rig;
    // Written before the controller starts, so the two entries come in through loading and not
    // through the operation under test.
    SupportFiles::write(u"glossary.json"_s,
                        QJsonDocument(JsonEncode::listOf(QList<GlossaryEntry>{{QUuid::createUuid(), u"Qt"_s},
                                                                              {QUuid::createUuid(), u"Café"_s}}))
                            .toJson());
    VocabularyController& vocabulary = rig.start();
    QSignalSpy changed(&vocabulary, &VocabularyController::glossaryChanged);
    QStringList expected = values(vocabulary.glossary());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Makes the count below that of this row alone; the expected list, in contrast, keeps
        // growing.
        changed.clear();
        vocabulary.addGlossaryWord(row.word);
        if (row.added)
            expected.append(row.word.trimmed());
        EXPECT_EQ(values(vocabulary.glossary()), expected);
        EXPECT_EQ(changed.count(), row.added ? 1 : 0);
        // Holds for refused words too: the file neither gains nor loses anything then.
        EXPECT_EQ(savedGlossary(), vocabulary.glossary());
    }
}

TEST(VocabularyController, ImportsEachPieceOnceInFileOrderWithOneSave)
{
    Rig rig;
    VocabularyController& vocabulary = rig.start();
    vocabulary.addGlossaryWord(u"Zoom"_s);
    // Forgets the save made by adding "Zoom", so that the import's single save stands alone.
    rig.storage.saved.clear();
    QSignalSpy changed(&vocabulary, &VocabularyController::glossaryChanged);
    QTemporaryDir folder;

    // A byte-order mark, every kind of line break, commas and tabs separate; the full-width comma
    // does not, and an existing word in another case or a repeat within the file is skipped.
    const QByteArray text = "\xEF\xBB\xBF"
                            "甲,乙\n\n丙\t甲\r\n zoom ,丁，戊\u2028己\u0085庚\v辛,,\t𠮷";
    const TaskOutcome<void> imported = runTask(vocabulary.importGlossary(wordList(folder, text)));
    EXPECT_EQ(failureOf(imported), u"(succeeded)"_s);

    // "Zoom" keeps its place and its spelling, and eight new words follow. The second 甲 and " zoom
    // " are dropped, the empty pieces between line breaks or commas add nothing, and the
    // full-width comma stays inside its word.
    EXPECT_EQ(values(vocabulary.glossary()),
              (QStringList{u"Zoom"_s, u"甲"_s, u"乙"_s, u"丙"_s, u"丁，戊"_s, u"己"_s, u"庚"_s, u"辛"_s, u"𠮷"_s}));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(rig.storage.saved, QStringList{u"glossary.json"_s});
    EXPECT_EQ(savedGlossary(), vocabulary.glossary());

    // A file with nothing new, or nothing at all, assigns and writes nothing.
    for (const QByteArray& nothingNew : {QByteArray("\n甲, ZOOM\n"), QByteArray()}) {
        EXPECT_EQ(failureOf(runTask(vocabulary.importGlossary(wordList(folder, nothingNew)))), u"(succeeded)"_s);
        // Both counts run on from the first import: they still show its one signal and its one
        // save.
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(rig.storage.saved.size(), 1);
    }
}

TEST(VocabularyController, AnImportOfAFileItCannotTakeChangesNothing)
{
    QTemporaryDir folder;
    const QString pipe = folder.filePath(u"pipe.txt"_s);
    // Opening a FIFO for reading normally blocks until somebody writes, and nobody does here. The
    // import has to end with an error all the same.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ASSERT_TRUE(QDir(folder.path()).mkdir(u"folder.txt"_s));
    struct Row
    {
        const char* name;
        QUrl url;
        QString failure;
    };
    // The last three files break UTF-8 in different ways. C4 announces a two-byte character, but
    // E3 cannot continue it; E4 BD lacks the third byte it announces; ED A0 80 would decode to the
    // surrogate U+D800, which UTF-8 does not allow. Two of them begin with valid entries, so a
    // partial import would show. The messages name just the last part of the path, for the web
    // address too.
    const Row rows[] = {
        {"gone after picking", QUrl::fromLocalFile(folder.filePath(u"gone.txt"_s)), u"无法读取文件“gone.txt”。"_s},
        {"a folder", QUrl::fromLocalFile(folder.filePath(u"folder.txt"_s)), u"无法读取文件“folder.txt”。"_s},
        {"a FIFO nobody writes to", QUrl::fromLocalFile(pipe), u"无法读取文件“pipe.txt”。"_s},
        {"not a local file", QUrl(u"https://example.invalid/rules.txt"_s), u"无法读取文件“rules.txt”。"_s},
        {"one byte over 2 MiB", fileWith(folder, u"big.txt"_s, QByteArray(ImportTextFile::maximumBytes + 1, 'a')),
         u"文件“big.txt”超过 2 MiB。"_s},
        {"GBK", fileWith(folder, u"gbk.txt"_s, "a,b\n\xC4\xE3\xBA\xC3"), u"文件“gbk.txt”不是 UTF-8 文本。"_s},
        {"cut off inside a character", fileWith(folder, u"cut.txt"_s, "a,b\n\xE4\xBD"),
         u"文件“cut.txt”不是 UTF-8 文本。"_s},
        {"an encoded surrogate", fileWith(folder, u"surrogate.txt"_s, "a,\xED\xA0\x80"),
         u"文件“surrogate.txt”不是 UTF-8 文本。"_s},
    };
    Rig rig;
    VocabularyController& vocabulary = rig.start();
    vocabulary.addGlossaryWord(u"甲"_s);
    vocabulary.addCorrection(u"甲"_s, u"乙"_s);
    // Both lists start with an entry, so a failed import that emptied or replaced one would be
    // noticed.
    const QList<GlossaryEntry> glossary = vocabulary.glossary();
    const QList<CorrectionEntry> corrections = vocabulary.corrections();
    // Raw bytes and not decoded lists, so that rewriting the same entries in another form would
    // also be caught.
    const QByteArray glossaryBytes = SupportFiles::read(u"glossary.json"_s);
    const QByteArray correctionBytes = SupportFiles::read(u"corrections.json"_s);
    rig.storage.saved.clear();
    QSignalSpy glossaryChanged(&vocabulary, &VocabularyController::glossaryChanged);
    QSignalSpy correctionsChanged(&vocabulary, &VocabularyController::correctionsChanged);

    // Both imports must fail with the same message, since reading and checking the file does not
    // depend on what it is read for.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failureOf(runTask(vocabulary.importGlossary(row.url))), row.failure);
        EXPECT_EQ(failureOf(runTask(vocabulary.importCorrectionFile(row.url))), row.failure);
    }
    EXPECT_EQ(vocabulary.glossary(), glossary);
    EXPECT_EQ(vocabulary.corrections(), corrections);
    // Counts cannot be negative, so a sum of zero means that neither signal came.
    EXPECT_EQ(glossaryChanged.count() + correctionsChanged.count(), 0);
    EXPECT_EQ(rig.storage.saved, QStringList());
    EXPECT_EQ(SupportFiles::read(u"glossary.json"_s), glossaryBytes);
    EXPECT_EQ(SupportFiles::read(u"corrections.json"_s), correctionBytes);
}

TEST(VocabularyController, ImportsAListUpToTheLimitAndRefusesALargerOne)
{
    // Distinct words of 63 digits and a line break, up to the limit: all of them, in one save.
    const qsizetype wordCount = ImportTextFile::maximumBytes / 64;
    QByteArray text;
    // One byte more than the limit, for the letter appended further down.
    text.reserve(ImportTextFile::maximumBytes + 1);
    for (qsizetype i = 0; i < wordCount; ++i)
        text += QByteArray::number(i).rightJustified(63, '0') + '\n';
    // Fills up what the division left over, so the file has exactly the largest size taken. With
    // 64 bytes a line nothing is left and this appends no spaces; with another line length it
    // would.
    text.append(ImportTextFile::maximumBytes - text.size(), ' ');

    Rig rig;
    VocabularyController& vocabulary = rig.start();
    QSignalSpy changed(&vocabulary, &VocabularyController::glossaryChanged);
    QTemporaryDir folder;
    EXPECT_EQ(failureOf(runTask(vocabulary.importGlossary(wordList(folder, text)), heavyWorkLimitMs)),
              u"(succeeded)"_s);
    EXPECT_EQ(vocabulary.glossary().size(), wordCount);
    // Counting starts at 0, so the last word is 32767 padded with zeros to 63 digits. Together
    // with the size it shows that the end of the file was read.
    EXPECT_EQ(vocabulary.glossary().constLast().value, QString::number(wordCount - 1).rightJustified(63, u'0'));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(rig.storage.saved, QStringList{u"glossary.json"_s});
    EXPECT_EQ(savedGlossary().size(), wordCount);

    // A single byte over the limit refuses the whole file, although nearly all of its words are in
    // the list already and would have been skipped.
    text.append("x");
    EXPECT_EQ(failureOf(runTask(vocabulary.importGlossary(wordList(folder, text)), heavyWorkLimitMs)),
              u"文件“words.txt”超过 2 MiB。"_s);
    EXPECT_EQ(vocabulary.glossary().size(), wordCount);
    EXPECT_EQ(changed.count(), 1);
}

namespace {

// `count` distinct words of 7 digits, one a line.
QByteArray shortWords(qsizetype count, int first = 1000000)
{
    QByteArray text;
    for (qsizetype i = 0; i < count; ++i)
        text += QByteArray::number(first + i) + '\n';
    return text;
}

// `count` distinct rules of 7 digits to one letter, one a line.
QByteArray shortRules(qsizetype count)
{
    QByteArray text;
    for (qsizetype i = 0; i < count; ++i)
        text += QByteArray::number(1000000 + i) + ",x\n";
    return text;
}

// One word: `count` times the character, and a letter that tells it from the others.
QByteArray wordOf(qsizetype count, const QByteArray& character, char letter)
{
    return character.repeated(count) + letter;
}

} // namespace

// A start reads at most maximumListFileBytes of each list: what an import says it took must be there after a restart,
// so an import that would take the file past that is refused whole, with its message, and the list stays as it was.
TEST(VocabularyController, AnImportThatWouldTakeAListPastWhatAStartReadsIsRefusedWhole)
{
    const QString full = u"常用词库将超过 16 MiB 的保存上限，没有添加任何词语。"_s;
    const QString rulesFull = u"自动纠错将超过 16 MiB 的保存上限，没有添加任何规则。"_s;
    const QByteArray mark = "\xEF\xBB\xBF";
    struct Import
    {
        // Kept small enough for the 2 MiB limit of an import file; what is tested is the size of
        // the saved list, which is larger because ids, keys and escapes are added.
        QByteArray file;
        // The refusal's text, or "(succeeded)".
        QString outcome;
    };
    struct Row
    {
        const char* name;
        bool rules;
        // Run in order on one controller, so each import starts from what the earlier ones left.
        QList<Import> imports;
    };
    // Short words cost more than their text: 262,144 of them leave 64 bytes an entry in 16 MiB,
    // too few once the id and the keys are written, while 170,000 leave 98. Escapes weigh six
    // bytes a character: 699,040 marks become about 4 MiB, so three such words fit and the fourth
    // does not, yet ten short words still do. With control characters, 12,000,000 bytes fit and
    // 4,800,000 more would pass 16,777,216.
    const Row rows[] = {
        {"2 MiB of short words", false, {{shortWords(ImportTextFile::maximumBytes / 8), full}}},
        {"170,000 short words", false, {{shortWords(170'000), u"(succeeded)"_s}}},
        {"words of byte-order marks, each written as six characters",
         false,
         {{wordOf(699'040, mark, 'a'), u"(succeeded)"_s},
          {wordOf(699'040, mark, 'b'), u"(succeeded)"_s},
          {wordOf(699'040, mark, 'c'), u"(succeeded)"_s},
          {wordOf(699'040, mark, 'd'), full},
          {shortWords(10), u"(succeeded)"_s}}},
        {"words of control characters, each written as six characters",
         false,
         {{wordOf(2'000'000, "\x01", 'a'), u"(succeeded)"_s}, {wordOf(800'000, "\x02", 'b'), full}}},
        {"2 MiB of short rules", true, {{shortRules(ImportTextFile::maximumBytes / 10), rulesFull}}},
        {"120,000 short rules", true, {{shortRules(120'000), u"(succeeded)"_s}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this the row would load the lists the previous one saved, and its sizes would no
        // longer add up.
        QDir(AppDirectories::applicationSupport()).removeRecursively();
        Rig rig;
        VocabularyController& vocabulary = rig.start();
        QTemporaryDir folder;
        for (const Import& import : row.imports) {
            // Copies and not references, because they are compared after the import may have
            // changed the lists.
            const QList<GlossaryEntry> glossary = vocabulary.glossary();
            const QList<CorrectionEntry> corrections = vocabulary.corrections();
            const QUrl file = wordList(folder, import.file);
            const QString outcome = row.rules
                                        ? failureOf(runTask(vocabulary.importCorrectionFile(file), heavyWorkLimitMs))
                                        : failureOf(runTask(vocabulary.importGlossary(file), heavyWorkLimitMs));
            // Stops the test at a wrong outcome: the later imports of the row rely on what this
            // one left.
            ASSERT_EQ(outcome, import.outcome);
            if (outcome != u"(succeeded)"_s) {
                EXPECT_EQ(vocabulary.glossary(), glossary);
                EXPECT_EQ(vocabulary.corrections(), corrections);
            }
        }
        const QString file = row.rules ? u"corrections.json"_s : u"glossary.json"_s;
        EXPECT_LE(QFileInfo(SupportFiles::path(file)).size(), VocabularyController::maximumListFileBytes);
        // Taken before the restart, which destroys the controller that `vocabulary` refers to.
        const QList<GlossaryEntry> glossary = vocabulary.glossary();
        const QList<CorrectionEntry> corrections = vocabulary.corrections();
        VocabularyController& restarted = rig.start();
        // Compared inside EXPECT_TRUE so that a failure prints two sizes and not more than a
        // hundred thousand entries.
        EXPECT_TRUE(restarted.glossary() == glossary) << restarted.glossary().size() << " words of " << glossary.size();
        EXPECT_TRUE(restarted.corrections() == corrections)
            << restarted.corrections().size() << " rules of " << corrections.size();
    }
    QDir(AppDirectories::applicationSupport()).removeRecursively();
}

// A word or a rule typed in has no length of its own: one that fills the file to exactly what a start reads is taken
// and read back; the next one is refused with its message, and the list stays as it was.
TEST(VocabularyController, AnAdditionIsTakenUpToWhatAStartReadsAndRefusedPastIt)
{
    struct Row
    {
        const char* name;
        QString file;
        // Returns nothing when the entry was taken, and otherwise the message that says why it was
        // refused.
        std::function<std::optional<QString>(VocabularyController&, const QString&)> add;
        std::function<void(VocabularyController&)> clear;
        QString refusal;
    };
    const Row rows[] = {
        {"a word", u"glossary.json"_s,
         [](VocabularyController& v, const QString& text) { return v.addGlossaryWord(text); },
         [](VocabularyController& v) { v.setGlossary({}); }, u"常用词库将超过 16 MiB 的保存上限，没有添加任何词语。"_s},
        {"a rule", u"corrections.json"_s,
         [](VocabularyController& v, const QString& text) { return v.addCorrection(text, u"乙"_s); },
         [](VocabularyController& v) { v.setCorrections({}); },
         u"自动纠错将超过 16 MiB 的保存上限，没有添加任何规则。"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(AppDirectories::applicationSupport()).removeRecursively();
        Rig rig;
        VocabularyController& vocabulary = rig.start();
        // What an entry weighs beside its text, measured on one of a single character.
        ASSERT_EQ(row.add(vocabulary, u"a"_s), std::nullopt);
        // The file holds one entry whose text is a single byte, so the rest is what any lone entry
        // costs. It stays the same for a longer text because the id has a fixed length and the
        // letter a needs no escape.
        const qint64 beside = QFileInfo(SupportFiles::path(row.file)).size() - 1;
        // Leaves the next entry as the only one in the file; with "a" still there, the calculated
        // length would overshoot.
        row.clear(vocabulary);

        // The text takes exactly what the fixed part leaves, so fixed part plus text equals the
        // limit to the byte.
        const QString largest(VocabularyController::maximumListFileBytes - beside, u'a');
        EXPECT_EQ(row.add(vocabulary, largest), std::nullopt);
        EXPECT_EQ(QFileInfo(SupportFiles::path(row.file)).size(), VocabularyController::maximumListFileBytes);
        const QByteArray bytes = SupportFiles::read(row.file);
        // One letter is enough to go over, since it brings an entry of its own with it. The bytes
        // are compared afterwards because a refused addition must not write either.
        EXPECT_EQ(row.add(vocabulary, u"b"_s), std::optional<QString>(row.refusal));
        EXPECT_EQ(SupportFiles::read(row.file), bytes);

        const VocabularyController& restarted = rig.start();
        // value(0) gives an empty entry when no rule was loaded, so a failed reading shows up as a
        // mismatch instead of an access past the end.
        const QStringList read = row.file == u"glossary.json"_s ? values(restarted.glossary())
                                                                : QStringList{restarted.corrections().value(0).heard};
        // Keeps a failure from printing a text of about 16 million characters.
        EXPECT_TRUE(read == QStringList{largest}) << read.size() << " entries read back";
    }
    QDir(AppDirectories::applicationSupport()).removeRecursively();
}

TEST(VocabularyController, ImportsOnlyTheRulesOfAFileThatAreNotThereYetWithOneSave)
{
    struct Row
    {
        const char* name;
        QByteArray file;
        Rules appended;
    };
    // The comma, the bar, the arrow and "=>" all separate the two sides, and quotes around a side
    // are taken off, so x→y in three notations is one rule. A rule counts as present when both
    // sides match: AI with another replacement is appended, while the é written as e plus U+0301
    // matches the composed one. A rule whose sides are equal or blank is left out without failing
    // the file.
    const Row rows[] = {
        {"new rules after a header, in file order",
         "heard,replacement\r\n生间,声笺\r\nb|c\r\n",
         {{u"生间"_s, u"声笺"_s}, {u"b"_s, u"c"_s}}},
        {"a rule already there, once trimmed", " AI → AI助手 \n\"AI\",AI助手", {}},
        {"a rule already there in another composition", "cafe\xCC\x81→咖啡\n", {}},
        {"the same heard text with another replacement", "AI→人工智能", {{u"AI"_s, u"人工智能"_s}}},
        {"a rule repeated within the file", "x→y\nx => y\n'x'|'y'", {{u"x"_s, u"y"_s}}},
        {"equal sides", "a→a", {}},
        {"blanks between quotes", "\" \"→b\na→' '", {}},
        {"empty", "", {}},
        {"only comments and blank lines", "# 纠错\n\n\t\n", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        VocabularyController& vocabulary = rig.start();
        vocabulary.addCorrection(u"AI"_s, u"AI助手"_s);
        vocabulary.addCorrection(u"café"_s, u"咖啡"_s);
        // Read from the controller and not written out, because nothing empties the list between
        // rows: each row starts from the rules the earlier ones saved, and the two additions above
        // then find theirs present.
        const Rules before = rulesOf(vocabulary.corrections());
        const QByteArray bytesBefore = SupportFiles::read(u"corrections.json"_s);
        rig.storage.saved.clear();
        QSignalSpy changed(&vocabulary, &VocabularyController::correctionsChanged);
        QTemporaryDir folder;
        const QUrl file = fileWith(folder, u"rules.txt"_s, row.file);

        const TaskOutcome<qsizetype> imported = runTask(vocabulary.importCorrectionFile(file));
        EXPECT_EQ(failureOf(imported), u"(succeeded)"_s);
        // The import reports how many rules it appended, which can be fewer than the file holds.
        EXPECT_EQ(imported.value, row.appended.size());
        EXPECT_EQ(rulesOf(vocabulary.corrections()), before + row.appended);
        EXPECT_EQ(changed.count(), row.appended.isEmpty() ? 0 : 1);
        EXPECT_EQ(rig.storage.saved, row.appended.isEmpty() ? QStringList() : QStringList{u"corrections.json"_s});
        // With nothing to append the old bytes must stand; otherwise the file must decode to the
        // list in memory.
        if (row.appended.isEmpty())
            EXPECT_EQ(SupportFiles::read(u"corrections.json"_s), bytesBefore);
        else
            EXPECT_EQ(JsonDecode::listOf<CorrectionEntry>(SupportFiles::readJson(u"corrections.json"_s)),
                      vocabulary.corrections());

        // Run twice, the file adds nothing more: a doubled rule would apply twice ("AI助手助手").
        const TaskOutcome<qsizetype> again = runTask(vocabulary.importCorrectionFile(file));
        EXPECT_EQ(again.value, 0);
        EXPECT_EQ(rulesOf(vocabulary.corrections()), before + row.appended);
        // Still counts from before the first import, so a second save would make it 2.
        EXPECT_EQ(rig.storage.saved.size(), row.appended.isEmpty() ? 0 : 1);
    }
}

TEST(VocabularyController, TheFileIsReadOnTheThreadPoolWhileTheCallerGoesOn)
{
    Rig rig;
    VocabularyController& vocabulary = rig.start();
    QTemporaryDir folder;
    const QUrl words = wordList(folder, "甲,乙");
    const QUrl rules = fileWith(folder, u"rules.txt"_s, "a→b");

    // Has to exist before the imports begin; otherwise a free thread of the pool could finish a
    // read before the checks below.
    HeldPool pool;
    const auto importedWords = startTask(vocabulary.importGlossary(words));
    const auto importedRules = startTask(vocabulary.importCorrectionFile(rules));
    // The event loop runs meanwhile; the reads wait for a thread of the pool.
    bool turned = false;
    QTimer::singleShot(0, &vocabulary, [&] { turned = true; });
    // The timer can fire only if this thread is free to run its event loop, which proves that the
    // pending reads do not block it.
    EXPECT_TRUE(waitUntil([&] { return turned; }));
    EXPECT_FALSE(importedWords->finished || importedRules->finished);
    EXPECT_TRUE(vocabulary.glossary().isEmpty());

    pool.release();
    // The outcome comes back through the event loop, so the test keeps it running until both tasks
    // are done. Waiting before release() would end in a timeout.
    ASSERT_TRUE(waitUntil([&] { return importedWords->finished && importedRules->finished; }));
    EXPECT_EQ(values(vocabulary.glossary()), (QStringList{u"甲"_s, u"乙"_s}));
    EXPECT_EQ(importedRules->value, 1);
}

TEST(VocabularyController, AnImportWhoseControllerWentAwayEndsAsCancelled)
{
    Rig rig;
    rig.start();
    QTemporaryDir folder;
    HeldPool pool;
    const auto imported = startTask(rig.controller->importCorrectionFile(fileWith(folder, u"rules.txt"_s, "a→b")));
    // The controller goes while the read is still waiting for a thread, so the import finds nobody
    // to give its rules to when it goes on.
    rig.controller.reset();
    pool.release();
    ASSERT_TRUE(waitUntil([&] { return imported->finished; }));
    // It ends with an error of its own kind, neither as a success nor as an unreadable file, and
    // no rule reaches the disk.
    EXPECT_TRUE(errorOf<CancellationError>(*imported));
    EXPECT_FALSE(SupportFiles::exists(u"corrections.json"_s));
}

namespace {

// The store of the application's files, noting each file it writes and the thread it is written on, and holding each
// write until the test lets it go on.
class HeldStore : public JSONStore
{
public:
    // Guards `saved` and `threads`, which the writing thread fills and the test's thread reads.
    mutable QMutex lock;
    mutable QStringList saved;
    mutable QSet<QThread*> threads;
    // Starts without permits, so the first write already waits. Each write uses up one.
    mutable QSemaphore allowed;

    void save(const QJsonValue& value, const QString& file) const override
    {
        // Waits before anything is noted, so `saved` lists the writes that were let through and
        // not those merely asked for.
        allowed.acquire();
        {
            // Held just for the two notes and given up before the actual write, so a reader need
            // not wait for the disk.
            const QMutexLocker locked(&lock);
            saved.append(file);
            threads.insert(QThread::currentThread());
        }
        JSONStore::save(value, file);
    }
};

} // namespace

// Encoding a list of some 100,000 entries and writing it takes a good part of a second: the caller never waits for it.
// The saves land in the order asked, and the controller's end waits for those still to come.
TEST(VocabularyController, SavesAreWrittenAwayFromTheCallerInTheOrderAskedAndTheEndWaitsForThem)
{
    QDir(AppDirectories::applicationSupport()).removeRecursively();
    ManualClock clock;
    HeldStore storage;
    // Passes no writer, unlike Rig, so this is the controller's own way of writing in the
    // background. It is declared after the store and the clock, which must outlive it.
    auto vocabulary = std::make_unique<VocabularyController>(storage, clock, [] { return InputMode::direct; });

    // Every write is held: the operations return all the same, and publish at once.
    vocabulary->addGlossaryWord(u"甲"_s);
    vocabulary->addGlossaryWord(u"乙"_s);
    vocabulary->addCorrection(u"a"_s, u"b"_s);
    vocabulary->addHistory(u"你好"_s);
    // The lists are up to date while not a single file exists: publishing does not depend on the
    // write.
    EXPECT_EQ(values(vocabulary->glossary()), (QStringList{u"甲"_s, u"乙"_s}));
    EXPECT_FALSE(SupportFiles::exists(u"glossary.json"_s));

    // Far more permits than there are writes; what remains is taken back before the second part.
    storage.allowed.release(1000);
    vocabulary->waitForWrites();
    {
        const QMutexLocker locked(&storage.lock);
        // Two words and one rule give a save each, and the one result gives four, one for each
        // assignment to the statistics. Had later saves replaced waiting ones, the list would be
        // shorter.
        EXPECT_EQ(storage.saved,
                  (QStringList{u"glossary.json"_s, u"glossary.json"_s, u"corrections.json"_s, u"statistics.json"_s,
                               u"statistics.json"_s, u"statistics.json"_s, u"statistics.json"_s}));
        EXPECT_FALSE(storage.threads.contains(QThread::currentThread()));
    }
    EXPECT_EQ(savedGlossary(), vocabulary->glossary());
    EXPECT_EQ(savedStatistics(), vocabulary->statistics());

    // A write still held when the controller ends is waited for.
    storage.allowed.acquire(storage.allowed.available());
    vocabulary->addGlossaryWord(u"丙"_s);
    // The permit comes from another thread because reset() blocks this one until the write is
    // done. Whichever of the two comes first, the write gets its one permit.
    std::thread letGo([&] { storage.allowed.release(); });
    vocabulary.reset();
    // A std::thread that is still joinable when destroyed ends the program.
    letGo.join();
    EXPECT_EQ(values(savedGlossary()), (QStringList{u"甲"_s, u"乙"_s, u"丙"_s}));
    QDir(AppDirectories::applicationSupport()).removeRecursively();
}

TEST(VocabularyController, AddsACorrectionOfTwoDifferentNonEmptyTextsUnlessTheRuleIsThere)
{
    struct Row
    {
        const char* name;
        QString heard;
        QString replacement;
        bool added;
    };
    // The rows share one controller, and the refused repeats need the earlier rows. Unlike words
    // in the glossary, the sides are compared with regard to case: qt to Qt is a real rule, and so
    // is its reverse. Canonical equivalence still counts as equality, both between the two sides
    // and between two rules.
    const Row rows[] = {
        {"trimmed", u" 生间 "_s, u"\t声笺\n"_s, true},
        {"the same heard text again", u"生间"_s, u"生煎"_s, true},
        {"equal after trimming", u"好 "_s, u" 好"_s, false},
        {"canonically equal", u"café"_s, u"cafe\u0301"_s, false},
        {"empty replacement", u"啊"_s, u"  "_s, false},
        {"empty heard text", u""_s, u"啊"_s, false},
        {"differ only in case", u"qt"_s, u"Qt"_s, true},
        {"a rule already there, once trimmed", u" 生间\n"_s, u"声笺 "_s, false},
        {"the reverse of a rule", u"Qt"_s, u"qt"_s, true},
        {"decomposed texts", u"cafe\u0301"_s, u"咖啡"_s, true},
        {"that rule again, composed", u"café"_s, u"咖啡"_s, false},
    };
    Rig rig;
    VocabularyController& vocabulary = rig.start();
    QSignalSpy changed(&vocabulary, &VocabularyController::correctionsChanged);
    QList<std::pair<QString, QString>> expected;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        changed.clear();
        vocabulary.addCorrection(row.heard, row.replacement);
        // The texts are kept as typed apart from the trimming: the decomposed "café" is matched
        // like the composed one but not stored as it.
        if (row.added)
            expected.append({row.heard.trimmed(), row.replacement.trimmed()});
        QList<std::pair<QString, QString>> actual;
        for (const CorrectionEntry& entry : vocabulary.corrections())
            actual.append({entry.heard, entry.replacement});
        EXPECT_EQ(actual, expected);
        EXPECT_EQ(changed.count(), row.added ? 1 : 0);
    }
    EXPECT_EQ(JsonDecode::listOf<CorrectionEntry>(SupportFiles::readJson(u"corrections.json"_s)),
              vocabulary.corrections());
}

TEST(VocabularyController, AddHistoryCountsTheTextAndKeepsTheNewestFifty)
{
    Rig rig;
    VocabularyController& vocabulary = rig.start();
    QSignalSpy changed(&vocabulary, &VocabularyController::statisticsChanged);

    // The controller asks for the mode through its callback, so setting it here decides what the
    // next result is marked with.
    rig.mode = InputMode::direct;
    vocabulary.addHistory(u"你好，世界！"_s);
    EXPECT_EQ(changed.count(), 4) << "four assignments, each saved";
    // 你好，世界！ has six characters, of which the comma and the exclamation mark are not counted.
    EXPECT_EQ(vocabulary.statistics().todayCharacters, 4);
    EXPECT_EQ(vocabulary.statistics().totalCharacters, 4);
    ASSERT_EQ(vocabulary.statistics().recentResults.size(), 1);
    // Refers into the list, so it is used up before the next result changes that list.
    const RecognitionHistoryItem& first = vocabulary.statistics().recentResults.constFirst();
    EXPECT_EQ(first.text, u"你好，世界！"_s);
    EXPECT_EQ(first.mode, InputMode::direct);
    EXPECT_EQ(first.createdAt, rig.clock.wallNow());
    EXPECT_EQ(savedStatistics(), vocabulary.statistics());
    EXPECT_EQ(savedStatistics().todayDate, rig.today());

    // Punctuation alone is a result that counts nothing.
    rig.mode = InputMode::lightFormatting;
    vocabulary.addHistory(u"。"_s);
    EXPECT_EQ(vocabulary.statistics().totalCharacters, 4);
    EXPECT_EQ(vocabulary.statistics().recentResults.size(), 2);
    EXPECT_EQ(vocabulary.statistics().recentResults.constFirst().mode, InputMode::lightFormatting);

    // Adds 49 results to the two already there, which makes 51, one more than is kept. The clock
    // moves on so that the times differ.
    for (int i = 3; i <= 51; ++i) {
        rig.clock.advance(1s);
        vocabulary.addHistory(u"第"_s + QString::number(i));
    }
    const UsageStatistics& statistics = vocabulary.statistics();
    ASSERT_EQ(statistics.recentResults.size(), 50);
    EXPECT_EQ(statistics.recentResults.constFirst().text, u"第51"_s);
    EXPECT_EQ(statistics.recentResults.constLast().text, u"。"_s) << "the oldest went";
    // The first result still counts its 4 although it has left the list. 第3 to 第9 are 7 results of
    // two characters, 第10 to 第51 are 42 of three: 4 + 14 + 126 = 144.
    EXPECT_EQ(statistics.totalCharacters, 4 + 7 * 2 + 42 * 3);
    EXPECT_EQ(statistics.todayCharacters, statistics.totalCharacters);
    EXPECT_EQ(savedStatistics(), statistics);
}

// A start reads at most maximumStatisticsFileBytes of "statistics.json": what is written must fit in it, or every count
// would start from zero. The oldest results give way first.
TEST(VocabularyController, StatisticsAreSavedWithinWhatAStartReadsBack)
{
    // One such character takes three bytes in UTF-8, so this text fills about 3 MB of the file.
    const QString million(1'000'000, u'字');
    const QString marks(600'000, QChar(0xFEFF));
    struct Row
    {
        const char* name;
        QStringList results;
        // Every result counts here, whether or not the file had room to keep it: 1,000,000 +
        // 1,000,001 + 1,000,001 gives 3,000,002.
        qint64 counted;
        // In the order of the list, newest first.
        QStringList kept;
    };
    // One result of 3 MB fits into the file and two do not, so just the newest remains. A result
    // too large on its own leaves the list empty but not the counts. The marks take 3,600,000
    // bytes each once escaped, against 1,800,000 as plain UTF-8.
    const Row rows[] = {
        {"three results of a million characters",
         {million, million + u"乙"_s, million + u"丙"_s},
         3'000'002,
         {million + u"丙"_s}},
        {"one result larger than the file alone", {million + million}, 2'000'000, {}},
        {"a short result after a long one", {million, u"你好"_s}, 1'000'002, {u"你好"_s, million}},
        // Each mark is written as its six-character escape: the two would fit unescaped, not as written.
        {"results full of byte-order marks", {marks + u"甲"_s, marks + u"乙"_s}, 1'200'002, {marks + u"乙"_s}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Otherwise the counts of the row before would be loaded and added to.
        QFile::remove(SupportFiles::path(u"statistics.json"_s));
        Rig rig;
        VocabularyController& vocabulary = rig.start();
        for (const QString& text : row.results)
            vocabulary.addHistory(text);
        // Results give way in what is written, not in memory: the full list lasts until the
        // restart.
        EXPECT_EQ(vocabulary.statistics().recentResults.size(), row.results.size()) << "the history shown keeps them";
        EXPECT_LE(QFileInfo(SupportFiles::path(u"statistics.json"_s)).size(),
                  VocabularyController::maximumStatisticsFileBytes);

        // A copy, taken from a new controller; `vocabulary` refers to the old one and is not used
        // after this.
        const UsageStatistics restarted = rig.start().statistics();
        EXPECT_EQ(restarted.totalCharacters, row.counted);
        EXPECT_EQ(restarted.todayCharacters, row.counted);
        QStringList kept;
        for (const RecognitionHistoryItem& item : restarted.recentResults)
            kept.append(item.text);
        EXPECT_TRUE(kept == row.kept) << kept.size() << " results kept";
    }
}

TEST(VocabularyController, TodaysCountStartsAfreshEachLocalDay)
{
    Rig rig;
    VocabularyController& vocabulary = rig.start();
    vocabulary.addHistory(u"一二三"_s);
    // Created after the first result, so its four signals are not counted.
    QSignalSpy changed(&vocabulary, &VocabularyController::statisticsChanged);

    // At midnight the count is published (and saved) as 0; the total and the results stay.
    rig.advanceToMidnight();
    // The timer for midnight fires within the advance, so the signal has arrived by now without
    // any event loop running.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(vocabulary.statistics().todayCharacters, 0);
    EXPECT_EQ(vocabulary.statistics().totalCharacters, 3);
    EXPECT_EQ(vocabulary.statistics().recentResults.size(), 1);
    EXPECT_EQ(savedStatistics().todayCharacters, 0);

    vocabulary.addHistory(u"四五"_s);
    EXPECT_EQ(vocabulary.statistics().todayCharacters, 2);
    EXPECT_EQ(vocabulary.statistics().totalCharacters, 5);
    EXPECT_EQ(vocabulary.statistics().todayDate, rig.today());

    // A midnight with nothing to reset publishes nothing; the next result counts the new day.
    rig.advanceToMidnight();
    // The midnight just passed set the count from 2 to 0 and published that. Clearing leaves the
    // next one, with the count already 0, to be looked at alone.
    changed.clear();
    rig.advanceToMidnight();
    EXPECT_EQ(changed.count(), 0);
    vocabulary.addHistory(u"六"_s);
    EXPECT_EQ(vocabulary.statistics().todayCharacters, 1);
    // The day is brought up to date with the result, even though the midnight before it published
    // nothing.
    EXPECT_EQ(savedStatistics().todayDate, rig.today());

    vocabulary.shutdown();
    // The wait for the next midnight is the timer that would remain without shutdown().
    EXPECT_EQ(rig.clock.pendingTimers(), 0);
}

TEST(VocabularyController, StatisticsOfAnEarlierDayOrWithoutADayLoadAsTheyShould)
{
    // A new ManualClock starts at the same moment as the one in Rig, so this is the day on which
    // the controller will load.
    const QDate today = ManualClock().wallNow().toLocalTime().date();
    struct Row
    {
        const char* name;
        std::optional<QDate> stored;
        qint64 todayAfterLoad;
        qint64 todayAfterMidnight;
    };
    // A count of another day reads as 0 at once, not at the next midnight. A count without a day
    // is kept for now, but midnight resets it like the others.
    const Row rows[] = {
        {"counted today", today, 7, 0},
        {"counted yesterday", today.addDays(-1), 0, 0},
        {"written without a day: taken as today's", std::nullopt, 7, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UsageStatistics stored;
        stored.todayCharacters = 7;
        stored.totalCharacters = 70;
        stored.todayDate = row.stored;
        const QByteArray bytes = QJsonDocument(stored.toJson()).toJson();
        SupportFiles::write(u"statistics.json"_s, bytes);

        Rig rig;
        VocabularyController& vocabulary = rig.start();
        EXPECT_EQ(vocabulary.statistics().todayCharacters, row.todayAfterLoad);
        EXPECT_EQ(vocabulary.statistics().totalCharacters, 70);
        // For yesterday's count, memory says 0 while the file still says 7; it is brought up to
        // date with the next save.
        EXPECT_EQ(SupportFiles::read(u"statistics.json"_s), bytes) << "loading writes nothing";

        rig.advanceToMidnight();
        EXPECT_EQ(vocabulary.statistics().todayCharacters, row.todayAfterMidnight);
        EXPECT_EQ(vocabulary.statistics().totalCharacters, 70);
    }
}

TEST(VocabularyController, AnUnusableFileStartsEmptyAndIsKeptAsideBeforeTheFirstSave)
{
    struct Row
    {
        const char* name;
        QString file;
        QByteArray bytes;
        // The operation that first saves the file in question.
        std::function<void(VocabularyController&)> change;
    };
    const auto addWord = [](VocabularyController& v) { v.addGlossaryWord(u"甲"_s); };
    const auto addRule = [](VocabularyController& v) { v.addCorrection(u"甲"_s, u"乙"_s); };
    const auto addResult = [](VocabularyController& v) { v.addHistory(u"甲"_s); };
    // A file is taken whole or not at all: one rule without its replacement, one absent key or one
    // unreadable day makes all of it unusable. The case is the same for broken JSON, for the wrong
    // kind of root and for an empty file.
    const Row rows[] = {
        {"glossary: not JSON", u"glossary.json"_s, R"([{"id": )", addWord},
        {"glossary: an object, not a list", u"glossary.json"_s, R"({"value": "声笺"})", addWord},
        {"glossary: empty file", u"glossary.json"_s, "", addWord},
        {"corrections: not UTF-8", u"corrections.json"_s, "[\"\xff\"]", addRule},
        {"corrections: a rule without replacement", u"corrections.json"_s,
         R"([{"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "heard": "a"}])", addRule},
        {"statistics: a list", u"statistics.json"_s, "[]", addResult},
        {"statistics: missing key", u"statistics.json"_s, R"({"todayCharacters": 3, "totalCharacters": 9})", addResult},
        {"statistics: a bad day", u"statistics.json"_s,
         R"({"todayCharacters": 3, "totalCharacters": 9, "recentResults": [], "todayDate": "yesterday"})", addResult},
    };
    // The manual clock's time in UTC. The clock stands still here, so every copy set aside in this
    // test would get the same name.
    const QString aside = u".corrupt-20260105T090000Z"_s;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SupportFiles::write(row.file, row.bytes);
        {
            Rig rig;
            VocabularyController& vocabulary = rig.start();
            EXPECT_TRUE(vocabulary.glossary().isEmpty());
            EXPECT_TRUE(vocabulary.corrections().isEmpty());
            EXPECT_EQ(vocabulary.statistics().totalCharacters, 0);
            // Starting is reading only. The file is moved at the first save, when it would
            // otherwise be overwritten.
            EXPECT_EQ(SupportFiles::read(row.file), row.bytes) << "untouched until a save";
            EXPECT_FALSE(SupportFiles::exists(row.file + aside));

            row.change(vocabulary);
            EXPECT_EQ(SupportFiles::read(row.file + aside), row.bytes);
            // The saved file is valid JSON again, whichever of the three files it is.
            EXPECT_TRUE(SupportFiles::readJson(row.file).isArray() || SupportFiles::readJson(row.file).isObject());
            // Only the first save sets the file aside.
            row.change(vocabulary);
            // If the second save set the file aside once more, the name would be taken and the
            // copy would get "-2".
            EXPECT_FALSE(SupportFiles::exists(row.file + aside + u"-2"_s));
        }
        // Several rows use the same file name: a copy left over would take the name this one
        // checks, and the new copy would go to "-2".
        QDir(AppDirectories::applicationSupport()).removeRecursively();
    }
}

TEST(VocabularyController, AFolderInPlaceOfAFileIsSetAsideUnderAFreeName)
{
    Rig rig;
    const QDir support(AppDirectories::applicationSupport());
    // The folder has something in it, so it can be neither replaced by a file nor removed as an
    // empty one; it has to be renamed.
    ASSERT_TRUE(support.mkpath(u"glossary.json/inner"_s));
    // Takes the first name beforehand, so a free one must be found and the earlier copy must not
    // be overwritten.
    SupportFiles::write(u"glossary.json.corrupt-20260105T090000Z"_s, "an earlier copy");
    VocabularyController& vocabulary = rig.start();

    vocabulary.addGlossaryWord(u"甲"_s);
    EXPECT_EQ(values(savedGlossary()), QStringList{u"甲"_s});
    // The inner folder came along, which shows that the folder was moved with its content.
    EXPECT_TRUE(QFileInfo(support.filePath(u"glossary.json.corrupt-20260105T090000Z-2/inner"_s)).isDir());
    EXPECT_EQ(SupportFiles::read(u"glossary.json.corrupt-20260105T090000Z"_s), "an earlier copy");
}

namespace {

// What is at a path itself (a link is not followed): "file", "fifo", "link to <target>", "folder", "missing", "other".
QString kindAt(const QString& path)
{
    struct stat info
    {
    };
    // lstat() describes the link itself, where stat() would describe what it leads to. Any failure
    // counts as "missing".
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return u"missing"_s;
    if (S_ISREG(info.st_mode))
        return u"file"_s;
    if (S_ISFIFO(info.st_mode))
        return u"fifo"_s;
    if (S_ISDIR(info.st_mode))
        return u"folder"_s;
    // The target is part of the text, so comparing the kinds before and after also shows that a
    // link still leads to the same place.
    if (S_ISLNK(info.st_mode))
        return u"link to "_s + QFileInfo(path).symLinkTarget();
    return u"other"_s;
}

// Valid JSON of exactly `size` bytes: `json` with white space before its last character.
QByteArray paddedTo(QByteArray json, qint64 size)
{
    // `size` must not be below the present length. "[]" to 5 bytes gives "[   ]". QJsonDocument
    // ends its indented form with a line break, so for the stored lists the spaces land after the
    // closing bracket, where white space is allowed too.
    json.insert(json.size() - 1, QByteArray(size - json.size(), ' '));
    return json;
}

QByteArray storedGlossary()
{
    return QJsonDocument(JsonEncode::listOf(QList<GlossaryEntry>{{QUuid::createUuid(), u"甲"_s}})).toJson();
}

QByteArray storedCorrections()
{
    return QJsonDocument(JsonEncode::listOf(QList<CorrectionEntry>{{QUuid::createUuid(), u"甲"_s, u"乙"_s}})).toJson();
}

QByteArray storedStatistics(qint64 today, qint64 total, qsizetype results = 1)
{
    UsageStatistics statistics;
    statistics.todayCharacters = today;
    statistics.totalCharacters = total;
    // The day on which Rig's clock starts, so that loading keeps `today` and does not reset it.
    statistics.todayDate = ManualClock().wallNow().toLocalTime().date();
    // The list is newest first, so 第0 is the newest result and the highest number the oldest.
    for (qsizetype i = 0; i < results; ++i)
        statistics.recentResults.append(RecognitionHistoryItem{QUuid::createUuid(), ManualClock().wallNow(),
                                                               u"第"_s + QString::number(i), InputMode::direct});
    return QJsonDocument(statistics.toJson()).toJson();
}

QByteArray bytesOf(const QString& path)
{
    QFile in(path);
    // A null array means that the file could not be opened.
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

bool makeFifo(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

} // namespace

TEST(VocabularyController, AFifoOrAFileOverTheLimitNeitherHoldsTheStartNorIsLost)
{
    struct Row
    {
        const char* name;
        QString file;
        // Makes the file (or what stands in its place); returns the FIFOs a blocked start would wait on.
        std::function<QStringList(const QString& path, const QDir& outside)> make;
    };
    const auto fifo = [](const QString& path, const QDir&) {
        return makeFifo(path) ? QStringList{path} : QStringList();
    };
    const auto linkToFifo = [](const QString& path, const QDir& outside) {
        const QString target = outside.filePath(u"pipe"_s);
        return makeFifo(target) && QFile::link(target, path) ? QStringList{target} : QStringList();
    };
    // The returned function keeps its own copies of the text and the limit, because it is called
    // from the table long after the arguments are gone. One byte over is enough to be refused.
    const auto oversized = [](QByteArray json, qint64 limit) {
        return [json, limit](const QString& path, const QDir&) {
            SupportFiles::write(QFileInfo(path).fileName(), paddedTo(json, limit + 1));
            return QStringList();
        };
    };
    const auto linkToOversized = [](const QString& path, const QDir& outside) {
        QFile target(outside.filePath(u"big.json"_s));
        if (!target.open(QIODevice::WriteOnly) ||
            target.write(paddedTo(storedGlossary(), VocabularyController::maximumListFileBytes + 1)) < 0)
            qFatal("cannot write the linked file");
        target.close();
        QFile::link(target.fileName(), path);
        return QStringList();
    };
    // Not a regular file, though opening and reading it would succeed and give nothing.
    const auto linkToDevice = [](const QString& path, const QDir&) {
        QFile::link(u"/dev/null"_s, path);
        return QStringList();
    };
    const Row rows[] = {
        {"glossary: a FIFO", u"glossary.json"_s, fifo},
        {"corrections: a FIFO", u"corrections.json"_s, fifo},
        {"statistics: a FIFO", u"statistics.json"_s, fifo},
        {"statistics: a link to a FIFO", u"statistics.json"_s, linkToFifo},
        {"glossary: a byte over the limit", u"glossary.json"_s,
         oversized(storedGlossary(), VocabularyController::maximumListFileBytes)},
        {"corrections: a byte over the limit", u"corrections.json"_s,
         oversized(storedCorrections(), VocabularyController::maximumListFileBytes)},
        {"statistics: a byte over the limit", u"statistics.json"_s,
         oversized(storedStatistics(3, 9), VocabularyController::maximumStatisticsFileBytes)},
        {"glossary: a link to a file over the limit", u"glossary.json"_s, linkToOversized},
        {"corrections: a link to a device", u"corrections.json"_s, linkToDevice},
    };
    const auto addWord = [](VocabularyController& v) { v.addGlossaryWord(u"丙"_s); };
    const auto addRule = [](VocabularyController& v) { v.addCorrection(u"丙"_s, u"丁"_s); };
    const auto addResult = [](VocabularyController& v) { v.addHistory(u"丙"_s); };
    const QString aside = u".corrupt-20260105T090000Z"_s;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QTemporaryDir outside;
        const QString path = SupportFiles::path(row.file);
        // The row before removed the folder, and neither mkfifo() nor QFile::link() creates one.
        QDir().mkpath(AppDirectories::applicationSupport());
        const QStringList fifos = row.make(path, QDir(outside.path()));
        // What is there is recorded before the start, to compare it with the same place afterwards
        // and then with the name it was moved to.
        const QString kind = kindAt(path);
        // Empty when the path is no link; the checks on the target are skipped then.
        const QString target = QFileInfo(path).symLinkTarget();
        const QString targetKind = target.isEmpty() ? QString() : kindAt(target);
        const QByteArray targetBytes = QFileInfo(target).isFile() ? bytesOf(target) : QByteArray();
        {
            Rig rig;
            // Armed before the start and stopped right after it, so that a start stuck on a FIFO
            // shows as a failure instead of hanging the whole run.
            FifoWatchdog watchdog(fifos, 5s);
            VocabularyController& vocabulary = rig.start();
            watchdog.stop();
            EXPECT_FALSE(watchdog.fired()) << "the start waited on a FIFO";
            EXPECT_TRUE(vocabulary.glossary().isEmpty());
            EXPECT_TRUE(vocabulary.corrections().isEmpty());
            // Equal to statistics nobody has touched: neither the counts nor a day or a result of
            // the refused file came through.
            EXPECT_EQ(vocabulary.statistics(), UsageStatistics());
            EXPECT_EQ(kindAt(path), kind) << "untouched until a save";

            // The three lambdas capture nothing, so the conditional can turn them into one common
            // function pointer. With a capture in one of them it would no longer compile.
            const auto change = row.file == u"glossary.json"_s      ? addWord
                                : row.file == u"corrections.json"_s ? addRule
                                                                    : addResult;
            change(vocabulary);
            // Set aside by its name alone: a FIFO stays a FIFO, a link still leads to what it led to.
            EXPECT_EQ(kindAt(path + aside), kind);
            // The save made a new regular file. It did not write through the link or into the
            // FIFO.
            EXPECT_EQ(kindAt(path), u"file"_s);
            EXPECT_TRUE(SupportFiles::readJson(row.file).isArray() || SupportFiles::readJson(row.file).isObject());
        }
        if (!target.isEmpty()) {
            EXPECT_EQ(kindAt(target), targetKind) << "what the link leads to stays";
        }
        // Null unless the link leads to a regular file: a FIFO must not be read here, and a device
        // has no bytes to compare.
        if (!targetBytes.isNull()) {
            EXPECT_TRUE(bytesOf(target) == targetBytes) << "the linked file is kept as it was";
        }
        QDir(AppDirectories::applicationSupport()).removeRecursively();
    }
}

TEST(VocabularyController, StoredFilesUpToTheirLimitsLoad)
{
    // Exactly the limit, the counterpart of the byte over it in the test before: together they fix
    // the boundary at "at most".
    SupportFiles::write(u"glossary.json"_s, paddedTo(storedGlossary(), VocabularyController::maximumListFileBytes));
    SupportFiles::write(u"corrections.json"_s,
                        paddedTo(storedCorrections(), VocabularyController::maximumListFileBytes));
    SupportFiles::write(u"statistics.json"_s,
                        paddedTo(storedStatistics(3, 9), VocabularyController::maximumStatisticsFileBytes));
    Rig rig;
    VocabularyController& vocabulary = rig.start();
    EXPECT_EQ(values(vocabulary.glossary()), QStringList{u"甲"_s});
    EXPECT_EQ(rulesOf(vocabulary.corrections()), (Rules{{u"甲"_s, u"乙"_s}}));
    EXPECT_EQ(vocabulary.statistics().totalCharacters, 9);
}

TEST(VocabularyController, StoredCountsAreNeverNegativeAndTheirSumsStopAtTheLargestCount)
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    struct Row
    {
        const char* name;
        qint64 storedToday, storedTotal;
        qint64 loadedToday, loadedTotal;
        // After a result of two characters.
        qint64 today, total;
    };
    // Adding 2 to one below the largest would overflow, so the sum stops at the largest. Two below
    // it reaches the largest exactly. Today and total are treated separately: a stored -1 loads as
    // 0 and becomes 2, while the total beside it goes its own way.
    const Row rows[] = {
        {"negative counts read as none", -5, std::numeric_limits<qint64>::min(), 0, 0, 2, 2},
        {"one below the largest", largest - 1, largest - 1, largest - 1, largest - 1, largest, largest},
        {"the largest", largest, largest, largest, largest, largest, largest},
        {"a negative today beside a large total", -1, largest - 2, 0, largest - 2, 2, largest},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Replaces the file the row before left, so nothing has to be removed between rows.
        SupportFiles::write(u"statistics.json"_s, storedStatistics(row.storedToday, row.storedTotal));
        Rig rig;
        VocabularyController& vocabulary = rig.start();
        EXPECT_EQ(vocabulary.statistics().todayCharacters, row.loadedToday);
        EXPECT_EQ(vocabulary.statistics().totalCharacters, row.loadedTotal);
        EXPECT_EQ(vocabulary.statistics().recentResults.size(), 1) << "the results are kept";

        vocabulary.addHistory(u"你好"_s);
        EXPECT_EQ(vocabulary.statistics().todayCharacters, row.today);
        EXPECT_EQ(vocabulary.statistics().totalCharacters, row.total);
        EXPECT_EQ(savedStatistics(), vocabulary.statistics());
        // A negative count is put right while loading and does not make the file unusable, so no
        // copy is set aside.
        EXPECT_FALSE(SupportFiles::exists(u"statistics.json.corrupt-20260105T090000Z"_s));
    }
}

TEST(VocabularyController, AStoredHistoryOfMoreThanFiftyResultsLoadsTheNewestFifty)
{
    SupportFiles::write(u"statistics.json"_s, storedStatistics(3, 9, 2000));
    Rig rig;
    VocabularyController& vocabulary = rig.start();
    const QList<RecognitionHistoryItem>& results = vocabulary.statistics().recentResults;
    // Stops here on a wrong size, because reading the first and last of an empty list is not
    // allowed.
    ASSERT_EQ(results.size(), 50);
    EXPECT_EQ(results.constFirst().text, u"第0"_s);
    // The front of the stored list is kept and the 1,950 older results behind it are dropped.
    EXPECT_EQ(results.constLast().text, u"第49"_s);
}
