#include "app/vocabulary/VocabularyController.h"

#include "app/vocabulary/VocabularyFullError.h"

#include "domain/core/CancellationError.h"
#include "domain/core/Clock.h"
#include "domain/core/DecodingError.h"
#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"
#include "domain/core/TextCharacters.h"
#include "domain/dictation/InputCharacterCounter.h"
#include "platform/storage/ImportTextFile.h"
#include "platform/storage/JSONStore.h"
#include "platform/storage/StorageError.h"

#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <chrono>
#include <exception>
#include <variant>

#include <qcoro/qcorofuture.h>

namespace {

const QString glossaryFile = QStringLiteral("glossary.json");
const QString correctionsFile = QStringLiteral("corrections.json");
const QString statisticsFile = QStringLiteral("statistics.json");
constexpr qsizetype keptResults = 50;

// A stored file decoded as T, or `fallback` when it is missing or does not decode completely. A
// file that is there but unusable (also one larger than `limit`, a FIFO or a device) is noted in
// `unreadable`.
template<typename T, typename Decode>
T loadStoredFile(const QString& file, qint64 limit, T fallback, Decode decode, QSet<QString>& unreadable)
{
    const std::optional<QByteArray> bytes = JSONStore::readFile(file, limit);
    if (!bytes) {
        if (JSONStore::exists(file))
            unreadable.insert(file);
        return fallback;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
    try {
        if (parseError.error != QJsonParseError::NoError)
            throw DecodingError(parseError.errorString());
        return decode(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()));
    } catch (const DecodingError&) {
        unreadable.insert(file);
        return fallback;
    }
}

qint64 encodedSize(const QJsonObject& object)
{
    return JSONStore::encoded(object).size();
}

// What an entry weighs in its list's file. The writer lays a list out as "[\n", each element indented by four spaces
// and followed by ",\n" (the last by "\n"), then "]\n", and escapes each byte-order mark where it stands: the file of a
// list of one entry weighs three bytes beside the entry, and each further entry adds what it weighs there.
template<typename Entry>
qint64 entryBytes(const Entry& entry)
{
    return JSONStore::encoded(QJsonArray{entry.toJson()}).size() - 3;
}

// The file of a list of `count` entries that weigh `entries` in all.
qint64 listFileBytes(qsizetype count, qint64 entries)
{
    return count == 0 ? 4 : 3 + entries;
}

template<typename Entry>
qint64 entriesBytes(const QList<Entry>& list)
{
    qint64 total = 0;
    for (const Entry& entry : list)
        total += entryBytes(entry);
    return total;
}

// What the entries of `after` weigh, knowing that those of `before` weigh `weighed`: an assignment that removes entries
// (the page's) costs only what they weigh; any other is weighed whole.
template<typename Entry>
qint64 reweighed(const QList<Entry>& before, const QList<Entry>& after, qint64 weighed)
{
    qsizetype kept = 0;
    for (const Entry& entry : before) {
        if (kept < after.size() && after.at(kept) == entry)
            ++kept;
        else
            weighed -= entryBytes(entry);
    }
    return kept == after.size() ? weighed : entriesBytes(after);
}

// The statistics as they are saved: the counts whole, and as many of the newest results as fit beside them in what a
// start reads back. A file past that would be unreadable, and the counts would start again from zero.
QJsonObject storedStatistics(const UsageStatistics& statistics)
{
    QJsonObject json = statistics.toJson();
    if (encodedSize(json) <= VocabularyController::maximumStatisticsFileBytes)
        return json;
    // Each result alone, and what nesting adds to it (eight spaces on each of its six lines, a comma and a line break),
    // so that the whole is encoded again only to confirm.
    UsageStatistics kept = statistics;
    kept.recentResults.clear();
    qint64 size = encodedSize(kept.toJson());
    for (const RecognitionHistoryItem& item : statistics.recentResults) {
        size += encodedSize(item.toJson()) + 6 * 8 + 2;
        if (size > VocabularyController::maximumStatisticsFileBytes)
            break;
        kept.recentResults.append(item);
    }
    json = kept.toJson();
    while (encodedSize(json) > VocabularyController::maximumStatisticsFileBytes && !kept.recentResults.isEmpty()) {
        kept.recentResults.removeLast();
        json = kept.toJson();
    }
    return json;
}

// Glossary words are the same when their texts compare equal ignoring case; canonically equivalent
// texts are equal texts, but nothing else (width, accents) is folded.
QString matchKey(QStringView word)
{
    return TextCharacters::composed(word).toCaseFolded();
}

// Rules are the same when both their texts are canonically equivalent once trimmed.
std::pair<QString, QString> ruleKey(QStringView heard, QStringView replacement)
{
    return {TextCharacters::composed(heard.trimmed()), TextCharacters::composed(replacement.trimmed())};
}

// Line breaks of every kind, commas and tabs; the full-width comma is part of a word.
bool separatesWords(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x0085:
    case 0x2028:
    case 0x2029:
    case u',':
    case u'\t':
        return true;
    default:
        return false;
    }
}

QStringList wordsOf(const QString& text)
{
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !separatesWords(text.at(i)))
            continue;
        pieces.append(text.sliced(start, i - start));
        start = i + 1;
    }
    return pieces;
}

// What the thread pool hands back: QFuture carries only QException's own kind of error.
template<typename T>
using Outcome = std::variant<T, std::exception_ptr>;

template<typename T, typename Read>
QFuture<Outcome<T>> readOnPool(Read read)
{
    return QtConcurrent::run([read = std::move(read)]() -> Outcome<T> {
        try {
            return read();
        } catch (...) {
            return std::current_exception();
        }
    });
}

template<typename T>
T valueOf(Outcome<T> outcome)
{
    if (std::holds_alternative<std::exception_ptr>(outcome))
        std::rethrow_exception(std::get<std::exception_ptr>(outcome));
    return std::get<T>(std::move(outcome));
}

} // namespace

struct VocabularyController::WordCandidate
{
    QString word;
    QString key;
    qint64 bytes = 0;
};

struct VocabularyController::RuleCandidate
{
    QString heard;
    QString replacement;
    std::pair<QString, QString> key;
    qint64 bytes = 0;
};

VocabularyController::VocabularyController(const JSONStore& storage, Clock& clock, InputModeReading inputMode,
                                           WriteRunner writes, QObject* parent)
    : QObject(parent), m_storage(storage), m_clock(clock), m_inputMode(std::move(inputMode)),
      m_writes(std::move(writes)), m_midnightContext(std::make_unique<QObject>()),
      // The values are copies sharing their data: encoding them elsewhere costs the caller nothing.
      m_glossary(
          {}, [this] { Q_EMIT glossaryChanged(); },
          [this](const QList<GlossaryEntry>& value) {
              save([value] { return QJsonValue(JsonEncode::listOf(value)); }, glossaryFile);
          }),
      m_corrections(
          {}, [this] { Q_EMIT correctionsChanged(); },
          [this](const QList<CorrectionEntry>& value) {
              save([value] { return QJsonValue(JsonEncode::listOf(value)); }, correctionsFile);
          }),
      m_statistics(
          {}, [this] { Q_EMIT statisticsChanged(); },
          [this](const UsageStatistics& value) {
              save([value] { return QJsonValue(storedStatistics(value)); }, statisticsFile);
          })
{
    m_writer.setMaxThreadCount(1);
    if (!m_writes) {
        m_writes = [this](std::function<void()> write) { m_writer.start(std::move(write)); };
    }
    m_glossary.initialize(loadStoredFile(glossaryFile, maximumListFileBytes, QList<GlossaryEntry>(),
                                         &JsonDecode::listOf<GlossaryEntry>, m_unreadableFiles));
    m_corrections.initialize(loadStoredFile(correctionsFile, maximumListFileBytes, QList<CorrectionEntry>(),
                                            &JsonDecode::listOf<CorrectionEntry>, m_unreadableFiles));
    m_glossaryEntryBytes = entriesBytes(m_glossary.get());
    m_correctionEntryBytes = entriesBytes(m_corrections.get());
    UsageStatistics statistics = loadStoredFile(statisticsFile, maximumStatisticsFileBytes, UsageStatistics(),
                                                &UsageStatistics::fromJson, m_unreadableFiles);
    if (statistics.recentResults.size() > keptResults)
        statistics.recentResults.resize(keptResults);
    m_undatedDay = today();
    // Only published, not saved: the file changes with the next result.
    if (statistics.todayDate)
        statistics = statistics.onDay(m_undatedDay, m_undatedDay);
    m_statistics.initialize(std::move(statistics));
    scheduleMidnight();
}

VocabularyController::~VocabularyController()
{
    waitForWrites();
}

void VocabularyController::shutdown()
{
    m_midnightContext.reset();
    waitForWrites();
}

void VocabularyController::waitForWrites()
{
    m_writer.waitForDone();
}

void VocabularyController::setGlossary(const QList<GlossaryEntry>& glossary)
{
    m_glossaryEntryBytes = reweighed(m_glossary.get(), glossary, m_glossaryEntryBytes);
    m_glossary.set(glossary);
}

void VocabularyController::setCorrections(const QList<CorrectionEntry>& corrections)
{
    m_correctionEntryBytes = reweighed(m_corrections.get(), corrections, m_correctionEntryBytes);
    m_corrections.set(corrections);
}

std::optional<QString> VocabularyController::addGlossaryWord(const QString& word)
{
    try {
        addGlossaryWords({word});
    } catch (const VocabularyFullError& error) {
        return error.description();
    }
    return std::nullopt;
}

void VocabularyController::addGlossaryWords(const QStringList& words)
{
    addWordCandidates(wordCandidates(words));
}

QList<VocabularyController::WordCandidate> VocabularyController::wordCandidates(const QStringList& words)
{
    QList<WordCandidate> candidates;
    candidates.reserve(words.size());
    for (const QString& piece : words) {
        const QString word = piece.trimmed();
        if (word.isEmpty())
            continue;
        // Every identifier is written in the same 36 characters.
        candidates.append(WordCandidate{word, matchKey(word), entryBytes(GlossaryEntry{QUuid(), word})});
    }
    return candidates;
}

void VocabularyController::addWordCandidates(const QList<WordCandidate>& candidates)
{
    QList<GlossaryEntry> updated = glossary();
    QSet<QString> keys;
    keys.reserve(updated.size());
    for (const GlossaryEntry& entry : updated)
        keys.insert(matchKey(entry.value));
    const qsizetype before = updated.size();
    qint64 bytes = m_glossaryEntryBytes;
    for (const WordCandidate& candidate : candidates) {
        if (keys.contains(candidate.key))
            continue;
        keys.insert(candidate.key);
        updated.append(GlossaryEntry{QUuid::createUuid(), candidate.word});
        bytes += candidate.bytes;
    }
    if (updated.size() == before)
        return;
    // A file past what a start reads would leave the next start without any word.
    if (listFileBytes(updated.size(), bytes) > maximumListFileBytes)
        throw VocabularyFullError(VocabularyFullError::List::glossary);
    // One assignment: each one saves the whole list, so one per word would rewrite the file once for every word.
    m_glossaryEntryBytes = bytes;
    m_glossary.set(updated);
}

QCoro::Task<> VocabularyController::importGlossary(QUrl url)
{
    const QPointer<VocabularyController> self(this);
    // Named futures: GCC 12 mishandles temporaries that live across a co_await.
    QFuture<Outcome<QList<WordCandidate>>> reading =
        readOnPool<QList<WordCandidate>>([url] { return wordCandidates(wordsOf(ImportTextFile::read(url))); });
    Outcome<QList<WordCandidate>> read = co_await reading;
    const QList<WordCandidate> candidates = valueOf(std::move(read));
    if (!self)
        throw CancellationError();
    self->addWordCandidates(candidates);
}

std::optional<QString> VocabularyController::addCorrection(const QString& heard, const QString& replacement)
{
    try {
        addCorrections({CorrectionFileParser::Rule{heard, replacement}});
    } catch (const VocabularyFullError& error) {
        return error.description();
    }
    return std::nullopt;
}

qsizetype VocabularyController::addCorrections(const QList<CorrectionFileParser::Rule>& rules)
{
    return addRuleCandidates(ruleCandidates(rules));
}

QList<VocabularyController::RuleCandidate>
VocabularyController::ruleCandidates(const QList<CorrectionFileParser::Rule>& rules)
{
    QList<RuleCandidate> candidates;
    candidates.reserve(rules.size());
    for (const CorrectionFileParser::Rule& rule : rules) {
        const QString heard = rule.heard.trimmed();
        const QString replacement = rule.replacement.trimmed();
        if (heard.isEmpty() || replacement.isEmpty())
            continue;
        std::pair<QString, QString> key = ruleKey(heard, replacement);
        if (key.first == key.second)
            continue;
        const qint64 bytes = entryBytes(CorrectionEntry{QUuid(), heard, replacement});
        candidates.append(RuleCandidate{heard, replacement, std::move(key), bytes});
    }
    return candidates;
}

qsizetype VocabularyController::addRuleCandidates(const QList<RuleCandidate>& candidates)
{
    QList<CorrectionEntry> updated = corrections();
    QSet<std::pair<QString, QString>> keys;
    keys.reserve(updated.size());
    for (const CorrectionEntry& entry : updated)
        keys.insert(ruleKey(entry.heard, entry.replacement));
    const qsizetype before = updated.size();
    qint64 bytes = m_correctionEntryBytes;
    for (const RuleCandidate& candidate : candidates) {
        if (keys.contains(candidate.key))
            continue;
        keys.insert(candidate.key);
        updated.append(CorrectionEntry{QUuid::createUuid(), candidate.heard, candidate.replacement});
        bytes += candidate.bytes;
    }
    const qsizetype appended = updated.size() - before;
    if (appended == 0)
        return 0;
    if (listFileBytes(updated.size(), bytes) > maximumListFileBytes)
        throw VocabularyFullError(VocabularyFullError::List::corrections);
    m_correctionEntryBytes = bytes;
    m_corrections.set(updated);
    return appended;
}

QCoro::Task<qsizetype> VocabularyController::importCorrectionFile(QUrl url)
{
    const QPointer<VocabularyController> self(this);
    QFuture<Outcome<QList<RuleCandidate>>> reading = readOnPool<QList<RuleCandidate>>(
        [url] { return ruleCandidates(CorrectionFileParser::parse(ImportTextFile::read(url))); });
    Outcome<QList<RuleCandidate>> read = co_await reading;
    const QList<RuleCandidate> candidates = valueOf(std::move(read));
    if (!self)
        throw CancellationError();
    const qsizetype appended = self->addRuleCandidates(candidates);
    co_return appended;
}

void VocabularyController::addHistory(const QString& text)
{
    const qint64 counted = InputCharacterCounter::count(text);

    // Each step is an assignment of its own, saved at once.
    UsageStatistics updated = statistics().onDay(today(), m_undatedDay);
    updated.todayCharacters = UsageStatistics::adding(updated.todayCharacters, counted);
    setStatistics(updated);

    updated = statistics();
    updated.totalCharacters = UsageStatistics::adding(updated.totalCharacters, counted);
    setStatistics(updated);

    updated = statistics();
    updated.recentResults.prepend(RecognitionHistoryItem{QUuid::createUuid(), m_clock.wallNow(), text, m_inputMode()});
    setStatistics(updated);

    updated = statistics();
    if (updated.recentResults.size() > keptResults)
        updated.recentResults.resize(keptResults);
    setStatistics(updated);
}

QDate VocabularyController::today() const
{
    return m_clock.wallNow().toLocalTime().date();
}

void VocabularyController::scheduleMidnight()
{
    if (!m_midnightContext)
        return;
    const QDateTime now = m_clock.wallNow();
    const QDateTime midnight = now.toLocalTime().date().addDays(1).startOfDay();
    // A timer that fires a little early finds the same day and waits once more.
    const qint64 delay = std::max<qint64>(now.msecsTo(midnight), 1000);
    m_clock.singleShot(std::chrono::milliseconds(delay), m_midnightContext.get(), [this] {
        startNewDayIfDue();
        scheduleMidnight();
    });
}

void VocabularyController::startNewDayIfDue()
{
    // Only a count that changes is published (and saved); the day itself follows with the next result.
    const UsageStatistics next = statistics().onDay(today(), m_undatedDay);
    if (next.todayCharacters != statistics().todayCharacters)
        setStatistics(next);
}

void VocabularyController::save(std::function<QJsonValue()> encode, const QString& file)
{
    // The name it would be set aside under is the time of the change, not of the write.
    const QString aside = QStringLiteral("corrupt-") + m_clock.wallNow().toUTC().toString(u"yyyyMMdd'T'HHmmss'Z'");
    m_writes([this, encode = std::move(encode), file, aside] {
        try {
            if (m_unreadableFiles.contains(file)) {
                if (JSONStore::exists(file))
                    JSONStore::moveAside(file, aside);
                m_unreadableFiles.remove(file);
            }
            m_storage.save(encode(), file);
        } catch (const StorageError&) {
        }
    });
}
