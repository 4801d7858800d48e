/*
 * Checks that glossary words, correction rules, history items and usage statistics turn into the
 * expected JSON and come back equal, and that malformed JSON raises a DecodingError.
 * sampleStatistics() builds a fresh record on each call, which the tests write out, read back or
 * alter, so a change made in one test cannot reach another. Decoding runs through fromJson for
 * single records and JsonDecode::listOf for lists, and a failure deep inside must still name its
 * place. The last test leaves JSON aside and checks how onDay carries the counts over to a given
 * day.
 */
#include "domain/core/JsonTestHelpers.h"

#include "domain/library/CorrectionEntry.h"
#include "domain/library/GlossaryEntry.h"
#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"
#include "domain/recognition/RecognitionHistoryItem.h"
#include "domain/recognition/UsageStatistics.h"

#include "support/TestSupport.h"

using namespace Qt::Literals::StringLiterals;

// Failures print the records as their JSON.
void PrintTo(const UsageStatistics& statistics, std::ostream* os)
{
    *os << QJsonDocument(statistics.toJson()).toJson(QJsonDocument::Compact).toStdString();
}
void PrintTo(const RecognitionHistoryItem& item, std::ostream* os)
{
    *os << QJsonDocument(item.toJson()).toJson(QJsonDocument::Compact).toStdString();
}

namespace {

// Takes hex digits in either case. QUuid::fromString returns a null id for malformed text instead
// of failing, so a typing error in a literal would not show up here.
QUuid uuid(const char* text)
{
    return QUuid::fromString(QLatin1StringView(text));
}

// Whole seconds in UTC, matching the form in which dates are written. A fraction of a second here
// would be lost on writing, and the read-back comparisons would then fail.
const QDateTime firstOfMarch(QDate(2026, 3, 1), QTime(8, 15, 30), Qt::UTC);

UsageStatistics sampleStatistics()
{
    // The total is 2^53 + 1, the first positive integer that a double cannot hold: a detour
    // through double would turn it into 9007199254740992 and break the read-back tests. The second
    // result falls one day earlier, on 2026-02-28.
    return UsageStatistics{
        .todayCharacters = 12,
        .totalCharacters = Q_INT64_C(9007199254740993),
        .recentResults =
            {
                {uuid("11111111-2222-3333-4444-555555555555"), firstOfMarch, u"你好，世界"_s, InputMode::direct},
                {uuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"), firstOfMarch.addDays(-1), u"第二条"_s,
                 InputMode::lightFormatting},
            },
        .todayDate = std::nullopt,
    };
}

} // namespace

TEST(VocabularyRecords, WriteEveryKeyWithUpperCaseIdsAndWholeSecondDates)
{
    const GlossaryEntry word{uuid("6f9619ff-8b86-d011-b42d-00c04fc964ff"), u"声笺"_s};
    // The id was given in lower case and must come out in upper case without braces, whereas
    // QUuid's own text is lower case in braces. JSON objects compare by key and value, so the
    // order of keys in the literal does not matter.
    EXPECT_EQ(QJsonValue(word.toJson()), json(R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "value": "声笺"})"));

    const CorrectionEntry rule{uuid("6f9619ff-8b86-d011-b42d-00c04fc964ff"), u"深笺"_s, u"声笺"_s};
    EXPECT_EQ(QJsonValue(rule.toJson()),
              json(R"({"heard": "深笺", "id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "replacement": "声笺"})"));

    // 400 ms past the second: the written date must be 08:15:30Z with no fraction. Cutting and
    // rounding would both give this result, so the row does not tell them apart.
    const RecognitionHistoryItem item{uuid("6f9619ff-8b86-d011-b42d-00c04fc964ff"), firstOfMarch.addMSecs(400),
                                      u"文本"_s, InputMode::lightFormatting};
    EXPECT_EQ(QJsonValue(item.toJson()), json(R"({"createdAt": "2026-03-01T08:15:30Z",
        "id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "mode": "lightFormatting", "text": "文本"})"));

    const QJsonObject statistics = sampleStatistics().toJson();
    // QJsonObject returns its keys sorted, hence the alphabetical list. todayDate is empty in the
    // sample and must be left out, not written as null.
    EXPECT_EQ(statistics.keys(), (QStringList{u"recentResults"_s, u"todayCharacters"_s, u"totalCharacters"_s}));
    EXPECT_EQ(statistics.value(u"recentResults").toArray().size(), 2);
}

TEST(VocabularyRecords, ListsAndStatisticsReadBackEqual)
{
    const QList<GlossaryEntry> glossary{{uuid("11111111-2222-3333-4444-555555555555"), u"甲"_s},
                                        {uuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"), u"乙"_s}};
    EXPECT_EQ(JsonDecode::listOf<GlossaryEntry>(JsonEncode::listOf(glossary)), glossary);

    // Both rules have the same heard text with different replacements. Both must survive in their
    // order, so a list may not be keyed or merged by heard.
    const QList<CorrectionEntry> corrections{{uuid("11111111-2222-3333-4444-555555555555"), u"a"_s, u"b"_s},
                                             {uuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"), u"a"_s, u"c"_s}};
    EXPECT_EQ(JsonDecode::listOf<CorrectionEntry>(JsonEncode::listOf(corrections)), corrections);

    // Through the text of a file: the large count stays exact.
    const QByteArray text = QJsonDocument(sampleStatistics().toJson()).toJson();
    EXPECT_EQ(UsageStatistics::fromJson(QJsonDocument::fromJson(text).object()), sampleStatistics());

    // An empty array is a valid list and gives an empty result, not an error.
    EXPECT_EQ(JsonDecode::listOf<GlossaryEntry>(json("[]")), QList<GlossaryEntry>());

    // The first and last second that can be written come back from the file as they were.
    UsageStatistics edges = sampleStatistics();
    edges.recentResults[0].createdAt = QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
    edges.recentResults[1].createdAt = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    const QByteArray edgesText = QJsonDocument(edges.toJson()).toJson();
    EXPECT_EQ(UsageStatistics::fromJson(QJsonDocument::fromJson(edgesText).object()), edges);
}

TEST(VocabularyRecords, KeysAreReadInAnyOrderAndIdsInEitherCase)
{
    // 16:15:30 at +08:00 is 08:15:30 in UTC, the same instant as firstOfMarch, so an offset other
    // than Z is accepted and converted.
    const RecognitionHistoryItem item =
        RecognitionHistoryItem::fromJson(json(R"({"text": "你好，世界", "mode": "direct",
        "id": "11111111-2222-3333-4444-555555555555", "createdAt": "2026-03-01T16:15:30+08:00"})"));
    EXPECT_EQ(item, sampleStatistics().recentResults.at(0));

    const CorrectionEntry rule = CorrectionEntry::fromJson(
        json(R"({"replacement": "b", "heard": "a", "id": "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"})"));
    EXPECT_EQ(rule, (CorrectionEntry{uuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"), u"a"_s, u"b"_s}));
}

TEST(VocabularyRecords, AnyMissingKeyWrongTypeBadModeOrBadDateFails)
{
    // std::function gives the four lambdas below, each of a different type, one common type so
    // that they fit in a single table. They drop the decoded value, since only the exception
    // matters.
    struct Row
    {
        const char* name;
        std::function<void(const QJsonValue&)> decode;
        const char* json;
    };
    const auto glossary = [](const QJsonValue& v) { JsonDecode::listOf<GlossaryEntry>(v); };
    const auto corrections = [](const QJsonValue& v) { JsonDecode::listOf<CorrectionEntry>(v); };
    const auto history = [](const QJsonValue& v) { RecognitionHistoryItem::fromJson(v); };
    const auto statistics = [](const QJsonValue& v) { UsageStatistics::fromJson(v); };
    // Each row has one defect. The year limits apply after conversion to UTC:
    // 9999-12-31T23:30:00-01:00 is already 00:30 on the first day of year 10000, and
    // 0001-01-01T00:30:00+01:00 is 23:30 on the day before year 1 begins. A fraction of a second
    // is refused on reading, although the writer quietly drops one. Modes are matched by exact
    // case, so "Direct" is unknown, and a missing mode has no default.
    const Row rows[] = {
        {"word without value", glossary, R"([{"id": "11111111-2222-3333-4444-555555555555"}])"},
        {"word without id", glossary, R"([{"value": "甲"}])"},
        {"word value null", glossary, R"([{"id": "11111111-2222-3333-4444-555555555555", "value": null}])"},
        {"word list as an object", glossary, R"({"id": "11111111-2222-3333-4444-555555555555", "value": "甲"})"},
        {"word as a string", glossary, R"(["甲"])"},
        {"rule without heard", corrections, R"([{"id": "11111111-2222-3333-4444-555555555555", "replacement": "b"}])"},
        {"rule replacement as a number", corrections,
         R"([{"id": "11111111-2222-3333-4444-555555555555", "heard": "a", "replacement": 1}])"},
        {"item mode unknown", history,
         R"({"id": "11111111-2222-3333-4444-555555555555", "createdAt": "2026-03-01T08:15:30Z", "text": "t",
             "mode": "Direct"})"},
        {"item mode missing", history,
         R"({"id": "11111111-2222-3333-4444-555555555555", "createdAt": "2026-03-01T08:15:30Z", "text": "t"})"},
        {"item date with fraction", history,
         R"({"id": "11111111-2222-3333-4444-555555555555", "createdAt": "2026-03-01T08:15:30.5Z", "text": "t",
             "mode": "direct"})"},
        {"item date past year 9999 in UTC", history,
         R"({"id": "11111111-2222-3333-4444-555555555555", "createdAt": "9999-12-31T23:30:00-01:00", "text": "t",
             "mode": "direct"})"},
        {"item date before year 1 in UTC", history,
         R"({"id": "11111111-2222-3333-4444-555555555555", "createdAt": "0001-01-01T00:30:00+01:00", "text": "t",
             "mode": "direct"})"},
        {"item date as a number", history,
         R"({"id": "11111111-2222-3333-4444-555555555555", "createdAt": 794045730, "text": "t", "mode": "direct"})"},
        {"item text missing", history,
         R"({"id": "11111111-2222-3333-4444-555555555555", "createdAt": "2026-03-01T08:15:30Z", "mode": "direct"})"},
        {"statistics without results", statistics, R"({"todayCharacters": 1, "totalCharacters": 2})"},
        {"statistics count fractional", statistics,
         R"({"todayCharacters": 1.5, "totalCharacters": 2, "recentResults": []})"},
        {"statistics count as text", statistics,
         R"({"todayCharacters": "1", "totalCharacters": 2, "recentResults": []})"},
        {"statistics with a bad result", statistics,
         R"({"todayCharacters": 1, "totalCharacters": 2, "recentResults": [{"id": "x"}]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(throwsDecodingError([&] { row.decode(json(row.json)); }));
    }
}

TEST(VocabularyRecords, ANestedFailureNamesTheResultAndKey)
{
    // toArray() and toObject() return copies, so the changed mode has to be put back from the
    // inside out: into the result, the array, then the statistics. Without the last insert the
    // record would still be valid and nothing would be thrown.
    QJsonObject statistics = sampleStatistics().toJson();
    QJsonArray results = statistics.value(u"recentResults").toArray();
    QJsonObject second = results.at(1).toObject();
    second.insert(u"mode", u"Direct"_s);
    results.replace(1, second);
    statistics.insert(u"recentResults", results);
    try {
        UsageStatistics::fromJson(statistics);
        // Reached only if decoding succeeded. By default FAIL records the failure and returns from
        // the test without throwing, so the handler below does not run for it.
        FAIL() << "expected a DecodingError";
    } catch (const DecodingError& error) {
        // The path reads from the outside in, with the index counted from 0, so the second result
        // is recentResults[1].
        EXPECT_EQ(error.description(), u"recentResults[1].mode: unknown value \"Direct\""_s);
    }
}

TEST(VocabularyRecords, TheCountedDayIsAnOptionalKeyOfItsOwn)
{
    UsageStatistics statistics = sampleStatistics();
    statistics.todayDate = QDate(2026, 3, 1);
    const QJsonObject written = statistics.toJson();
    EXPECT_EQ(written.keys(),
              (QStringList{u"recentResults"_s, u"todayCharacters"_s, u"todayDate"_s, u"totalCharacters"_s}));
    EXPECT_EQ(written.value(u"todayDate"), QJsonValue(u"2026-03-01"_s));
    EXPECT_EQ(UsageStatistics::fromJson(written), statistics);

    // Files written before the day was kept, or with a null day, read as having none.
    for (const char* day : {"", R"(, "todayDate": null)"}) {
        // The fragment brings its own leading comma, so the text stays valid JSON both with the
        // extra key and without it.
        const QByteArray text =
            QByteArray(R"({"todayCharacters": 1, "totalCharacters": 2, "recentResults": [])") + day + QByteArray("}");
        EXPECT_EQ(UsageStatistics::fromJson(json(text.constData())).todayDate, std::nullopt) << text.constData();
    }
    // The day must be exactly a zero-padded date that exists: refused are a one-digit month, 30
    // February, a date with a time, and a bare number. The fragments carry their own quotes, which
    // is why the last one becomes a JSON number.
    for (const char* day : {R"("2026-3-01")", R"("2026-02-30")", R"("2026-03-01T00:00:00Z")", "20260301"}) {
        const QByteArray text =
            QByteArray(R"({"todayCharacters": 1, "totalCharacters": 2, "recentResults": [], "todayDate": )") + day +
            QByteArray("}");
        EXPECT_TRUE(throwsDecodingError([&] { UsageStatistics::fromJson(json(text.constData())); })) << day;
    }
}

TEST(VocabularyRecords, TodaysCountStartsAfreshOnAnotherDay)
{
    const QDate monday(2026, 1, 5);
    // counted is the day stored with the record, undated the day to assume when none is stored,
    // and day the one asked for.
    struct Row
    {
        const char* name;
        std::optional<QDate> counted;
        QDate undated;
        QDate day;
        qint64 expectedToday;
    };
    // The count of 12 survives only if the stored day, or undated in its absence, equals the
    // requested day. In the first row undated lies three days back yet the count stays, which
    // shows that a stored day takes precedence.
    const Row rows[] = {
        {"same day", monday, monday.addDays(-3), monday, 12},
        {"next day", monday, monday, monday.addDays(1), 0},
        {"an earlier day is another day too", monday, monday, monday.addDays(-1), 0},
        {"no day: counts the day it was read", std::nullopt, monday, monday, 12},
        {"no day, read the day before", std::nullopt, monday.addDays(-1), monday, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UsageStatistics statistics = sampleStatistics();
        statistics.todayDate = row.counted;
        const UsageStatistics result = statistics.onDay(row.day, row.undated);
        EXPECT_EQ(result.todayCharacters, row.expectedToday);
        // The result is stamped with the requested day even where the record had none, so undated
        // is no longer needed for it afterwards. The total and the recent results pass through
        // unchanged.
        EXPECT_EQ(result.todayDate, row.day);
        EXPECT_EQ(result.totalCharacters, statistics.totalCharacters);
        EXPECT_EQ(result.recentResults, statistics.recentResults);
    }
}
