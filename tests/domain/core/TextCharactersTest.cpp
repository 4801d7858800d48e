// Canonical equivalence of texts as the library compares them, where long texts differ in a small part: the
// comparison looks only at the part between what both share, cut where characters begin.

#include "domain/core/TextCharacters.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

// Equivalence is canonical: two spellings of one character match, while characters that merely
// look or behave alike do not. The rows put the difference at the start, in the middle and at the
// end of long shared text, where trimming the shared parts could cut through a character.
TEST(TextCharacters, EquivalenceLooksAtTheDifferingPartWithTheCharactersAroundIt)
{
    const QString composedE = u"\u00E9"_s;    // é
    const QString decomposedE = u"e\u0301"_s; // e + combining acute
    // 19 characters repeated 200 times give 3800 shared UTF-16 units on each side of a difference.
    const QString page = u"客户第一次咨询时，先确认需求和预算。\n"_s.repeated(200);
    struct Case
    {
        const char* name;
        QString a;
        QString b;
        bool equivalent;
    };
    // Marks of different combining classes, such as U+0323 and U+0307, may stand in either order,
    // because normalisation sorts them. A joiner or a line feed is never composed away, so adding
    // one makes the texts differ even where it merges with its neighbour on display. U+2F800 takes
    // two UTF-16 units but is equivalent to U+4E3D, which takes one, so equal length is no
    // precondition.
    const Case cases[] = {
        {"equal", page, page, true},
        {"one character typed at the end", page, page + u"x"_s, false},
        {"one character typed in the middle", page + u"甲"_s + page, page + u"甲乙"_s + page, false},
        {"composed and decomposed in the middle", page + composedE + page, page + decomposedE + page, true},
        {"at the very start", composedE + page, decomposedE + page, true},
        {"at the very end", page + composedE, page + decomposedE, true},
        // Only the mark differs: the letter it sits on is shared, and is part of what is compared.
        {"a combining mark after a shared letter", page + u"e"_s + page, page + decomposedE + page, false},
        {"the mark's composition with a shared letter", page + u"e\u0301"_s + page, page + composedE + page, true},
        {"two marks in either order", page + u"a\u0323\u0307"_s + page, page + u"a\u0307\u0323"_s + page, true},
        {"different marks", page + u"a\u0301"_s + page, page + u"a\u0300"_s + page, false},
        {"a line feed after a shared carriage return", page + u"\r"_s + page, page + u"\r\n"_s + page, false},
        {"Hangul jamo and their syllable", page + u"\u1100\u1161"_s + page, page + u"\uAC00"_s + page, true},
        {"an emoji joined to a shared pictograph", page + u"\U0001F468\u200D\u00A9"_s + page,
         page + u"\U0001F468\u00A9"_s + page, false},
        // A compatibility ideograph is the same character as its unified one; a plain ideograph is itself.
        {"a compatibility ideograph", page + u"\uF900"_s + page, page + u"\u8C48"_s + page, true},
        {"one beyond the basic plane", page + u"\U0002F800"_s + page, page + u"\u4E3D"_s + page, true},
        {"two different ideographs", page + u"\u8C48"_s + page, page + u"\u4E3D"_s + page, false},
        {"latin texts that differ", u"abc"_s, u"abd"_s, false},
        {"one text a prefix of the other", u"abc"_s, u"ab"_s, false},
        {"empty and not", QString(), u"a"_s, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TextCharacters::equivalent(test.a, test.b), test.equivalent);
        // Swapping the arguments puts the longer or the composed text on the other side, and the
        // answer has to stay the same.
        EXPECT_EQ(TextCharacters::equivalent(test.b, test.a), test.equivalent);
        // The same answer as composing both texts whole.
        EXPECT_EQ(TextCharacters::composed(test.a) == TextCharacters::composed(test.b), test.equivalent);
    }
}

// recount gets the old text, its known count and the new text. Its result must match counting the
// new text from scratch, also where the edit changes how neighbouring code points group together.
TEST(TextCharacters, ARecountAfterAnEditCountsAsAFullCount)
{
    const QString line = u"客户第一次咨询时，先确认需求和预算。Follow up.\n"_s;
    const QString page = line.repeated(50);
    // A line has 29 UTF-16 units, so 50 lines have 1450 and the middle, 725, is the start of the
    // 26th line. No character here needs a surrogate pair, so cutting at an index cannot split
    // one.
    const qsizetype middle = page.size() / 2;
    struct Edit
    {
        const char* name;
        QString before;
        QString after;
    };
    // By Unicode's grapheme rules, added code points need not add characters. A second regional
    // indicator completes a flag, and a joiner between two pictographs turns two characters into
    // one, so the count falls while the text grows. U+00A9 lies below U+0300, where the combining
    // marks begin, so a shortcut treating everything lower as standing alone would miss that join.
    const Edit edits[] = {
        {"a character typed at the end", page, page + u"字"_s},
        {"a character typed in the middle", page, page.left(middle) + u"x"_s + page.mid(middle)},
        {"a character deleted in the middle", page, page.left(middle) + page.mid(middle + 1)},
        {"a combining mark added to a shared letter", page + u"e"_s + page, page + u"e\u0301"_s + page},
        {"a line feed after a shared carriage return", page + u"\r"_s + page, page + u"\r\n"_s + page},
        {"the second half of a flag", page + u"\U0001F1E8"_s + page, page + u"\U0001F1E8\U0001F1F3"_s + page},
        {"a joiner between two pictographs", page + u"\U0001F468\U0001F469"_s + page,
         page + u"\U0001F468\u200D\U0001F469"_s + page},
        {"a joiner before a shared pictograph below U+0300", page + u"\U0001F468\u00A9"_s + page,
         page + u"\U0001F468\u200D\u00A9"_s + page},
        {"everything replaced", page, line},
        {"emptied", page, QString()},
        {"from nothing", QString(), page},
        {"unchanged", page, page},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        // The expected number is itself a full count, so this checks agreement between the two
        // methods, not the figure.
        EXPECT_EQ(TextCharacters::recount(edit.before, TextCharacters::count(edit.before), edit.after),
                  TextCharacters::count(edit.after));
    }
}
