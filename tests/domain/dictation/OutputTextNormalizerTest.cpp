#include "domain/dictation/OutputTextNormalizer.h"

#include "support/TestSupport.h"

using namespace Qt::Literals::StringLiterals;

namespace {

struct Case
{
    QString input;
    QString expected;
};

void expectNormalizes(const QList<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(OutputTextNormalizer::removeTerminalPunctuationExceptQuestion(c.input), c.expected);
    }
}

} // namespace

TEST(OutputTextNormalizer, RemovesTrailingPunctuationButKeepsTheFirstQuestionMark)
{
    expectNormalizes({
        {u"好的。"_s, u"好的"_s},
        {u"真的吗？！"_s, u"真的吗？"_s},
        {u"好吗?？"_s, u"好吗?"_s},
        {u"好吗？?"_s, u"好吗？"_s},
        {u"。"_s, u""_s},
        {u"？"_s, u"？"_s},
        {u"好？ 。"_s, u"好？ "_s}, // white space between punctuation stops the removal
        {u"好的。 \n"_s, u"好的"_s},
        {u"等一下…"_s, u"等一下"_s},
        {u"a_b-c——"_s, u"a_b-c"_s}, // connector and dash punctuation
        {u"好的～"_s, u"好的～"_s}, // a symbol, not punctuation
        {u"价格$"_s, u"价格$"_s},
        {u"好😀。"_s, u"好😀"_s},
        {u"𠀀！"_s, u"𠀀"_s},
        {u"好👍🏽"_s, u"好👍🏽"_s},
        {u"好?\u0301。"_s, u"好"_s}, // a question mark with a mark on it is punctuation, not a question mark
        {u""_s, u""_s},
        {u"  "_s, u""_s},
        {u"你好"_s, u"你好"_s},
    });
}

TEST(OutputTextNormalizer, KeepsAClosingQuoteOrBracketWhoseOpeningOneStandsEarlier)
{
    expectNormalizes({
        {u"他说“好的”"_s, u"他说“好的”"_s},
        {u"他说“好的”。"_s, u"他说“好的”"_s},
        {u"他说“好的。”"_s, u"他说“好的。”"_s}, // what stands inside the quote stays too
        {u"他问“真的吗？”！"_s, u"他问“真的吗？”"_s},
        {u"他说“好的”？。"_s, u"他说“好的”？"_s},
        {u"见《说明书》。"_s, u"见《说明书》"_s},
        {u"「好」"_s, u"「好」"_s},
        {u"『好』"_s, u"『好』"_s},
        {u"‘好’"_s, u"‘好’"_s},
        {u"备注（见附件）"_s, u"备注（见附件）"_s},
        {u"see (below)."_s, u"see (below)"_s},
        {u"【重要】"_s, u"【重要】"_s},
        {u"[1]"_s, u"[1]"_s},
        {u"好的”"_s, u"好的"_s}, // no opening quote: removed as before
        {u"好的）。"_s, u"好的"_s},
        {u"好”的“"_s, u"好”的"_s},  // an opening quote at the end is punctuation like any other
        {u"“好的」"_s, u"“好的"_s}, // not its counterpart
        {u"他说\"好的\""_s, u"他说\"好的\""_s},
        {u"他说\"好的\"\""_s, u"他说\"好的\""_s}, // an even number before it: this one opens
        {u"好的\""_s, u"好的"_s},
        {u"'ok'"_s, u"'ok'"_s},
        {u"it's'"_s, u"it's'"_s}, // every occurrence counts, an apostrophe too
        {u"好的'"_s, u"好的"_s},
        {u"＂好＂"_s, u"＂好＂"_s},
    });
}
