#include "domain/dictation/LightSpeechFormatter.h"

#include "support/TestSupport.h"

using namespace Qt::Literals::StringLiterals;

namespace {

struct Case
{
    QString input;
    QString expected;
};

// Long texts are shown by their size and beginning only.
std::string shown(const QString& text)
{
    if (text.size() <= 60)
        return text.toStdString();
    return text.first(20).toStdString() + "… (" + std::to_string(text.size()) + " code units)";
}

void expectFormats(const QList<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(shown(c.input));
        const QString formatted = LightSpeechFormatter::format(c.input);
        EXPECT_TRUE(formatted == c.expected) << shown(formatted) << " instead of " << shown(c.expected);
    }
}

} // namespace

TEST(LightSpeechFormatter, CollapsesStutteredRepetitionsButKeepsProperDoublings)
{
    expectFormats({
        {u"我我我想去"_s, u"我想去"_s},
        {u"我们我们走吧"_s, u"我们走吧"_s},
        {u"是是是"_s, u"是"_s},
        {u"我我我我"_s, u"我"_s}, // 我我 after the first round (the longest unit that repeats), 我 after the second
        {u"看看"_s, u"看看"_s},
        {u"讨论讨论"_s, u"讨论讨论"_s}, // the whole match is a proper doubling
        {u"等等等等"_s, u"等等等等"_s}, // the unit is one
        {u"讨论讨论讨论"_s, u"讨论"_s},
        {u"好好"_s, u"好好"_s}, // a single character outside the stutter set
        {u"天天天"_s, u"天天天"_s},
        {u"好好好好好"_s, u"好好好"_s}, // the unit 好好 is collapsed, 好 is not
        {u"我是是是说"_s, u"我是说"_s},
        {u"一二三四五六七一二三四五六七"_s, u"一二三四五六七一二三四五六七"_s}, // a unit of 7 is not one
        {QString(13, u'我'), u"我我"_s},                                        // what is left after the third round
        {u"𠀀𠀀𠀀"_s, u"𠀀𠀀𠀀"_s},                                             // outside U+4E00 to U+9FFF
        {u"😀😀😀"_s, u"😀😀😀"_s},
    });
}

TEST(LightSpeechFormatter, RemovesFillersButGivesBackATextOfFillersOnly)
{
    expectFormats({
        {u"嗯，那个，我想想。"_s, u"我想想"_s},
        {u"嗯嗯，好的"_s, u"好的"_s},
        {u"哦嗯啊，好"_s, u"好"_s},                         // a run of mixed fillers
        {u"呃，就是说，我们那个去吧"_s, u"我们那个去吧"_s}, // only a filler between separators goes
        {u"他他他说，那个，就是说，明天明天去。"_s, u"他说，明天去"_s},
        {u"好\n嗯\n走"_s, u"好走"_s}, // line breaks separate; the ones left between Chinese characters go
        {u"嗯，😀"_s, u"😀"_s},
        {u"嗯"_s, u"嗯"_s},
        {u"嗯嗯嗯"_s, u"嗯嗯嗯"_s},
        {u"嗯啊呃额哦"_s, u"嗯啊呃额哦"_s},
        {u"  那个，嗯，\n"_s, u"那个，嗯，"_s}, // trimmed, as spoken
        {u"嗯。"_s, u""_s},                     // not only fillers: the full stop is left, then removed
        {u""_s, u""_s},
        {u" \t\n\u3000"_s, u""_s},
    });
}

TEST(LightSpeechFormatter, TidiesCommasSpacesAndTheEnd)
{
    expectFormats({
        {u"好，，、那个，走"_s, u"好，走"_s}, // the filler first, then the comma run
        {u"，，好"_s, u"好"_s},
        {u"、好的"_s, u"好的"_s},
        {u"你好 世界"_s, u"你好世界"_s},
        {u"你好\u3000世界"_s, u"你好世界"_s},
        {u"你好 \n 世界"_s, u"你好世界"_s},
        {u"hello world"_s, u"hello world"_s},
        {u"你好 world"_s, u"你好 world"_s},
        {u"𠀀 𠀀"_s, u"𠀀 𠀀"_s},
        {u"真的吗？！"_s, u"真的吗？"_s},
        {u"嗯，好吗?？"_s, u"好吗?"_s},
        {u"😀😀😀。"_s, u"😀😀😀"_s},
        {u"他说“好的”。"_s, u"他说“好的”"_s},
    });
}

TEST(LightSpeechFormatter, ReadsAnUnpairedSurrogateAsAReplacementCharacter)
{
    const QString text = u"嗯，好"_s + QChar(u'\xD800');
    EXPECT_EQ(LightSpeechFormatter::format(text), u"好\uFFFD"_s);
}

// Long runs once made the regular-expression engine give up without a word, leaving the text as it was.
TEST(LightSpeechFormatter, HandlesHugeTexts)
{
    constexpr qsizetype huge = 1'000'000;
    expectFormats({
        {u"好，"_s + QString(huge, u'嗯') + u"，走"_s, u"好，走"_s},
        {u"好，"_s + QString(huge / 2, u'嗯') + QString(huge / 2, u'啊') + u"，走"_s, u"好，走"_s},
        {QString(huge, u'我'), u"我我"_s},
        {u"我们"_s.repeated(huge / 2), u"我们"_s},
        {u"好"_s + QString(huge, u' ') + u"走"_s, u"好走"_s},
        {QString(huge, u'，') + u"好"_s, u"好"_s},
        {u"好 "_s.repeated(huge / 2), QString(huge / 2, u'好')},
        {u"好好a"_s.repeated(huge / 3), u"好好a"_s.repeated(huge / 3)}, // many repetitions, each kept
    });
}
