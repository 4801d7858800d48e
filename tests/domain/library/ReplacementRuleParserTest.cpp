/*
 * Checks which lines of a free-form Markdown text the parser turns into replacement rules and
 * which it passes over. The tests hand tables of named texts to expectParses, which reduces the
 * parsed entries to pairs of heard text and replacement and compares them in order. Identifiers
 * and the limit on the number of rules are tested on the entries themselves.
 */
#include "domain/library/ReplacementRuleParser.h"

#include "support/TestSupport.h"

#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace {

using Rules = QList<std::pair<QString, QString>>;

// Leaves the identifiers out, because they are new on each parse and could never equal an expected
// value.
Rules rulesOf(const QString& text)
{
    Rules rules;
    for (const CorrectionEntry& entry : ReplacementRuleParser::parse(text))
        rules.append({entry.heard, entry.replacement});
    return rules;
}

struct Case
{
    const char* name;
    QString text;
    Rules expected;
};

// Long texts are shown by their size and beginning only.
std::string shown(const QString& text)
{
    // Some inputs have a million code units, which would swamp a failure message. Past this check,
    // first(20) is always within the text.
    if (text.size() <= 60)
        return text.toStdString();
    return text.first(20).toStdString() + "… (" + std::to_string(text.size()) + " code units)";
}

std::string shown(const Rules& rules)
{
    std::string text;
    for (const auto& [heard, replacement] : rules)
        text += shown(heard) + " → " + shown(replacement) + "; ";
    return text;
}

// Compares inside EXPECT_TRUE, since EXPECT_EQ would print both lists in full on failure. The
// trace names the failing case.
void expectParses(const QList<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rules rules = rulesOf(c.text);
        EXPECT_TRUE(rules == c.expected) << shown(rules) << " instead of " << shown(c.expected);
    }
}

// Mixes a heading, prose, a table header and its separator row with one rule in each of the three
// notations: table row, list item and plain line.
const QString documentWithThreeRules = uR"(# 违禁词替换

说明：左边的词不能出现，用右边的说法。

| 替换前 | 替换后 |
| --- | :---: |
| 最便宜 | 很实惠 |

- 第一名 => 很受欢迎
绝对 → 非常
)"_s;

} // namespace

TEST(ReplacementRuleParser, ReadsTablesListsAndPlainLines)
{
    // The kind of separator decides before its position: A -> B => C splits at =>, leaving A -> B
    // on the left. One matching pair of quotes is removed from each side and the rest trimmed, so
    // “‘E’” keeps its inner pair. Comments are judged line by line, which is why a rule inside a
    // multi-line one still counts.
    expectParses({
        {"document",
         documentWithThreeRules,
         {{u"最便宜"_s, u"很实惠"_s}, {u"第一名"_s, u"很受欢迎"_s}, {u"绝对"_s, u"非常"_s}}},
        {"CR LF",
         QString(documentWithThreeRules).replace(u"\n"_s, u"\r\n"_s),
         {{u"最便宜"_s, u"很实惠"_s}, {u"第一名"_s, u"很受欢迎"_s}, {u"绝对"_s, u"非常"_s}}},
        {"other line breaks",
         u"a => b\rc => d\u2028e => f\u0085g => h\u000Bi => j"_s,
         {{u"a"_s, u"b"_s}, {u"c"_s, u"d"_s}, {u"e"_s, u"f"_s}, {u"g"_s, u"h"_s}, {u"i"_s, u"j"_s}}},
        {"row without spaces", u"|A|B|"_s, {{u"A"_s, u"B"_s}}},
        {"first separator wins", u"A -> B => C"_s, {{u"A -> B"_s, u"C"_s}}},
        {"arrow before hyphen arrow", u"A → B -> C"_s, {{u"A"_s, u"B -> C"_s}}},
        {"list item", u"- X → Y"_s, {{u"X"_s, u"Y"_s}}},
        {"only the hyphen prefix", u"* X → Y\n-A => B"_s, {{u"* X"_s, u"Y"_s}, {u"-A"_s, u"B"_s}}},
        {"white space", u"\u3000\tA\u3000=>\tB \u00A0"_s, {{u"A"_s, u"B"_s}}},
        {"quotes",
         u"| “最好” | 很好 |\n\"A\" => 'B'\n‘C’ -> “ D ”\n“‘E’” => F"_s,
         {{u"最好"_s, u"很好"_s}, {u"A"_s, u"B"_s}, {u"C"_s, u"D"_s}, {u"‘E’"_s, u"F"_s}}},
        {"backticks and brackets stay", u"| `A` | (B) |"_s, {{u"`A`"_s, u"(B)"_s}}},
        {"a lone quote stays", u"\" => 引号"_s, {{u"\""_s, u"引号"_s}}},
        {"metacharacters are text",
         u"a.b* => (x)|$1\n| \\d+ | [y] |"_s,
         {{u"a.b*"_s, u"(x)|$1"_s}, {u"\\d+"_s, u"[y]"_s}}},
        {"non-BMP",
         u"😀 => 𠀀\n| 👨‍👩‍👧 | 家 |"_s,
         {{u"😀"_s, u"𠀀"_s}, {u"👨‍👩‍👧"_s, u"家"_s}}},
        {"inside a multi-line comment", u"<!-- 注释\nX => Y\n-->"_s, {{u"X"_s, u"Y"_s}}},
    });
}

TEST(ReplacementRuleParser, IgnoresProseAndBadLines)
{
    // A table row needs exactly two cells, and |A||B| has three because the empty one counts. A
    // header word on its own side is enough to drop a line. The two spellings of café are
    // canonically equivalent, so that rule would change nothing.
    expectParses({
        {"empty", u""_s, {}},
        {"prose", u"# 标题\n\n一段说明，没有规则。\n> 引用 A => B\n## A -> B\n<!-- A => B -->"_s, {}},
        {"three columns", u"| A | B | C |"_s, {}},
        {"one column", u"| A |"_s, {}},
        {"empty cell counted", u"|A||B|"_s, {}},
        {"bars only", u"|\n||\n|||"_s, {}},
        {"header and separator rows", u"| 替换前 | 替换后 |\n|:---|---:|\n| - | : |"_s, {}},
        {"header cells alone", u"替换前 => X\nY => 替换后"_s, {}},
        {"no separator", u"A = B\nA > B\nA - > B"_s, {}},
        {"empty sides", u"=> B\nA =>\n- \n->\n“” => B\n| | B |"_s, {}},
        {"unchanged", u"A => A\ncafé => cafe\u0301"_s, {}},
        {"unterminated fence hides the rest", u"```\nA => B"_s, {}},
    });
}

TEST(ReplacementRuleParser, SkipsFencedBlocks)
{
    // Both the arrow line and the table row inside the fence are skipped, and reading resumes
    // after the closing fence, which may be indented and have trailing spaces.
    expectParses({
        {"fence", u"```markdown\nA => B\n| C | D |\n```\nE => F"_s, {{u"E"_s, u"F"_s}}},
        {"indented fence", u"  ```\nA => B\n ```  \nE => F"_s, {{u"E"_s, u"F"_s}}},
    });
}

TEST(ReplacementRuleParser, LimitsLengthsInCharacters)
{
    // The limit of 80 holds for each side separately: A and C pass with 80, B and D are dropped
    // with 81. Characters are counted as a reader sees them, so an emoji with its skin tone is
    // one, and quotes are removed before counting.
    const QString eighty(80, u'好');
    const QString eightyOne(81, u'好');
    const QString eightyEmoji = u"👍🏽"_s.repeated(80); // 320 code units
    expectParses({
        {"80 and 81",
         eighty + u" => A\n"_s + eightyOne + u" => B\nC => "_s + eighty + u"\nD => "_s + eightyOne,
         {{eighty, u"A"_s}, {u"C"_s, eighty}}},
        {"80 emoji", eightyEmoji + u" => 赞"_s, {{eightyEmoji, u"赞"_s}}},
        {"quotes do not count", u"“"_s + eighty + u"” => A"_s, {{eighty, u"A"_s}}},
    });
}

TEST(ReplacementRuleParser, FirstRuleForAHeardTextWins)
{
    // Heard texts are compared by canonical equivalence but with case. A => A is dropped before it
    // can claim its heard text, so the later A => B is kept.
    expectParses({
        {"duplicate", u"A => B\nA => C\n| A | D |"_s, {{u"A"_s, u"B"_s}}},
        {"case differs", u"abc => 1\nABC => 2"_s, {{u"abc"_s, u"1"_s}, {u"ABC"_s, u"2"_s}}},
        {"canonically equivalent", u"café => 1\ncafe\u0301 => 2"_s, {{u"café"_s, u"1"_s}}},
        {"a dropped pair does not count", u"A => A\nA => B"_s, {{u"A"_s, u"B"_s}}},
    });
}

TEST(ReplacementRuleParser, ReturnsAtMost200RulesWithNewIdentifiers)
{
    QString text;
    for (int i = 0; i < 250; ++i)
        text += u"词%1 => 字%1\n"_s.arg(i);
    const QList<CorrectionEntry> rules = ReplacementRuleParser::parse(text);
    ASSERT_EQ(rules.size(), 200);
    // Numbering starts at 0, so 词199 is the 200th rule: the surplus is cut from the end.
    EXPECT_EQ(rules.last().heard, u"词199"_s);

    QSet<QUuid> ids;
    for (const CorrectionEntry& entry : rules)
        ids.insert(entry.id);
    EXPECT_EQ(ids.size(), 200);
    EXPECT_FALSE(ids.contains(QUuid()));
    // Even the same text parsed twice gives different identifiers, so they cannot serve to
    // recognize a rule across parses.
    EXPECT_NE(ReplacementRuleParser::parse(u"A => B"_s).first().id,
              ReplacementRuleParser::parse(u"A => B"_s).first().id);
}

TEST(ReplacementRuleParser, HandlesHugeTexts)
{
    constexpr qsizetype huge = 1'000'000;
    // A bad row is 14 code units with its line break, so huge / 14 gives 71428 rows before the one
    // rule. The million combining marks belong to a single visible character, so that side passes
    // the limit of 80, while a million separate letters do not. An unpaired surrogate comes
    // through unchanged.
    expectParses({
        {"one long line", QString(huge, u'|'), {}},
        {"one long rule", QString(huge, u'a') + u" => b"_s, {}},
        {"many separators", u"=>"_s.repeated(huge / 2), {}},
        {"many bad lines then a rule", u"| a | b | c |\n"_s.repeated(huge / 14) + u"A => B"_s, {{u"A"_s, u"B"_s}}},
        {"one character of a million combining marks",
         u"a"_s + u"\u0301\u0316"_s.repeated(huge / 2) + u" => b"_s,
         {{u"a"_s + u"\u0301\u0316"_s.repeated(huge / 2), u"b"_s}}},
        {"unpaired surrogate", QString(QChar(u'\xD800')) + u" => x"_s, {{QString(QChar(u'\xD800')), u"x"_s}}},
    });
}
