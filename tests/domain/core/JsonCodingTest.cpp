/*
 * Fixes which JSON values the decoders take, which they refuse, and the exact text the encoders
 * write. Most tests walk a table whose row name goes into SCOPED_TRACE, so a failure says which
 * row it came from. A refusal means a thrown DecodingError, and a few tests also check its wording
 * and path. Dates have two readers with different rules, both giving UTC, and a single writer;
 * round trips hold reader and writer together.
 */
#include "domain/core/JsonTestHelpers.h"

#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"
#include "domain/core/JsonSkimmer.h"

#include "support/TestSupport.h"

#include <QTimeZone>

using namespace Qt::Literals::StringLiterals;

namespace {

// Expected instants are given in UTC, with milliseconds left at zero unless a row is about
// fractions.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

} // namespace

TEST(JsonDecodeDate, AcceptsInternetDateTimeWithZOrANumericOffset)
{
    struct Row
    {
        const char* name;
        QString text;
        QDateTime expected;
    };
    // The offset is subtracted to reach UTC: 03:00 at -05:30 becomes 08:30, and 00:30 at +01:00
    // falls back to 23:30 on 30 April.
    const Row rows[] = {
        {"utc", u"2024-05-01T08:30:00Z"_s, utc(2024, 5, 1, 8, 30, 0)},
        {"offset with colon", u"2024-05-01T10:30:00+02:00"_s, utc(2024, 5, 1, 8, 30, 0)},
        {"offset without colon", u"2024-05-01T10:30:00+0200"_s, utc(2024, 5, 1, 8, 30, 0)},
        {"negative offset", u"2024-05-01T03:00:00-05:30"_s, utc(2024, 5, 1, 8, 30, 0)},
        {"offset crosses the day", u"2024-05-01T00:30:00+01:00"_s, utc(2024, 4, 30, 23, 30, 0)},
        {"zero offset", u"2024-05-01T08:30:00-00:00"_s, utc(2024, 5, 1, 8, 30, 0)},
        {"leap day", u"2024-02-29T23:59:59Z"_s, utc(2024, 2, 29, 23, 59, 59)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QDateTime decoded = JsonDecode::date(QJsonValue(row.text));
        EXPECT_EQ(decoded, row.expected);
        // QDateTime equality compares instants, so a value left in its original offset would pass
        // the check above; the UTC spec needs its own.
        EXPECT_EQ(decoded.timeSpec(), Qt::UTC);
    }
}

TEST(JsonDecodeDate, RejectsEveryOtherForm)
{
    struct Row
    {
        const char* name;
        QJsonValue value;
    };
    // Rows come close to the accepted form and break it in one place, so each stands for a
    // separate rule. The fraction is refused here although internetDate takes it. The trailing
    // line break matters because a regular expression's $ also matches just before a final line
    // feed.
    const Row rows[] = {
        {"fractional seconds", u"2024-05-01T08:30:00.123Z"_s},
        {"no zone", u"2024-05-01T08:30:00"_s},
        {"space separator", u"2024-05-01 08:30:00Z"_s},
        {"lower-case letters", u"2024-05-01t08:30:00z"_s},
        {"no seconds", u"2024-05-01T08:30Z"_s},
        {"date only", u"2024-05-01"_s},
        {"hour-only offset", u"2024-05-01T08:30:00+02"_s},
        {"offset out of range", u"2024-05-01T08:30:00+24:00"_s},
        {"offset minutes out of range", u"2024-05-01T08:30:00+01:60"_s},
        {"February 30", u"2024-02-30T00:00:00Z"_s},
        {"February 29 of a common year", u"2023-02-29T00:00:00Z"_s},
        {"month 13", u"2024-13-01T00:00:00Z"_s},
        {"hour 24", u"2024-05-01T24:00:00Z"_s},
        {"minute 60", u"2024-05-01T08:60:00Z"_s},
        {"second 60", u"2024-05-01T08:30:60Z"_s},
        {"year 0", u"0000-01-01T00:00:00Z"_s},
        {"leading space", u" 2024-05-01T08:30:00Z"_s},
        {"trailing line break", u"2024-05-01T08:30:00Z\n"_s},
        {"two-digit year", u"24-05-01T08:30:00Z"_s},
        {"empty", u""_s},
        {"seconds since the epoch as text", u"1714552200"_s},
        {"a number", QJsonValue(1714552200)},
        {"null", QJsonValue(QJsonValue::Null)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(throwsDecodingError([&] { JsonDecode::date(row.value); }));
    }
}

// This reader differs from JsonDecode::date in two ways: it takes a fraction of a second, and it
// refuses an offset without a colon, such as +0800, which the other accepts.
TEST(JsonDecodeInternetDate, TakesAFractionAndZOrAnOffsetWithColon)
{
    struct Row
    {
        const char* name;
        QString text;
        std::optional<QDateTime> expected; // none: "Invalid ISO-8601 date"
    };
    // In the third row 08:30 at -02:30 is 11:00 UTC, and the single digit .5 means 500 ms, not 5.
    // Digits past the third are dropped, so .123456 keeps 123 ms.
    const Row rows[] = {
        {"fraction, Z", u"2024-05-01T08:30:00.123Z"_s, utc(2024, 5, 1, 8, 30, 0, 123)},
        {"no fraction, offset", u"2024-05-01T08:30:00+08:00"_s, utc(2024, 5, 1, 0, 30, 0)},
        {"one fraction digit, negative offset", u"2024-05-01T08:30:00.5-02:30"_s, utc(2024, 5, 1, 11, 0, 0, 500)},
        {"microseconds kept to the millisecond", u"2024-05-01T08:30:00.123456Z"_s, utc(2024, 5, 1, 8, 30, 0, 123)},
        {"no fraction, Z", u"2024-05-01T08:30:00Z"_s, utc(2024, 5, 1, 8, 30, 0)},
        {"date only", u"2024-05-01"_s, std::nullopt},
        {"no zone", u"2024-05-01T08:30:00"_s, std::nullopt},
        {"fraction without zone", u"2024-05-01T08:30:00.5"_s, std::nullopt},
        {"space for T", u"2024-05-01 08:30:00Z"_s, std::nullopt},
        {"no seconds", u"2024-05-01T08:30Z"_s, std::nullopt},
        {"offset without colon", u"2024-05-01T08:30:00+0800"_s, std::nullopt},
        {"empty fraction", u"2024-05-01T08:30:00.Z"_s, std::nullopt},
        {"two fractions", u"2024-05-01T08:30:00.1.2Z"_s, std::nullopt},
        {"no such day", u"2026-02-30T08:00:00Z"_s, std::nullopt},
        {"month 13", u"2024-13-01T08:30:00Z"_s, std::nullopt},
        {"hour 24", u"2024-05-01T24:00:00Z"_s, std::nullopt},
        {"trailing text", u"2024-05-01T08:30:00Zx"_s, std::nullopt},
        {"trailing line feed", u"2024-05-01T08:30:00Z\n"_s, std::nullopt},
        {"trailing line feed after a fraction", u"2024-05-01T08:30:00.1Z\n"_s, std::nullopt},
        {"not a date", u"yesterday"_s, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.expected) {
            const QDateTime decoded = JsonDecode::internetDate(QJsonValue(row.text));
            EXPECT_EQ(decoded, *row.expected);
            EXPECT_EQ(decoded.timeSpec(), Qt::UTC);
            continue;
        }
        // The exception is caught by hand because its message is checked too. If nothing is
        // thrown, ADD_FAILURE records it and the loop goes on to the remaining rows.
        try {
            JsonDecode::internetDate(QJsonValue(row.text));
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.description(), u"Invalid ISO-8601 date"_s);
        }
    }
    // A JSON number is refused as well; only the type of the error is checked here, not its
    // wording.
    EXPECT_TRUE(throwsDecodingError([] { JsonDecode::internetDate(QJsonValue(1714552200)); }));
}

// What the writer cannot write must not be read: a date outside years 1 to 9999 in UTC would be stored as "".
TEST(JsonDecodeDates, OnlyYearsOneTo9999InUtcAreRead)
{
    using Reader = QDateTime (*)(const QJsonValue&);
    struct Row
    {
        const char* name;
        // A function pointer lets one table drive both readers.
        Reader read;
        QString text;
        bool accepted;
    };
    // The limit applies after conversion to UTC: 9999-12-31T23:30 at -01:00 is 00:30 on the first
    // day of year 10000 and is refused, while the same local time at +01:00 is 22:30 and is
    // accepted. The written year counts too: 0000-12-31T23:30 at -01:00 would be 00:30 in year 1,
    // yet year 0 in the text is refused.
    const Row rows[] = {
        {"stored: last second of 9999", JsonDecode::date, u"9999-12-31T23:59:59Z"_s, true},
        {"stored: 9999 ahead of UTC", JsonDecode::date, u"9999-12-31T23:30:00+01:00"_s, true},
        {"stored: first second of year 1", JsonDecode::date, u"0001-01-01T00:00:00Z"_s, true},
        {"stored: year 1 behind UTC", JsonDecode::date, u"0001-01-01T00:30:00-01:00"_s, true},
        {"stored: year 10000 after the offset", JsonDecode::date, u"9999-12-31T23:30:00-01:00"_s, false},
        {"stored: year 10000 after a minute's offset", JsonDecode::date, u"9999-12-31T23:59:59-0001"_s, false},
        {"stored: year 0 after the offset", JsonDecode::date, u"0001-01-01T00:30:00+01:00"_s, false},
        {"stored: year 0 written", JsonDecode::date, u"0000-12-31T23:30:00-01:00"_s, false},
        {"service: last second of 9999", JsonDecode::internetDate, u"9999-12-31T23:59:59.999Z"_s, true},
        {"service: first second of year 1", JsonDecode::internetDate, u"0001-01-01T00:00:00Z"_s, true},
        {"service: year 10000 after the offset", JsonDecode::internetDate, u"9999-12-31T23:30:00-01:00"_s, false},
        {"service: year 10000 with a fraction", JsonDecode::internetDate, u"9999-12-31T23:59:59.5-00:01"_s, false},
        {"service: year 0 after the offset", JsonDecode::internetDate, u"0001-01-01T00:00:00+00:01"_s, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.accepted) {
            EXPECT_TRUE(throwsDecodingError([&] { row.read(QJsonValue(row.text)); }));
            continue;
        }
        const QDateTime decoded = row.read(QJsonValue(row.text));
        const QString written = JsonEncode::date(decoded);
        // An accepted date must also be writable; an empty string here would mean the reader lets
        // through something the writer cannot store.
        EXPECT_FALSE(written.isEmpty());
        // The writer drops milliseconds, so they are taken off the expected value: 23:59:59.999
        // comes back as 23:59:59. The stored-form reader is used for the way back, whichever
        // reader produced the date.
        EXPECT_EQ(JsonDecode::date(QJsonValue(written)), decoded.addMSecs(-decoded.time().msec()));
    }
}

TEST(JsonEncodeDate, WritesWholeSecondsInUtcWithZ)
{
    EXPECT_EQ(JsonEncode::date(utc(2024, 5, 1, 8, 30, 0)), u"2024-05-01T08:30:00Z"_s);
    // The fraction is cut off, not rounded; rounding 999 ms would give 08:30:01.
    EXPECT_EQ(JsonEncode::date(utc(2024, 5, 1, 8, 30, 0, 999)), u"2024-05-01T08:30:00Z"_s);
    // A fixed offset of 7200 seconds: 10:30 local time has to be converted and written as 08:30
    // with Z.
    const QDateTime elsewhere(QDate(2024, 5, 1), QTime(10, 30, 0), QTimeZone(2 * 3600));
    EXPECT_EQ(JsonEncode::date(elsewhere), u"2024-05-01T08:30:00Z"_s);
}

TEST(JsonEncodeDate, ReadsBackAsTheSameWholeSecond)
{
    const QDateTime withFraction = utc(2026, 3, 1, 8, 15, 30, 250);
    EXPECT_EQ(JsonDecode::date(JsonEncode::date(withFraction)), utc(2026, 3, 1, 8, 15, 30));
}

// Letter case is free on reading, but length and hyphen positions are not. QUuid::fromString also
// takes text in braces, so the refusals below demand more than a plain call to it would give.
TEST(JsonUuid, AcceptsOnlyTheHyphenated36CharacterForm)
{
    const QUuid expected = QUuid::fromString(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_s);
    for (const QString& text : {u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s, u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_s,
                                u"6f9619FF-8b86-D011-b42d-00C04fc964ff"_s}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(JsonDecode::uuid(QJsonValue(text)), expected);
    }
    // Among the refused texts, one has a hyphen moved by a single place, so it still has 36
    // characters; a length check alone would let it through. Others are one digit short, end in a
    // non-hexadecimal G, or carry a trailing space.
    for (const QString& text :
         {u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"_s, u"6F9619FF8B86D011B42D00C04FC964FF"_s,
          u"6F9619FF-8B86-D011-B42D-00C04FC964F"_s, u"6F9619FF-8B86-D011-B42D-00C04FC964FG"_s,
          u"6F9619FF-8B86-D011-B42D-00C04FC964FF "_s, u"urn:uuid:6F9619FF-8B86-D011-B42D-00C04FC964FF"_s,
          u"6F9619F-F8B86-D011-B42D-00C04FC964FF"_s, u""_s}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(throwsDecodingError([&] { JsonDecode::uuid(QJsonValue(text)); }));
    }
}

TEST(JsonUuid, WritesUpperCaseWithoutBraces)
{
    const QUuid id = QUuid::fromString(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_s);
    // QUuid's own toString() gives lower case in braces by default, so both have to be changed on
    // the way out.
    EXPECT_EQ(JsonEncode::uuid(id), u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s);
}

TEST(JsonDecodeInteger, TakesIntegralNumbersInRangeOnly)
{
    struct Row
    {
        const char* text;
        std::optional<qint64> asUInt16;
        std::optional<qint64> asInt64;
    };
    // What counts is the value, not the spelling: 54.0 and 5.4e1 are both 54, while 54.5 is
    // refused. 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through
    // double would return a neighbouring number. 9223372036854775808 is one above the largest
    // qint64 and has to be refused, not wrapped or clamped.
    const Row rows[] = {
        {"54", 54, 54},
        {"0", 0, 0},
        {"65535", 65535, 65535},
        {"54.0", 54, 54},
        {"5.4e1", 54, 54},
        {"65536", std::nullopt, 65536},
        {"-1", std::nullopt, -1},
        {"54.5", std::nullopt, std::nullopt},
        {"9007199254740993", std::nullopt, Q_INT64_C(9007199254740993)},
        {"9223372036854775807", std::nullopt, std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::nullopt, std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"1e300", std::nullopt, std::nullopt},
        {"\"54\"", std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const QJsonValue value = json(row.text);
        // An empty optional means that this decoder must throw for the row; the two widths are
        // judged separately, so 65536 fails as uint16 but passes as int64.
        if (row.asUInt16)
            EXPECT_EQ(JsonDecode::uint16(value), *row.asUInt16);
        else
            EXPECT_TRUE(throwsDecodingError([&] { JsonDecode::uint16(value); }));
        if (row.asInt64)
            EXPECT_EQ(JsonDecode::int64(value), *row.asInt64);
        else
            EXPECT_TRUE(throwsDecodingError([&] { JsonDecode::int64(value); }));
    }
}

// Nothing is converted between types: 1 is not a boolean, and the text "7" is not a number. The
// empty array and object show that the container type is checked even with no elements to look at.
TEST(JsonDecodeScalars, WrongJsonTypesAreErrors)
{
    EXPECT_EQ(JsonDecode::string(json("\"a\"")), u"a"_s);
    EXPECT_TRUE(JsonDecode::boolean(json("true")));
    EXPECT_EQ(JsonDecode::number(json("7")), 7.0);
    EXPECT_TRUE(throwsDecodingError([] { JsonDecode::string(json("1")); }));
    EXPECT_TRUE(throwsDecodingError([] { JsonDecode::boolean(json("1")); }));
    EXPECT_TRUE(throwsDecodingError([] { JsonDecode::boolean(json("\"true\"")); }));
    EXPECT_TRUE(throwsDecodingError([] { JsonDecode::number(json("\"7\"")); }));
    EXPECT_TRUE(throwsDecodingError([] { JsonDecode::object(json("[]")); }));
    EXPECT_TRUE(throwsDecodingError([] { JsonDecode::array(json("{}")); }));
}

TEST(JsonDecodeKeys, RequiredNeedsAValueOptionalTakesMissingAndNullAsAbsent)
{
    // The three members cover a usable value, an explicit null, and a number written as text; the
    // key "missing" is left out on purpose.
    const QJsonObject object = json(R"({"name": "x", "nothing": null, "count": "3"})").toObject();

    EXPECT_EQ(JsonDecode::requiredString(object, u"name"), u"x"_s);
    EXPECT_EQ(JsonDecode::optionalString(object, u"name"), u"x"_s);
    EXPECT_EQ(JsonDecode::optionalString(object, u"missing"), std::nullopt);
    EXPECT_EQ(JsonDecode::optionalString(object, u"nothing"), std::nullopt);
    EXPECT_TRUE(throwsDecodingError([&] { JsonDecode::requiredString(object, u"missing"); }));
    EXPECT_TRUE(throwsDecodingError([&] { JsonDecode::requiredString(object, u"nothing"); }));
    // Present with the wrong type is an error for optional keys too.
    EXPECT_TRUE(throwsDecodingError([&] { JsonDecode::optionalInt64(object, u"count"); }));
}

TEST(JsonDecodeKeys, ErrorsNameWhereTheyHappened)
{
    const QJsonValue value = json(R"({"items": [{"n": 1}, {"n": "two"}]})");
    try {
        // The readers nest as they would for real data: key, list, then key again. Only the second
        // element is wrong, so the path has to join "items", the zero-based index 1 and "n".
        JsonDecode::required(JsonDecode::object(value), u"items", [](const QJsonValue& items) {
            return JsonDecode::list(items, [](const QJsonValue& item) {
                return JsonDecode::requiredInt64(JsonDecode::object(item), u"n");
            });
        });
        FAIL() << "expected a DecodingError";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.path(), u"items[1].n"_s);
        // The path is put in front of the message, which names both the expected type and the one
        // found.
        EXPECT_EQ(error.description(), u"items[1].n: expected an integer, got a string"_s);
    }
}

// Qt's parser skips a byte-order mark that begins the text, so the count before it does too.
TEST(JsonSkimmer, CountsPastAByteOrderMarkAsTheParserReads)
{
    struct Row
    {
        const char* name;
        QByteArray text;
        bool more;
    };
    // These three bytes are U+FEFF in UTF-8.
    const QByteArray mark("\xEF\xBB\xBF");
    // The list has three elements, one more than the limit of 2 used below, and its empty object
    // counts as one. The array nested under "a" comes first and must not be mistaken for the
    // member asked for.
    const QByteArray three(R"({"a":{"b":[9]},"list":[1,"x",{}]})");
    const Row rows[] = {
        {"plain", three, true},
        {"after a byte-order mark", mark + three, true},
        {"a byte-order mark after white space, which the parser refuses", " " + mark + three, false},
        {"two byte-order marks, which the parser refuses", mark + mark + three, false},
        {"within the limit", mark + R"({"list":[1,2]})", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The limit itself is allowed: two elements are not more than 2. Text the parser would
        // refuse also answers false, so false alone does not prove that the list is short.
        EXPECT_EQ(JsonSkimmer::memberHoldsMoreThan(row.text, u"list", 2), row.more);
    }
}

TEST(JsonEncodeText, ByteOrderMarksBecomeTheirEscape)
{
    const QString mark(QChar(0xFEFF));
    // The mark stands in a key as well as in values, both at the start and at the end of a string,
    // so escaping only values or only leading marks would be caught.
    const QJsonObject value{{mark, QString(mark + u"x"_s)}, {QString(), QString(u"a"_s + mark)}};
    const QByteArray written = JsonEncode::withByteOrderMarksEscaped(QJsonDocument(value).toJson());
    EXPECT_FALSE(written.contains("\xEF\xBB\xBF"));
    // The escape must be pure notation: parsing the text gives back the same keys and values,
    // marks included.
    EXPECT_EQ(QJsonDocument::fromJson(written).object(), value);
}
