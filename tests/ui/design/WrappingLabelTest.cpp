// The wrapping label: long words break anywhere, line breaks stay, a line limit cuts with an ellipsis.
#include "ui/design/WrappingLabel.h"

#include "support/TestSupport.h"

using namespace Qt::Literals::StringLiterals;

namespace {

int lines(const WrappingLabel& label, int width)
{
    return label.heightForWidth(width) / label.fontMetrics().lineSpacing();
}

} // namespace

TEST(WrappingLabel, WrapsLongWordsAndKeepsLineBreaksWithinItsLimit)
{
    struct Row
    {
        const char* name;
        QString text;
        int limit;
        int expectedLines;
        bool truncated;
    };
    const Row rows[] = {
        {"short", u"你好"_s, 0, 1, false},
        {"line breaks kept", u"一\n二\n三"_s, 0, 3, false},
        {"an unbroken word is broken anywhere", QString(u"a"_s).repeated(200), 0, -1, false},
        {"three of four lines", u"一\n二\n三\n四"_s, 3, 3, true},
        {"exactly three lines", u"一\n二\n三"_s, 3, 3, false},
        {"a long text cut at three lines", QString(u"很长的文字，"_s).repeated(100), 3, 3, true},
        {"empty", QString(), 3, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WrappingLabel label(row.text);
        label.setMaximumLineCount(row.limit);
        label.resize(200, label.heightForWidth(200));
        if (row.expectedLines >= 0) {
            EXPECT_EQ(lines(label, 200), row.expectedLines);
        } else {
            // Never wider than the label: as many lines as the text needs at 200 px.
            const int needed = label.fontMetrics().horizontalAdvance(row.text) / 200;
            EXPECT_GE(lines(label, 200), needed);
        }
        EXPECT_EQ(label.isTruncated(), row.truncated);
        EXPECT_EQ(label.text(), row.text) << "the text stays whole";
    }
}

TEST(WrappingLabel, AnyWidthWillDo)
{
    WrappingLabel label(QString(u"a"_s).repeated(500));
    EXPECT_LT(label.minimumSizeHint().width(), 40);
    EXPECT_GT(label.sizeHint().width(), 1000);
    EXPECT_GT(label.heightForWidth(100), label.heightForWidth(400));
}
