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
#include <QUrl>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class Clock;
class JSONStore;

// The user's vocabulary and the record of delivered results: the glossary ("glossary.json"), the
// correction rules ("corrections.json") and the usage statistics with the newest results
// ("statistics.json"). Each is published and saved whole on every assignment; a failed save keeps
// the value and is not reported. A file that is there but cannot be read or decoded starts its
// value from the default, and is renamed "<file>.corrupt-<UTC time>" before the first save
// replaces it, so nothing the user had is overwritten. Main thread.
class VocabularyController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VocabularyController)
public:
    // The input mode a new result is recorded with.
    using InputModeReading = std::function<InputMode()>;

    // The largest stored files that are read; a larger one is unreadable. The lists have no length of their own, but
    // an entry takes about 100 bytes beside its texts: 16 MiB holds well over 100,000 words or rules, far beyond what
    // imports of 2 MiB and typing make. The statistics hold 50 results: 4 MiB leaves each some 80 KiB, over an hour
    // of dictation. What is saved of the statistics is held to that: the oldest results are left out of the file
    // where they would not fit, never the counts.
    static constexpr qint64 maximumListFileBytes = 16 * 1024 * 1024;
    static constexpr qint64 maximumStatisticsFileBytes = 4 * 1024 * 1024;

    // Reads the three files. Today's count starts afresh when the statistics counted an earlier
    // day, and again at each local midnight on `clock`.
    VocabularyController(const JSONStore& storage, Clock& clock, InputModeReading inputMode, QObject* parent = nullptr);
    ~VocabularyController() override;

    const QList<GlossaryEntry>& glossary() const { return m_glossary.get(); }
    void setGlossary(const QList<GlossaryEntry>& glossary) { m_glossary.set(glossary); }
    const QList<CorrectionEntry>& corrections() const { return m_corrections.get(); }
    void setCorrections(const QList<CorrectionEntry>& corrections) { m_corrections.set(corrections); }
    const UsageStatistics& statistics() const { return m_statistics.get(); }
    void setStatistics(const UsageStatistics& statistics) { m_statistics.set(statistics); }

    // Appends the trimmed word unless it is empty or already there in any letter case.
    void addGlossaryWord(const QString& word);
    // addGlossaryWord() for each word in order, a repeat within `words` included, with one assignment (one save) for
    // all of them, and none when nothing is added.
    void addGlossaryWords(const QStringList& words);
    // Reads the file on the thread pool and adds each piece between line breaks, commas and tabs through
    // addGlossaryWords(). Throws ImportFileError, having changed nothing, for anything ImportTextFile::read()
    // refuses; CancellationError when the controller went away meanwhile.
    QCoro::Task<> importGlossary(QUrl url);
    // Appends a rule of the trimmed texts unless either is empty, both are equal, or an equal rule (both texts) is
    // there already: as each rule works on the result of those before, a repeated rule would apply twice. The same
    // heard text may still have several rules.
    void addCorrection(const QString& heard, const QString& replacement);
    // addCorrection() for each rule in order, a repeat within `rules` included, with one assignment (one save) for
    // all of them, and none when nothing is appended. Returns how many were appended.
    qsizetype addCorrections(const QList<CorrectionFileParser::Rule>& rules);
    // Reads the file on the thread pool, reads its rules with CorrectionFileParser and appends them through
    // addCorrections(); returns how many were appended. Throws as importGlossary().
    QCoro::Task<qsizetype> importCorrectionFile(QUrl url);
    // Counts the delivered text into today's and the total count and puts it first in the newest
    // results, of which 50 are kept.
    void addHistory(const QString& text);

    // Stops watching for midnight.
    void shutdown();

Q_SIGNALS:
    void glossaryChanged();
    void correctionsChanged();
    void statisticsChanged();

private:
    QDate today() const;
    void scheduleMidnight();
    void startNewDayIfDue();
    // Sets an unreadable file aside first; a failed save (or a failed setting aside) is ignored.
    void save(const QJsonValue& value, const QString& file);

    const JSONStore& m_storage;
    Clock& m_clock;
    InputModeReading m_inputMode;
    // The stored files that were there but unreadable and are not yet set aside.
    QSet<QString> m_unreadableFiles;
    // The day statistics without a day of their own count: the day they were read.
    QDate m_undatedDay;
    // The context of the midnight timer; gone after shutdown().
    std::unique_ptr<QObject> m_midnightContext;

    Published<QList<GlossaryEntry>> m_glossary;
    Published<QList<CorrectionEntry>> m_corrections;
    Published<UsageStatistics> m_statistics;
};
