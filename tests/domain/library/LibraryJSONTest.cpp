/*
 * Checks the JSON value type from reading through comparing to writing. Texts go in through json()
 * and come out through serialized(), whose member order and number format are pinned down to the
 * character, so that equal content gives equal text. Equality is tested apart from the text,
 * because it also accepts differences such as member order or Unicode composition. Failures are
 * caught by failureOf, which returns the message of a LibraryFailure and lets other exceptions end
 * the test.
 */
#include "domain/library/LibraryJSON.h"

#include "domain/library/LibraryFixtures.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>

#include <limits>

using namespace Qt::Literals::StringLiterals;
using LibraryFixtures::failureOf;
using LibraryFixtures::json;

namespace {

struct WriteCase
{
    const char* name;
    LibraryJSON value;
    QString expected;
};

// Takes finished values rather than text, so a row can check the writer without depending on the
// reader.
LibraryJSON object(std::initializer_list<std::pair<QString, LibraryJSON>> members)
{
    LibraryJSON::Object result;
    for (const auto& [key, value] : members)
        result.insert(key, value);
    return LibraryJSON::object(result);
}

} // namespace

TEST(LibraryJSON, SerializedBytes)
{
    // The emoji is stored as a surrogate pair starting with 0xD83D, which is below 0xFF01, so
    // comparing UTF-16 units would put 😀 before ！. By code point 0x1F600 is the larger and comes
    // last. The number rows fix the switch of notation: 999999999999999 has 15 digits and is
    // written out, while 10^15 becomes 1e+15. A source spelling such as 1e6 is not kept.
    const WriteCase cases[] = {
        {"keys by code point: ！ (U+FF01) before 😀 (U+1F600), which UTF-16 order reverses",
         object({{u"😀"_s, LibraryJSON::number(2)}, {u"！"_s, LibraryJSON::number(1)}, {u"a"_s, LibraryJSON()}}),
         u"{\"a\":null,\"！\":1,\"😀\":2}"_s},
        {"the members a role document is made with",
         json(u"{\"title\":\"T\",\"kind\":\"personal\",\"content\":\"C\",\"order\":3}"_s),
         u"{\"content\":\"C\",\"kind\":\"personal\",\"order\":3,\"title\":\"T\"}"_s},
        {"whole number", LibraryJSON::number(3), u"3"_s},
        {"negative million", LibraryJSON::number(-1000000), u"-1000000"_s},
        {"1e6", json(u"1e6"_s), u"1000000"_s},
        {"largest whole number written as digits", LibraryJSON::number(999999999999999), u"999999999999999"_s},
        {"10^15 may take an exponent", LibraryJSON::number(1e15), u"1e+15"_s},
        {"shortest form that reads back", LibraryJSON::number(0.1 + 0.2), u"0.30000000000000004"_s},
        {"fraction", LibraryJSON::number(-2.5), u"-2.5"_s},
        {"escapes; / and non-ASCII as they are", LibraryJSON::string(u"\"\\/\b\f\n\r\t\x01\x1f\x7f é 中😀"_s),
         u"\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é 中😀\""_s},
        {"literals and nesting in order",
         LibraryJSON::array(
             {LibraryJSON::boolean(true), LibraryJSON::boolean(false), LibraryJSON(), json(u"[{\"b\":[]},{}]"_s)}),
         u"[true,false,null,[{\"b\":[]},{}]]"_s},
        {"whitespace of the source dropped", json(u" { \"a\" : [ 1 , 2 ] } "_s), u"{\"a\":[1,2]}"_s},
    };
    for (const WriteCase& c : cases) {
        EXPECT_EQ(c.value.serialized(), c.expected) << c.name;
        // Reading the text again must give an equal value, so a row cannot pass with text that is
        // well ordered but loses content.
        EXPECT_EQ(json(c.value.serialized()), c.value) << c.name << ": reads back";
    }
}

TEST(LibraryJSON, NumbersThatAreNotFiniteCannotBeWritten)
{
    for (const double number : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()}) {
        // The number sits inside an array, so the refusal has to come from the nested element too.
        // Building the value happens outside failureOf and must succeed; writing it is the step
        // that fails.
        const LibraryJSON nested = LibraryJSON::array({LibraryJSON::number(number)});
        EXPECT_TRUE(failureOf([&] { (void)nested.serialized(); })) << number;
    }
}

TEST(LibraryJSON, ParsesExactlyOneValueScalarsIncluded)
{
    EXPECT_EQ(json(u"3"_s), LibraryJSON::number(3));
    EXPECT_EQ(json(u" \"x\" "_s), LibraryJSON::string(u"x"_s));
    EXPECT_EQ(json(u"null"_s), LibraryJSON());
    EXPECT_EQ(json(u"false"_s), LibraryJSON::boolean(false));

    // A reader that accepts scalars by putting brackets around the text would take 1,2 for the
    // valid array [1,2], so such texts must be refused as more than one value. 1e400 is correct
    // JSON syntax but beyond the range of a double, which ends near 1.8e308.
    for (const QString& text :
         {u""_s, u" "_s, u"{"_s, u"1,2"_s, u"1] [2"_s, u"1],[2"_s, u"{}x"_s, u"1e400"_s, u"'a'"_s, u"[1,]"_s}) {
        const auto failure = failureOf([&] { (void)json(text); });
        // Stops here on success, because the next line dereferences the failure text.
        ASSERT_TRUE(failure) << text.toStdString();
        EXPECT_TRUE(failure->startsWith(u"资料不是有效的JSON"_s)) << failure->toStdString();
    }
}

TEST(LibraryJSON, EqualityIsByMeaning)
{
    struct Case
    {
        const char* name;
        QString a;
        QString b;
        bool equal;
    };
    // The composed é is one code unit and the decomposed form is two, e plus U+0301, yet the
    // strings count as equal, as keys as well as values. Types are never converted: 1 equals 1.0
    // but not "1", and false does not equal 0.
    const Case cases[] = {
        {"1 and 1.0", u"1"_s, u"1.0"_s, true},
        {"1 and 1e0 inside an object", u"{\"n\":1}"_s, u"{\"n\":1e0}"_s, true},
        {"member order", u"{\"a\":1,\"b\":[true]}"_s, u"{\"b\":[true],\"a\":1}"_s, true},
        {"NFC and NFD strings", u"\"caf\u00e9\""_s, u"\"cafe\u0301\""_s, true},
        {"NFC and NFD keys", u"{\"caf\u00e9\":1,\"x\":2}"_s, u"{\"x\":2,\"cafe\u0301\":1}"_s, true},
        {"escaped and plain text", u"\"\\u4e2d/\""_s, u"\"中\\/\""_s, true},
        {"array order", u"[1,2]"_s, u"[2,1]"_s, false},
        {"number and string", u"1"_s, u"\"1\""_s, false},
        {"false and 0", u"false"_s, u"0"_s, false},
        {"null and false", u"null"_s, u"false"_s, false},
        {"empty object and array", u"{}"_s, u"[]"_s, false},
        {"null member and no member", u"{\"a\":null}"_s, u"{}"_s, false},
        {"case", u"\"a\""_s, u"\"A\""_s, false},
        {"nested difference", u"{\"a\":{\"b\":1}}"_s, u"{\"a\":{\"b\":2}}"_s, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json(c.a) == json(c.b), c.equal) << c.name;
        // Compares the other way round as well, so that a member missing on either side is
        // noticed, as with {"a":null} and {}.
        EXPECT_EQ(json(c.b) == json(c.a), c.equal) << c.name << " (reversed)";
    }
}

TEST(LibraryJSON, SubscriptGivesMembersOfObjectsOnly)
{
    const LibraryJSON document = json(u"{\"a\":null,\"b\":2}"_s);
    // A member holding null is present and yields a null value, while the missing member c below
    // yields nothing. Callers can tell the two apart.
    EXPECT_EQ(document[u"a"_s], LibraryJSON());
    EXPECT_EQ(document[u"b"_s], LibraryJSON::number(2));
    EXPECT_FALSE(document[u"c"_s]);
    // A digit string is no array index: the subscript finds nothing in an array or a string.
    EXPECT_FALSE(json(u"[1]"_s)[u"0"_s]);
    EXPECT_FALSE(json(u"\"b\""_s)[u"b"_s]);
}

TEST(LibraryJSON, ReadsAndWritesItselfAsTheBareValue)
{
    const LibraryJSON value = json(u"{\"a\":[1,\"x\",null,true],\"b\":{}}"_s);
    // The array is given a name because nested braces in the object below could be taken for a
    // different constructor.
    const QJsonArray a{QJsonValue(1), QJsonValue(u"x"_s), QJsonValue(), QJsonValue(true)};
    EXPECT_EQ(value.toJson(), QJsonValue(QJsonObject{{u"a"_s, a}, {u"b"_s, QJsonObject()}}));
    EXPECT_EQ(LibraryJSON::fromJson(value.toJson()), value);
}

// UTF-8 cannot carry a surrogate without its partner, and Qt's reader drops a U+FEFF that begins a string, so each is
// written as its escape (and one in the text read is taken as it stands): the value survives a save and the written
// text is a fixed point.
TEST(LibraryJSON, UnpairedSurrogatesAndByteOrderMarksSurviveASave)
{
    struct Row
    {
        const char* name;
        QString text;
        QString saved;
    };
    const QString high(QChar(0xD800));
    const QString low(QChar(0xDC00));
    const QString mark(QChar(0xFEFF));
    const Row rows[] = {
        {"a lone high and a lone low, in a value and a key", u"{\"\\udbff\":1,\"content\":\"a\\ud800b\\udc00c\"}"_s,
         u"{\"content\":\"a\\ud800b\\udc00c\",\"\\udbff\":1}"_s},
        {"a low before a high is no pair", u"\"\\udc00\\ud800\""_s, u"\"\\udc00\\ud800\""_s},
        {"a lone high before a pair", u"\"\\ud800\\ud83d\\ude00\""_s, u"\"\\ud800😀\""_s},
        {"unescaped in the text", u"\"a"_s + high + u"b"_s + low + u"\""_s, u"\"a\\ud800b\\udc00\""_s},
        {"a byte-order mark beginning a value, and as a key beside the empty key",
         u"{\"\\ufeff\":1,\"\":2,\"content\":\"\\ufeffx\"}"_s, u"{\"\":2,\"content\":\"\\ufeffx\",\"\\ufeff\":1}"_s},
        {"byte-order marks unescaped in the text", u"{\""_s + mark + u"\":\""_s + mark + u"x\"}"_s,
         u"{\"\\ufeff\":\"\\ufeffx\"}"_s},
        {"a byte-order mark inside a string", u"\"a"_s + mark + u"b\""_s, u"\"a\\ufeffb\""_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const LibraryJSON loaded = LibraryJSON::parse(row.text);
        const QString saved = loaded.serialized();
        EXPECT_EQ(saved, row.saved);
        const LibraryJSON reloaded = LibraryJSON::parse(saved);
        // Compares the Qt values, which match strings unit by unit. The == of LibraryJSON treats
        // composed and decomposed text as equal and would be the weaker check.
        EXPECT_EQ(reloaded.toJson(), loaded.toJson());
        EXPECT_EQ(reloaded.serialized(), saved);
    }
    // These lines pick rows by position, so a row inserted above them shifts what they test. They
    // look at the loaded value itself: real surrogates in the content, and three separate members
    // where the byte-order mark key must not merge with the empty key.
    EXPECT_EQ(LibraryJSON::parse(rows[0].text)[u"content"_s]->stringValue(), u"a"_s + high + u"b"_s + low + u"c"_s);
    EXPECT_EQ(LibraryJSON::parse(rows[4].text).objectValue().size(), 3);
    EXPECT_EQ(LibraryJSON::parse(rows[5].text)[mark]->stringValue(), mark + u"x"_s);
    // After an escaping backslash it is no valid escape, escaped or not.
    EXPECT_TRUE(failureOf([&] { LibraryJSON::parse(QString(u"\"\\"_s + mark + u"\""_s)); }));
}
