#include "app/vocabulary/VocabularyController.h"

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
    // As JSONStore::save writes it.
    return QJsonDocument(object).toJson(QJsonDocument::Indented).size();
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

VocabularyController::VocabularyController(const JSONStore& storage, Clock& clock, InputModeReading inputMode,
                                           QObject* parent)
    : QObject(parent), m_storage(storage), m_clock(clock), m_inputMode(std::move(inputMode)),
      m_midnightContext(std::make_unique<QObject>()),
      m_glossary(
          {}, [this] { Q_EMIT glossaryChanged(); },
          [this](const QList<GlossaryEntry>& value) { save(JsonEncode::listOf(value), glossaryFile); }),
      m_corrections(
          {}, [this] { Q_EMIT correctionsChanged(); },
          [this](const QList<CorrectionEntry>& value) { save(JsonEncode::listOf(value), correctionsFile); }),
      m_statistics(
          {}, [this] { Q_EMIT statisticsChanged(); },
          [this](const UsageStatistics& value) { save(storedStatistics(value), statisticsFile); })
{
    m_glossary.initialize(loadStoredFile(glossaryFile, maximumListFileBytes, QList<GlossaryEntry>(),
                                         &JsonDecode::listOf<GlossaryEntry>, m_unreadableFiles));
    m_corrections.initialize(loadStoredFile(correctionsFile, maximumListFileBytes, QList<CorrectionEntry>(),
                                            &JsonDecode::listOf<CorrectionEntry>, m_unreadableFiles));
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

VocabularyController::~VocabularyController() = default;

void VocabularyController::shutdown()
{
    m_midnightContext.reset();
}

void VocabularyController::addGlossaryWord(const QString& word)
{
    addGlossaryWords({word});
}

void VocabularyController::addGlossaryWords(const QStringList& words)
{
    QList<GlossaryEntry> updated = glossary();
    QSet<QString> keys;
    keys.reserve(updated.size());
    for (const GlossaryEntry& entry : updated)
        keys.insert(matchKey(entry.value));
    const qsizetype before = updated.size();
    for (const QString& piece : words) {
        const QStringView word = QStringView(piece).trimmed();
        if (word.isEmpty())
            continue;
        QString key = matchKey(word);
        if (keys.contains(key))
            continue;
        keys.insert(std::move(key));
        updated.append(GlossaryEntry{QUuid::createUuid(), word.toString()});
    }
    // One assignment: each one saves the whole list, so one per word would rewrite the file once for every word.
    if (updated.size() > before)
        setGlossary(updated);
}

QCoro::Task<> VocabularyController::importGlossary(QUrl url)
{
    const QPointer<VocabularyController> self(this);
    // Named futures: GCC 12 mishandles temporaries that live across a co_await.
    QFuture<Outcome<QStringList>> reading =
        readOnPool<QStringList>([url] { return wordsOf(ImportTextFile::read(url)); });
    Outcome<QStringList> read = co_await reading;
    const QStringList words = valueOf(std::move(read));
    if (!self)
        throw CancellationError();
    self->addGlossaryWords(words);
}

void VocabularyController::addCorrection(const QString& heard, const QString& replacement)
{
    addCorrections({CorrectionFileParser::Rule{heard, replacement}});
}

qsizetype VocabularyController::addCorrections(const QList<CorrectionFileParser::Rule>& rules)
{
    QList<CorrectionEntry> updated = corrections();
    QSet<std::pair<QString, QString>> keys;
    keys.reserve(updated.size());
    for (const CorrectionEntry& entry : updated)
        keys.insert(ruleKey(entry.heard, entry.replacement));
    const qsizetype before = updated.size();
    for (const CorrectionFileParser::Rule& rule : rules) {
        const QStringView heard = QStringView(rule.heard).trimmed();
        const QStringView replacement = QStringView(rule.replacement).trimmed();
        if (heard.isEmpty() || replacement.isEmpty())
            continue;
        std::pair<QString, QString> key = ruleKey(heard, replacement);
        if (key.first == key.second || keys.contains(key))
            continue;
        keys.insert(std::move(key));
        updated.append(CorrectionEntry{QUuid::createUuid(), heard.toString(), replacement.toString()});
    }
    const qsizetype appended = updated.size() - before;
    if (appended > 0)
        setCorrections(updated);
    return appended;
}

QCoro::Task<qsizetype> VocabularyController::importCorrectionFile(QUrl url)
{
    const QPointer<VocabularyController> self(this);
    QFuture<Outcome<QList<CorrectionFileParser::Rule>>> reading = readOnPool<QList<CorrectionFileParser::Rule>>(
        [url] { return CorrectionFileParser::parse(ImportTextFile::read(url)); });
    Outcome<QList<CorrectionFileParser::Rule>> read = co_await reading;
    const QList<CorrectionFileParser::Rule> rules = valueOf(std::move(read));
    if (!self)
        throw CancellationError();
    const qsizetype appended = self->addCorrections(rules);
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

void VocabularyController::save(const QJsonValue& value, const QString& file)
{
    try {
        if (m_unreadableFiles.contains(file)) {
            if (JSONStore::exists(file))
                JSONStore::moveAside(file, QStringLiteral("corrupt-") +
                                               m_clock.wallNow().toUTC().toString(u"yyyyMMdd'T'HHmmss'Z'"));
            m_unreadableFiles.remove(file);
        }
        m_storage.save(value, file);
    } catch (const StorageError&) {
    }
}
