#include "domain/dictation/UserCorrections.h"

#include "support/TestSupport.h"

using namespace Qt::Literals::StringLiterals;

namespace {

CorrectionEntry rule(const QString& heard, const QString& replacement)
{
    return CorrectionEntry{QUuid::createUuid(), heard, replacement};
}

const QString highSurrogate(QChar(0xD83D));
const QString lowSurrogate(QChar(0xDE00));

} // namespace

TEST(UserCorrections, ReplaceEveryOccurrenceRuleByRuleInListOrder)
{
    struct Row
    {
        const char* name;
        QString text;
        QList<CorrectionEntry> corrections;
        QString expected;
    };
    const Row rows[] = {
        {"each rule on the result of those before", u"A a"_s, {rule(u"A"_s, u"B"_s), rule(u"B"_s, u"C"_s)}, u"C a"_s},
        {"an empty heard text is skipped", u"甲"_s, {rule(u""_s, u"X"_s), rule(u"甲"_s, u"乙"_s)}, u"乙"_s},
        {"every occurrence, without overlaps",
         u"aaa 微信微信"_s,
         {rule(u"aa"_s, u"x"_s), rule(u"微信"_s, u"企业微信"_s)},
         u"xa 企业微信企业微信"_s},
        {"a replacement holding its heard text is not matched again by its rule",
         u"aa"_s,
         {rule(u"a"_s, u"aa"_s)},
         u"aaaa"_s},
        {"metacharacters are text",
         u"a.b axb $1"_s,
         {rule(u"a.b"_s, u"\\1"_s), rule(u"$1"_s, u"$0"_s)},
         u"\\1 axb $0"_s},
        {"no rules", u"原样"_s, {}, u"原样"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(UserCorrections::apply(row.text, row.corrections), row.expected);
    }
}

TEST(UserCorrections, MatchWholeCharactersOnly)
{
    struct Row
    {
        const char* name;
        QString text;
        QList<CorrectionEntry> corrections;
        QString expected;
    };
    const Row rows[] = {
        {"the letter of a letter with a combining accent is untouched",
         u"cafe\u0301 e"_s,
         {rule(u"e"_s, u"E"_s)},
         u"cafe\u0301 E"_s},
        {"a combining accent alone is untouched", u"cafe\u0301"_s, {rule(u"\u0301"_s, u"!"_s)}, u"cafe\u0301"_s},
        {"canonically equivalent characters are equal",
         u"cafe\u0301 café"_s,
         {rule(u"café"_s, u"咖啡"_s)},
         u"咖啡 咖啡"_s},
        {"half of a surrogate pair is never split off",
         u"😀好"_s,
         {rule(highSurrogate, u"x"_s), rule(lowSurrogate, u"y"_s)},
         u"😀好"_s},
        {"a character outside the BMP is replaced whole",
         u"😀好𠀀"_s,
         {rule(u"😀"_s, u"笑"_s), rule(u"𠀀"_s, u"x"_s)},
         u"笑好x"_s},
        {"a part of an emoji sequence or flag is untouched",
         u"👨‍👩‍👧 🇨🇳"_s,
         {rule(u"👨"_s, u"x"_s), rule(u"🇨"_s, u"x"_s)},
         u"👨‍👩‍👧 🇨🇳"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(UserCorrections::apply(row.text, row.corrections), row.expected);
    }
}

TEST(UserCorrections, HandlesALongTextAndManyRules)
{
    QList<CorrectionEntry> corrections;
    for (int i = 0; i < 20'000; ++i)
        corrections.append(rule(u"词"_s + QString::number(i), u"w"_s));
    corrections.append(rule(u"ab"_s, u"c"_s));
    corrections.append(rule(u"c"_s, u"d"_s));
    // Compared as booleans: a failure would print the whole text.
    EXPECT_TRUE(UserCorrections::apply(u"ab"_s.repeated(5'000), corrections) == QString(5'000, u'd'));
}
