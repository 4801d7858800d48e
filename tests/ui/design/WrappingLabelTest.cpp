// The wrapping label: text from outside wrapped whole within its width, a word too long for a line included, line
// breaks kept, a line limit cutting with an ellipsis, markup shown as it is, and selectable for copying where
// asked.
#include "ui/design/WrappingLabel.h"

#include "ui/design/DesignTestSupport.h"
#include "ui/design/MarkupProbe.h"
#include "ui/design/TWFonts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

int lines(const WrappingLabel& label, int width)
{
    return qRound(qreal(label.heightForWidth(width)) / label.fontMetrics().lineSpacing());
}

} // namespace

TEST(WrappingLabel, WrapsEveryTextWithinItsWidthAndLimit)
{
    DesignTest::installStyle();
    struct Row
    {
        const char* name;
        QString text;
        int width;
        int limit;
        int lines;
        bool truncated;
    };
    const Row rows[] = {
        {"short", u"在线语音服务连接正常。"_s, 400, 0, 1, false},
        {"words", u"one two three four five six seven eight nine ten eleven twelve"_s, 120, 0, 4, false},
        {"one word longer than its line", QString(120, u'x'), 200, 0, 5, false},
        {"a line break", u"第一行\n第二行"_s, 400, 0, 2, false},
        {"two line breaks in a row", u"a\n\nb"_s, 400, 0, 3, false},
        {"three of four lines", u"一\n二\n三\n四"_s, 200, 3, 3, true},
        {"exactly three lines", u"一\n二\n三"_s, 200, 3, 3, false},
        {"a long text cut at three lines", QString(u"很长的文字，"_s).repeated(100), 200, 3, 3, true},
        {"a long word cut at one line", QString(120, u'x'), 200, 1, 1, true},
        {"empty", QString(), 200, 3, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WrappingLabel label(row.text);
        label.setFont(TWFonts::system(12));
        label.setMaximumLineCount(row.limit);
        label.resize(row.width, label.heightForWidth(row.width));
        EXPECT_TRUE(label.wordWrap());
        EXPECT_TRUE(label.hasHeightForWidth());
        EXPECT_NEAR(lines(label, row.width), row.lines, row.lines > 3 ? 1 : 0);
        EXPECT_EQ(label.isTruncated(), row.truncated);
        EXPECT_EQ(label.text(), row.text) << "the text stays whole";
        // Never wider than a character to be shown whole: narrower only wraps further.
        EXPECT_LE(label.minimumSizeHint().width(), label.fontMetrics().horizontalAdvance(u'W'));
    }
}

TEST(WrappingLabel, AnyWidthWillDo)
{
    WrappingLabel label(QString(u"a"_s).repeated(500));
    EXPECT_LT(label.minimumSizeHint().width(), 40);
    // It asks for a readable measure, not for the whole text on one line.
    EXPECT_GT(label.sizeHint().width(), 400);
    EXPECT_LT(label.sizeHint().width(), label.fontMetrics().horizontalAdvance(label.text()));
    EXPECT_GT(label.heightForWidth(100), label.heightForWidth(400));

    // A short text asks for its one line.
    label.setText(u"你好"_s);
    EXPECT_EQ(lines(label, label.sizeHint().width()), 1);
}

TEST(WrappingLabel, ShowsMarkupAsItIs)
{
    DesignTest::installStyle();
    const MarkupProbe markup;
    QWidget window;
    auto* label = new WrappingLabel(&window);
    label->setText(markup.text());
    label->resize(label->sizeHint());
    window.resize(label->sizeHint() + QSize(20, 20));
    window.show();
    EXPECT_EQ(label->text(), markup.text());
    markup.expectShownLiterally(*label);
}

TEST(WrappingLabel, ASelectableLabelCopiesWhatTheMouseSelects)
{
    DesignTest::installStyle();
    QWidget window;
    auto* label = new WrappingLabel(&window);
    label->setFont(TWFonts::system(12));
    const QString text = u"版本 0.2.0 已下载\n"_s + QString(80, u'x');
    label->setText(text);
    label->setGeometry(0, 0, 200, label->heightForWidth(200));
    window.resize(220, label->height() + 20);
    window.show();
    const auto drag = [label] {
        QTest::mousePress(label, Qt::LeftButton, {}, QPoint(0, 2));
        QTest::mouseMove(label, QPoint(199, label->height() - 2));
        QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(199, label->height() - 2));
    };

    // Not selectable: a drag selects nothing, and it never takes focus.
    EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
    drag();
    EXPECT_EQ(label->selectedText(), u""_s);

    label->setSelectable(true);
    EXPECT_EQ(label->focusPolicy(), Qt::ClickFocus);
    drag();
    EXPECT_EQ(label->selectedText(), text);

    QGuiApplication::clipboard()->clear();
    label->setFocus();
    QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);

    // Cut to its first line, a drag to the ellipsis still selects the text cut off.
    label->setMaximumLineCount(1);
    label->setGeometry(0, 0, 200, label->heightForWidth(200));
    ASSERT_TRUE(label->isTruncated());
    drag();
    EXPECT_EQ(label->selectedText(), text);

    // A shorter text afterwards: the selection ends with it.
    label->setText(u"好"_s);
    EXPECT_EQ(label->selectedText(), u"好"_s);
}
