#include "app/vocabulary/VocabularyController.h"

#include "domain/core/Clock.h"
#include "domain/core/DecodingError.h"
#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"
#include "domain/dictation/InputCharacterCounter.h"
#include "platform/storage/JSONStore.h"
#include "platform/storage/StorageError.h"

#include <QFile>
#include <QJsonDocument>
#include <QStringDecoder>

#include <algorithm>
#include <chrono>

namespace {

const QString glossaryFile = QStringLiteral("glossary.json");
const QString correctionsFile = QStringLiteral("corrections.json");
const QString statisticsFile = QStringLiteral("statistics.json");
constexpr qsizetype keptResults = 50;

// A stored file decoded as T, or `fallback` when it is missing or does not decode completely. A
// file that is there but unusable is noted in `unreadable`.
template<typename T, typename Decode>
T loadStoredFile(const QString& file, T fallback, Decode decode, QSet<QString>& unreadable)
{
    const std::optional<QByteArray> bytes = JSONStore::readFile(file);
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

// Glossary words are the same when their texts compare equal ignoring case; canonically equivalent
// texts are equal texts, but nothing else (width, accents) is folded.
QString matchKey(QStringView word)
{
    return word.toString().normalized(QString::NormalizationForm_C).toCaseFolded();
}

bool sameText(const QString& a, const QString& b)
{
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// Appends the trimmed piece unless it is empty or its key is known.
bool appendWord(QList<GlossaryEntry>& glossary, QSet<QString>& keys, QStringView piece)
{
    const QStringView word = piece.trimmed();
    if (word.isEmpty())
        return false;
    QString key = matchKey(word);
    if (keys.contains(key))
        return false;
    keys.insert(std::move(key));
    glossary.append(GlossaryEntry{QUuid::createUuid(), word.toString()});
    return true;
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

QString readWordList(const QUrl& url)
{
    const QString action = QStringLiteral("无法导入词表");
    if (!url.isLocalFile())
        throw StorageError(action, url.toDisplayString(), QStringLiteral("不是本地文件"));
    const QString path = url.toLocalFile();
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        throw StorageError(action, path, in.errorString());
    // One byte more than allowed tells a file that is too large, devices without end included.
    const QByteArray bytes = in.read(VocabularyController::maximumImportBytes + 1);
    if (in.error() != QFileDevice::NoError)
        throw StorageError(action, path, in.errorString());
    if (bytes.size() > VocabularyController::maximumImportBytes)
        throw StorageError(action, path,
                           QStringLiteral("文件大于 ") +
                               QString::number(VocabularyController::maximumImportBytes / (1024 * 1024)) +
                               QStringLiteral(" MB"));
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw StorageError(action, path, QStringLiteral("文件不是 UTF-8 文本"));
    return text;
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
          [this](const UsageStatistics& value) { save(value.toJson(), statisticsFile); })
{
    m_glossary.initialize(
        loadStoredFile(glossaryFile, QList<GlossaryEntry>(), &JsonDecode::listOf<GlossaryEntry>, m_unreadableFiles));
    m_corrections.initialize(loadStoredFile(correctionsFile, QList<CorrectionEntry>(),
                                            &JsonDecode::listOf<CorrectionEntry>, m_unreadableFiles));
    UsageStatistics statistics =
        loadStoredFile(statisticsFile, UsageStatistics(), &UsageStatistics::fromJson, m_unreadableFiles);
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
    const QStringView trimmed = QStringView(word).trimmed();
    if (trimmed.isEmpty())
        return;
    const QString key = matchKey(trimmed);
    if (std::any_of(glossary().cbegin(), glossary().cend(),
                    [&](const GlossaryEntry& entry) { return matchKey(entry.value) == key; }))
        return;
    QList<GlossaryEntry> updated = glossary();
    updated.append(GlossaryEntry{QUuid::createUuid(), trimmed.toString()});
    setGlossary(updated);
}

void VocabularyController::importGlossary(const QUrl& url)
{
    const QString text = readWordList(url);
    // One assignment for the whole list: a save per word would rewrite the growing file once for
    // every word of it.
    QList<GlossaryEntry> updated = glossary();
    QSet<QString> keys;
    keys.reserve(updated.size());
    for (const GlossaryEntry& entry : updated)
        keys.insert(matchKey(entry.value));
    bool added = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !separatesWords(text.at(i)))
            continue;
        added |= appendWord(updated, keys, QStringView(text).sliced(start, i - start));
        start = i + 1;
    }
    if (added)
        setGlossary(updated);
}

void VocabularyController::addCorrection(const QString& heard, const QString& replacement)
{
    const QString trimmedHeard = heard.trimmed();
    const QString trimmedReplacement = replacement.trimmed();
    if (trimmedHeard.isEmpty() || trimmedReplacement.isEmpty() || sameText(trimmedHeard, trimmedReplacement))
        return;
    QList<CorrectionEntry> updated = corrections();
    updated.append(CorrectionEntry{QUuid::createUuid(), trimmedHeard, trimmedReplacement});
    setCorrections(updated);
}

void VocabularyController::addHistory(const QString& text)
{
    const qint64 counted = InputCharacterCounter::count(text);

    // Each step is an assignment of its own, saved at once.
    UsageStatistics updated = statistics().onDay(today(), m_undatedDay);
    updated.todayCharacters += counted;
    setStatistics(updated);

    updated = statistics();
    updated.totalCharacters += counted;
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
