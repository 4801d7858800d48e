#pragma once

#include "app/store/Published.h"
#include "domain/library/CorrectionEntry.h"
#include "domain/library/CorrectionFileParser.h"
#include "domain/library/GlossaryEntry.h"
#include "domain/recognition/UsageStatistics.h"
#include "domain/settings/InputMode.h"

#include <QDate>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class Clock;
class JSONStore;

// The user's vocabulary and the record of delivered results: the glossary ("glossary.json"), the
// correction rules ("corrections.json") and the usage statistics with the newest results
// ("statistics.json"). Each is published and saved whole on every assignment; a failed save keeps
// the value and is not reported. A save is encoded and written away from the caller, one at a time in
// the order asked; the controller's end waits for them. A file that is there but cannot be read or
// decoded starts its value from the default, and is renamed "<file>.corrupt-<UTC time>" before the
// first save replaces it, so nothing the user had is overwritten. Main thread.
class VocabularyController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VocabularyController)
public:
    // The input mode a new result is recorded with.
    using InputModeReading = std::function<InputMode()>;
    // Runs one save (encoding and writing); empty: on the controller's own thread, one at a time in the order asked.
    using WriteRunner = std::function<void(std::function<void()> write)>;

    // The largest stored files that are read; a larger one is unreadable. The lists have no length of their own (each
    // import adds to them), so they are held to what is read back: an entry takes about 90 bytes beside its texts, so
    // 16 MiB holds some 170,000 short words or 150,000 short rules, and an addition or an import that would take a
    // list's file past it is refused whole. The statistics hold 50 results: 4 MiB leaves each some 80 KiB, over an
    // hour of dictation. What is saved of the statistics is held to that: the oldest results are left out of the file
    // where they would not fit, never the counts.
    static constexpr qint64 maximumListFileBytes = 16 * 1024 * 1024;
    static constexpr qint64 maximumStatisticsFileBytes = 4 * 1024 * 1024;

    // Reads the three files. Today's count starts afresh when the statistics counted an earlier
    // day, and again at each local midnight on `clock`.
    VocabularyController(const JSONStore& storage, Clock& clock, InputModeReading inputMode, WriteRunner writes = {},
                         QObject* parent = nullptr);
    ~VocabularyController() override;

    const QList<GlossaryEntry>& glossary() const { return m_glossary.get(); }
    void setGlossary(const QList<GlossaryEntry>& glossary);
    const QList<CorrectionEntry>& corrections() const { return m_corrections.get(); }
    void setCorrections(const QList<CorrectionEntry>& corrections);
    const UsageStatistics& statistics() const { return m_statistics.get(); }
    void setStatistics(const UsageStatistics& statistics) { m_statistics.set(statistics); }

    // Appends the trimmed word unless it is empty or already there in any letter case. Returns the refusal's text,
    // having added nothing, when the glossary's file would pass maximumListFileBytes.
    std::optional<QString> addGlossaryWord(const QString& word);
    // addGlossaryWord() for each word in order, a repeat within `words` included, with one assignment (one save) for
    // all of them, and none when nothing is added. Throws VocabularyFullError, having added none of them, when the
    // glossary's file would pass maximumListFileBytes.
    void addGlossaryWords(const QStringList& words);
    // Reads the file on the thread pool and adds each piece between line breaks, commas and tabs through
    // addGlossaryWords(). Throws ImportFileError, having changed nothing, for anything ImportTextFile::read()
    // refuses, VocabularyFullError as addGlossaryWords(); CancellationError when the controller went away meanwhile.
    QCoro::Task<> importGlossary(QUrl url);
    // Appends a rule of the trimmed texts unless either is empty, both are equal, or an equal rule (both texts) is
    // there already: as each rule works on the result of those before, a repeated rule would apply twice. The same
    // heard text may still have several rules. Returns the refusal's text, having added nothing, when the rules' file
    // would pass maximumListFileBytes.
    std::optional<QString> addCorrection(const QString& heard, const QString& replacement);
    // addCorrection() for each rule in order, a repeat within `rules` included, with one assignment (one save) for
    // all of them, and none when nothing is appended. Returns how many were appended; throws VocabularyFullError,
    // having appended none, when the rules' file would pass maximumListFileBytes.
    qsizetype addCorrections(const QList<CorrectionFileParser::Rule>& rules);
    // Reads the file on the thread pool, reads its rules with CorrectionFileParser and appends them through
    // addCorrections(); returns how many were appended. Throws as importGlossary().
    QCoro::Task<qsizetype> importCorrectionFile(QUrl url);
    // Counts the delivered text into today's and the total count and puts it first in the newest
    // results, of which 50 are kept.
    void addHistory(const QString& text);

    // Stops watching for midnight and waits for the saves asked for so far.
    void shutdown();
    // Returns once every save asked for so far has ended (on the controller's own thread).
    void waitForWrites();

Q_SIGNALS:
    void glossaryChanged();
    void correctionsChanged();
    void statisticsChanged();

private:
    // A word or a rule as it would be appended, with what its entry weighs in the list's file; made on any thread.
    struct WordCandidate;
    struct RuleCandidate;
    static QList<WordCandidate> wordCandidates(const QStringList& words);
    static QList<RuleCandidate> ruleCandidates(const QList<CorrectionFileParser::Rule>& rules);
    void addWordCandidates(const QList<WordCandidate>& candidates);
    qsizetype addRuleCandidates(const QList<RuleCandidate>& candidates);

    QDate today() const;
    void scheduleMidnight();
    void startNewDayIfDue();
    // Runs `encode` and writes what it gives through the runner, setting an unreadable file aside first; a failed
    // save (or a failed setting aside) is ignored.
    void save(std::function<QJsonValue()> encode, const QString& file);

    const JSONStore& m_storage;
    Clock& m_clock;
    InputModeReading m_inputMode;
    // The stored files that were there but unreadable and are not yet set aside; the saves' own after the start.
    QSet<QString> m_unreadableFiles;
    WriteRunner m_writes;
    // The default runner's thread; declared after what the saves use, so that it ends first.
    QThreadPool m_writer;
    // The day statistics without a day of their own count: the day they were read.
    QDate m_undatedDay;
    // The context of the midnight timer; gone after shutdown().
    std::unique_ptr<QObject> m_midnightContext;

    // What the entries of each list weigh in its file as written, beside the brackets around them.
    qint64 m_glossaryEntryBytes = 0;
    qint64 m_correctionEntryBytes = 0;

    Published<QList<GlossaryEntry>> m_glossary;
    Published<QList<CorrectionEntry>> m_corrections;
    Published<UsageStatistics> m_statistics;
};
