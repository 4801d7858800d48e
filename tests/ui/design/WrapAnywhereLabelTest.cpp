// The label for text from outside: wrapped whole within its width, a word too long for a line included, line
// breaks kept, markup shown as it is, and selectable for copying where asked.

#include "ui/design/WrapAnywhereLabel.h"

#include "ui/design/DesignTestSupport.h"
#include "ui/design/MarkupProbe.h"
#include "ui/design/TWFonts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

int lines(const WrapAnywhereLabel& label, int width)
{
    return qRound(qreal(label.heightForWidth(width)) / label.fontMetrics().height());
}

} // namespace

TEST(WrapAnywhereLabel, WrapsEveryTextWithinItsWidth)
{
    DesignTest::installStyle();
    struct Row
    {
        const char* name;
        QString text;
        int width;
        int lines;
    };
    const Row rows[] = {
        {"short", u"在线语音服务连接正常。"_s, 400, 1},
        {"words", u"one two three four five six seven eight nine ten eleven twelve"_s, 120, 4},
        {"one word longer than its line", QString(120, u'x'), 200, 5},
        {"a line break", u"第一行\n第二行"_s, 400, 2},
        {"two line breaks in a row", u"a\n\nb"_s, 400, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WrapAnywhereLabel label;
        label.setFont(TWFonts::system(12));
        label.setText(row.text);
        EXPECT_TRUE(label.wordWrap());
        EXPECT_TRUE(label.hasHeightForWidth());
        EXPECT_NEAR(lines(label, row.width), row.lines, row.lines > 3 ? 1 : 0);
        // Never wider than a character to be shown whole: narrower only wraps further.
        EXPECT_LE(label.minimumSizeHint().width(), label.fontMetrics().horizontalAdvance(u'W'));
    }
}

TEST(WrapAnywhereLabel, ShowsMarkupAsItIs)
{
    DesignTest::installStyle();
    const MarkupProbe markup;
    QWidget window;
    auto* label = new WrapAnywhereLabel(&window);
    label->setText(markup.text());
    label->resize(label->sizeHint());
    window.resize(label->sizeHint() + QSize(20, 20));
    window.show();
    EXPECT_EQ(label->text(), markup.text());
    markup.expectShownLiterally(*label);
}

TEST(WrapAnywhereLabel, ASelectableLabelCopiesWhatTheMouseSelects)
{
    DesignTest::installStyle();
    QWidget window;
    auto* label = new WrapAnywhereLabel(&window);
    label->setFont(TWFonts::system(12));
    const QString text = u"版本 0.2.0 已下载\n"_s + QString(80, u'x');
    label->setText(text);
    label->setGeometry(0, 0, 200, label->heightForWidth(200));
    window.resize(220, label->height() + 20);
    window.show();

    // Not selectable: a drag selects nothing, and it never takes focus.
    EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(1, 2));
    QTest::mouseMove(label, QPoint(199, label->height() - 2));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(199, label->height() - 2));
    EXPECT_EQ(label->selectedText(), u""_s);

    label->setSelectable(true);
    EXPECT_EQ(label->focusPolicy(), Qt::ClickFocus);
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(0, 2));
    QTest::mouseMove(label, QPoint(199, label->height() - 2));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(199, label->height() - 2));
    EXPECT_EQ(label->selectedText(), text);

    QGuiApplication::clipboard()->clear();
    label->setFocus();
    QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);

    // A shorter text afterwards: the selection ends with it.
    label->setText(u"好"_s);
    EXPECT_EQ(label->selectedText(), u"好"_s);
}
