/*
 * Feeds correction text to the parser and compares the resulting rules, in order and with repeats,
 * against a table. A row pairs a text with the heard and replacement sides expected from it. The
 * loop copies the parsed rules into plain pairs so that a whole list is compared in one step, and
 * an empty list means the text held no usable rule.
 */
#include "domain/library/CorrectionFileParser.h"

#include "support/TestSupport.h"

using namespace Qt::Literals::StringLiterals;

namespace {

using Rules = QList<std::pair<QString, QString>>;

// Brackets make an empty side or a leading blank visible in the failure message.
std::string shown(const Rules& rules)
{
    std::string text;
    for (const auto& [heard, replacement] : rules)
        text += "[" + heard.toStdString() + "] → [" + replacement.toStdString() + "]; ";
    return text;
}

} // namespace

TEST(CorrectionFileParser, ReadsOneRulePerLine)
{
    struct Case
    {
        const char* name;
        QString text;
        Rules expected;
    };
    // The kind of separator is chosen before its position. In a,b→c the arrow wins although the
    // comma comes first, giving a,b and c. Quotes are looked at after the split, so "a,b",c breaks
    // at its first comma into "a and b",c, and the lone quote at the start of the left side is
    // still stripped.
    const Case cases[] = {
        {"empty", u""_s, {}},
        {"only comments and blank lines", u"# 说明\n\n \t\n  # a→b\n"_s, {}},
        {"a comment after leading blanks", u"x→y\n\u3000# a→b"_s, {{u"x"_s, u"y"_s}}},
        {"header 错误,正确 on the first line", u"错误,正确\na,b"_s, {{u"a"_s, u"b"_s}}},
        {"header 错误 → 正确 on the first line", u"错误 → 正确\na→b"_s, {{u"a"_s, u"b"_s}}},
        {"header in any letter case", u"HeArD,Replacement\na,b"_s, {{u"a"_s, u"b"_s}}},
        {"a header after a blank first line is a rule",
         u"\n错误 → 正确\nHeard,Replacement"_s,
         {{u"错误"_s, u"正确"_s}, {u"Heard"_s, u"Replacement"_s}}},
        {"a header after a comment is a rule", u"# rules\n错误,正确"_s, {{u"错误"_s, u"正确"_s}}},
        {"only the first line is tested as a header", u"a,b\nheard,c"_s, {{u"a"_s, u"b"_s}, {u"heard"_s, u"c"_s}}},
        {"CR LF, and the other line breaks",
         u"a→b\r\nc→d\u2028e→f\u0085g→h\ri→j"_s,
         {{u"a"_s, u"b"_s}, {u"c"_s, u"d"_s}, {u"e"_s, u"f"_s}, {u"g"_s, u"h"_s}, {u"i"_s, u"j"_s}}},
        {"the list's order decides, not the position: arrow before comma", u"a,b→c"_s, {{u"a,b"_s, u"c"_s}}},
        {"the first arrow splits, the rest stays", u"a→b,c"_s, {{u"a"_s, u"b,c"_s}}},
        {"=> before ->", u"a=>b->c"_s, {{u"a"_s, u"b->c"_s}}},
        {"a tab before everything", u"a→b\tc"_s, {{u"a→b"_s, u"c"_s}}},
        {"full-width comma", u"a，b"_s, {{u"a"_s, u"b"_s}}},
        {"comma before full-width comma", u"a，b,c"_s, {{u"a，b"_s, u"c"_s}}},
        {"bar", u"a|b"_s, {{u"a"_s, u"b"_s}}},
        {"no separator", u"ab\na b"_s, {}},
        {"separator first or last", u"→b\na→\n→"_s, {}},
        {"sides trimmed, then ASCII quotes stripped", u" \"a\" , 'b' "_s, {{u"a"_s, u"b"_s}}},
        {"a comma inside a quoted field still splits", u"\"a,b\",c"_s, {{u"a"_s, u"b\",c"_s}}},
        {"quotes inside and typographic quotes stay", u"“a”→b'c"_s, {{u"“a”"_s, u"b'c"_s}}},
        {"a side of quotes only is empty", u"\"\"→b\na→''"_s, {}},
        {"blanks enclosed by quotes are handed on", u"\" \"→b"_s, {{u" "_s, u"b"_s}}},
        {"equal sides are handed on", u"a→a"_s, {{u"a"_s, u"a"_s}}},
        {"repeats are handed on", u"AI→AI助手\nAI→AI助手"_s, {{u"AI"_s, u"AI助手"_s}, {u"AI"_s, u"AI助手"_s}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rules rules;
        for (const CorrectionFileParser::Rule& rule : CorrectionFileParser::parse(c.text))
            rules.append({rule.heard, rule.replacement});
        // Compares with == inside EXPECT_TRUE so that the message can come from shown() instead of
        // the framework's own printing of the list.
        EXPECT_TRUE(rules == c.expected) << shown(rules) << " instead of " << shown(c.expected);
    }
}
