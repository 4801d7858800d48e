/*
 * Checks that word rules are applied to a text in a single left-to-right pass, where longer heard
 * texts take precedence and a replacement is not searched again. Matching goes by whole
 * characters, so canonically equivalent spellings are equal and part of a cluster is left alone.
 * Tables of named cases run through the plain form; the limited form returns an optional, empty
 * when the result would be too long.
 */
#include "domain/dictation/RoleWordReplacements.h"

#include "support/TestSupport.h"

using namespace Qt::Literals::StringLiterals;

namespace {

QUuid uuid(const char* text)
{
    return QUuid::fromString(QLatin1StringView(text));
}

// The default id is all zeros, so in a tie on length a rule that names no id comes before one with
// a higher id.
CorrectionEntry rule(const QString& heard, const QString& replacement,
                     const char* id = "00000000-0000-0000-0000-000000000000")
{
    return CorrectionEntry{uuid(id), heard, replacement};
}

struct Case
{
    const char* name;
    QString text;
    QList<CorrectionEntry> entries;
    QString expected;
};

} // namespace

TEST(RoleWordReplacements, ReplacesLongestRulesFirstInOnePass)
{
    // abcab gives YX because abc is taken before ab; the other way round would leave XcX. In the
    // second row the a becomes b and the original b becomes c, so ab gives bc, where a rescan
    // would give cc.
    const QList<Case> cases{
        {"longest first", u"abcab"_s, {rule(u"ab"_s, u"X"_s), rule(u"abc"_s, u"Y"_s)}, u"YX"_s},
        {"never rescanned", u"ab"_s, {rule(u"a"_s, u"b"_s), rule(u"b"_s, u"c"_s)}, u"bc"_s},
        {"no overlaps", u"aaa"_s, {rule(u"aa"_s, u"x"_s)}, u"xa"_s},
        {"case-sensitive", u"ABC abc"_s, {rule(u"abc"_s, u"x"_s)}, u"ABC x"_s},
        {"Chinese", u"我们用微信聊"_s, {rule(u"微信"_s, u"企业微信"_s)}, u"我们用企业微信聊"_s},
        {"to nothing", u"不违规的词"_s, {rule(u"违规的"_s, u""_s)}, u"不词"_s},
        {"metacharacters are text",
         u"axb a.b (x) $1"_s,
         {rule(u"a.b"_s, u"\\1$0"_s), rule(u"(x)"_s, u"[y]"_s), rule(u"$1"_s, u"\\"_s)},
         u"axb \\1$0 [y] \\"_s},
        {"non-BMP", u"😀好𠀀"_s, {rule(u"😀"_s, u"笑"_s), rule(u"𠀀"_s, u"x"_s)}, u"笑好x"_s},
        {"whole characters only",
         u"e\u0301 👨‍👩‍👧 🇨🇳"_s,
         {rule(u"e"_s, u"x"_s), rule(u"👨"_s, u"x"_s), rule(u"🇨"_s, u"x"_s)},
         u"e\u0301 👨‍👩‍👧 🇨🇳"_s},
        {"canonically equivalent", u"cafe\u0301 café"_s, {rule(u"café"_s, u"咖啡"_s)}, u"咖啡 咖啡"_s},
        {"empty text", u""_s, {rule(u"a"_s, u"b"_s)}, u""_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RoleWordReplacements::apply(c.text, c.entries), c.expected);
    }
}

TEST(RoleWordReplacements, IgnoresEmptyAndUnchangingRules)
{
    // A rule that changes nothing has to be dropped before matching: 文本 to itself is the longer
    // rule and would claim both characters, so 文 to X would never match. The last row asks the
    // same of sides that differ only in composition.
    const QList<Case> cases{
        {"no rules", u"文本"_s, {}, u"文本"_s},
        {"no rules, empty text", u""_s, {}, u""_s},
        {"empty heard", u"文本"_s, {rule(u""_s, u"x"_s)}, u"文本"_s},
        {"heard equals replacement", u"文本"_s, {rule(u"文本"_s, u"文本"_s), rule(u"文"_s, u"X"_s)}, u"X本"_s},
        {"equal once composed", u"café"_s, {rule(u"café"_s, u"cafe\u0301"_s), rule(u"caf"_s, u"X"_s)}, u"Xé"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RoleWordReplacements::apply(c.text, c.entries), c.expected);
    }
}

TEST(RoleWordReplacements, OfEqualLengthsTheSmallerIdentifierWins)
{
    // The ids order as 99999999, AAAAAAAA, bbbbbbbb, and the list is passed in different orders
    // because position must not change the winner.
    const CorrectionEntry second = rule(u"ab"_s, u"second"_s, "bbbbbbbb-0000-0000-0000-000000000000");
    const CorrectionEntry first = rule(u"ab"_s, u"first"_s, "AAAAAAAA-0000-0000-0000-000000000000");
    const CorrectionEntry digits = rule(u"ab"_s, u"digits"_s, "99999999-0000-0000-0000-000000000000");
    EXPECT_EQ(RoleWordReplacements::apply(u"ab"_s, {second, first}), u"first"_s);
    EXPECT_EQ(RoleWordReplacements::apply(u"ab"_s, {first, second}), u"first"_s);
    EXPECT_EQ(RoleWordReplacements::apply(u"ab"_s, {second, first, digits}), u"digits"_s);
    // Length counts characters, not code units: these two are one character each, so the identifier decides.
    EXPECT_EQ(RoleWordReplacements::apply(
                  u"café"_s, {rule(u"cafe\u0301"_s, u"decomposed"_s, "ffffffff-0000-0000-0000-000000000000"),
                              rule(u"café"_s, u"composed"_s)}),
              u"composed"_s);
}

TEST(RoleWordReplacements, HandlesHugeTextsAndManyRules)
{
    constexpr qsizetype huge = 1'000'000;
    QList<CorrectionEntry> rules;
    for (int i = 0; i < 200; ++i)
        rules.append(rule(u"词"_s + QString::number(i), u"w"_s));
    rules.append(rule(u"ab"_s, u"c"_s));
    // Compared as booleans: a failure would print a million characters.
    EXPECT_TRUE(RoleWordReplacements::apply(u"ab"_s.repeated(huge / 2), rules) == QString(huge / 2, u'c'));
    // 词10 and 词100 also begin with 词1, but here the next character is another 词, so the one-digit
    // rule has to match.
    EXPECT_TRUE(RoleWordReplacements::apply(u"词1"_s.repeated(huge / 2), rules) == QString(huge / 2, u'w'));
    EXPECT_TRUE(RoleWordReplacements::apply(QString(huge, u'词'), rules) == QString(huge, u'词'));
    EXPECT_TRUE(RoleWordReplacements::apply(u"cafe\u0301"_s.repeated(huge / 5), {rule(u"café"_s, u"x"_s)}) ==
                QString(huge / 5, u'x'));
    // One character of a million combining marks in an order that normalizing would have to sort.
    const QString marks = u"a"_s + u"\u0301\u0316"_s.repeated(huge / 2);
    EXPECT_TRUE(RoleWordReplacements::apply(marks + u"b"_s, {rule(u"a"_s, u"x"_s), rule(u"b"_s, u"y"_s)}) ==
                marks + u"y"_s);
}

// One pass can still multiply the text by its longest replacement: the bounded form gives up as soon as the result
// would pass the limit, before it is built.
TEST(RoleWordReplacements, TheBoundedFormGivesUpPastItsLimit)
{
    const QList<CorrectionEntry> entries{rule(u"a"_s, u"xyz"_s), rule(u"b"_s, QString(1 << 20, u'y'), "1")};
    // Each a grows from one character to three, so aa- needs 3 + 3 + 1 = 7: a limit of 7 is still
    // met, 6 is not.
    EXPECT_EQ(RoleWordReplacements::applyWithin(u"aa-"_s, entries, 7), u"xyzxyz-"_s);
    EXPECT_EQ(RoleWordReplacements::applyWithin(u"aa-"_s, entries, 6), std::nullopt);
    // The limit holds for a text that no rule touches, too: 12 characters against 3.
    EXPECT_EQ(RoleWordReplacements::applyWithin(u"no rule here"_s, entries, 3), std::nullopt);
    // 64 replacements of 2^20 letters each would make 2^26, 64 times the limit.
    EXPECT_EQ(RoleWordReplacements::applyWithin(QString(64, u'b'), entries, 1 << 20), std::nullopt);
}
