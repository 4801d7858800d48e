/*
 * Checks that a text's length goes by Unicode scalars, not UTF-16 code units, with punctuation
 * left out but spaces, symbols, digits and line breaks counted.
 */
#include "domain/dictation/InputCharacterCounter.h"

#include "support/TestSupport.h"

using namespace Qt::Literals::StringLiterals;

TEST(InputCharacterCounter, CountsEveryScalarButPunctuation)
{
    struct Row
    {
        const char* name;
        QString text;
        qint64 expected;
    };
    // 𠮷 takes two code units, so 𠮷野家 has size 4 yet counts 3. The lone surrogate is built from a
    // QChar because it is no valid character by itself.
    const Row rows[] = {
        {"Chinese with full-width punctuation", u"你好，世界！"_s, 4},
        {"letters and a space", u"a b"_s, 3},
        {"empty", u""_s, 0},
        {"punctuation only", u"。，！？、……"_s, 0},
        {"every punctuation category", u"_-—（）「」«»‘’\"#%&*@"_s, 0},
        {"symbols, digits and line breaks count", u"$+^¥12\n\t"_s, 8},
        {"a character outside the BMP is one scalar", u"𠮷野家"_s, 3},
        {"an emoji with a skin tone is two scalars", u"👍🏽"_s, 2},
        {"a combining accent is a scalar of its own", u"e\u0301"_s, 2},
        {"an unpaired surrogate is one scalar", QString(QChar(0xD842)) + u"好"_s, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(InputCharacterCounter::count(row.text), row.expected);
    }
}
