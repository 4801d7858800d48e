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

// A text, the corrections applied to it, and what they make of it.
struct CorrectionCase
{
    const char* name;
    QString text;
    QList<CorrectionEntry> corrections;
    QString expected;
};

} // namespace

TEST(UserCorrections, ReplaceEveryOccurrenceRuleByRuleInListOrder)
{
    const CorrectionCase rows[] = {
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
    for (const CorrectionCase& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(UserCorrections::apply(row.text, row.corrections), row.expected);
    }
}

TEST(UserCorrections, MatchWholeCharactersOnly)
{
    const CorrectionCase rows[] = {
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
    for (const CorrectionCase& row : rows) {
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

// Each rule works on the result of those before, so the rules a→bb, b→cc, … double the text at every step: 24 of
// them would make 16.7 million characters of one "a". The rules stop before the one that would take the text past
// 64 times its length or 1 Mi code units, whichever is more, and the text as it stood is delivered.
TEST(UserCorrections, StopBeforeARuleTakesTheTextPastItsBound)
{
    QList<CorrectionEntry> doubling;
    for (char16_t letter = u'a'; letter < u'a' + 24; ++letter)
        doubling.append(rule(QString(QChar(letter)), QString(2, QChar(letter + 1))));
    const QString oneMegabyteReplacement(1 << 20, u'x');
    const CorrectionCase rows[] = {
        // After 20 rules the text is 2^20 letters "u", the bound itself.
        {"the doubling chain on one letter", u"a"_s, doubling, QString(1 << 20, u'u')},
        // 20,000 letters may grow 64 times: six doublings.
        {"the doubling chain on a long text", QString(20'000, u'a'), doubling, QString(64 * 20'000, u'g')},
        {"one rule that alone would pass the bound", u"aa"_s, {rule(u"a"_s, oneMegabyteReplacement)}, u"aa"_s},
        {"no rule after the one that stopped",
         u"ab"_s,
         {rule(u"a"_s, oneMegabyteReplacement), rule(u"b"_s, u"c"_s)},
         u"ab"_s},
    };
    for (const CorrectionCase& row : rows) {
        SCOPED_TRACE(row.name);
        const QString result = UserCorrections::apply(row.text, row.corrections);
        // Compared as booleans: a failure would print the whole text.
        EXPECT_TRUE(result == row.expected) << "length " << result.size();
    }
}

TEST(UserCorrections, OrdinaryGrowthIsNeverCut)
{
    QList<CorrectionEntry> doubling;
    for (char16_t letter = u'a'; letter < u'a' + 20; ++letter)
        doubling.append(rule(QString(QChar(letter)), QString(2, QChar(letter + 1))));
    const QString signature = u"此致敬礼，"_s.repeated(2'000);
    const CorrectionCase rows[] = {
        {"a short word expanded to a long signature", u"签名"_s, {rule(u"签名"_s, signature)}, signature},
        {"every word of a long dictation expanded tenfold",
         u"甲乙，"_s.repeated(5'000),
         {rule(u"甲"_s, u"甲骨文字甲骨文字甲"_s), rule(u"乙"_s, u"乙丙丁戊己庚辛壬癸"_s)},
         u"甲骨文字甲骨文字甲乙丙丁戊己庚辛壬癸，"_s.repeated(5'000)},
        {"a text that grows exactly to the bound", u"a"_s, doubling, QString(1 << 20, u'u')},
        {"a long text that grows 64 times", QString(20'000, u'a'), doubling.mid(0, 6), QString(64 * 20'000, u'g')},
    };
    for (const CorrectionCase& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(UserCorrections::apply(row.text, row.corrections) == row.expected);
    }
}
