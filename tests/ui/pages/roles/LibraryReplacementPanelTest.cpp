// The replacement rules panel: its columns by width, the rules' order across them, wrapping blocks, and the
// empty text. Offscreen; under an X server it also keeps a picture of the three columns.

#include "ui/pages/roles/LibraryReplacementPanel.h"

#include "support/TestSupport.h"
#include "support/WidgetAudit.h"
#include "ui/design/TWStyle.h"
#include "ui/design/WrappingLabel.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Texts are numbered from 0 in list order, which lets a test read a rule's position from its text;
// a count of 0 gives an empty list.
QList<CorrectionEntry> rules(int count)
{
    QList<CorrectionEntry> list;
    for (int i = 0; i < count; ++i)
        list.append(CorrectionEntry{QUuid::createUuid(), u"旧词%1"_s.arg(i), u"新词%1"_s.arg(i)});
    return list;
}

// Handles the queued events in three passes, so that layout work posted by a resize or a change of
// rules is done before a test reads positions. It does not wait for anything that comes later.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The columns in order, each with the "before" texts of its rules.
QList<QStringList> shownColumns(const LibraryReplacementPanel& panel)
{
    // The lookup goes by the object names rulesScroll, column, rule and before, so renaming one of
    // them in the panel breaks this helper.
    QList<QStringList> columns;
    const auto* content = panel.findChild<QScrollArea*>(u"rulesScroll"_s)->widget();
    QList<QWidget*> widgets = content->findChildren<QWidget*>(u"column"_s, Qt::FindDirectChildrenOnly);
    // findChildren does not return widgets by their place on screen, so columns are sorted by x
    // and, below, rules by y. Both are meaningful only after the layout has run, hence settle()
    // before every call.
    std::sort(widgets.begin(), widgets.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
    for (QWidget* column : widgets) {
        QList<QWidget*> rows = column->findChildren<QWidget*>(u"rule"_s, Qt::FindDirectChildrenOnly);
        std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        QStringList texts;
        for (QWidget* row : rows)
            texts.append(row->findChild<QWidget*>(u"before"_s)->findChild<QLabel*>()->text());
        columns.append(texts);
    }
    return columns;
}

// Owns a panel that is ready to be measured. The style goes in first, then rules and size are set
// before the panel is shown, and settle() completes the layout. The panel has no parent, so the
// width given is the panel's own, padding included.
struct ShownPanel
{
    LibraryReplacementPanel panel;

    ShownPanel(const QList<CorrectionEntry>& list, int width, int height = 400)
    {
        TWStyle::install();
        panel.setRules(list);
        panel.resize(width, height);
        panel.show();
        settle();
    }
};

} // namespace

// The pairs 347/348 and 549/550 stand on either side of the two thresholds. The ends show the
// limits: a width of 0 still gives one column, and 2000 gives no more than three.
TEST(LibraryReplacementPanel, ColumnsByTheWidthInsideThePadding)
{
    const struct
    {
        int available;
        int columns;
    } cases[] = {{0, 1}, {347, 1}, {348, 2}, {549, 2}, {550, 3}, {2000, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(LibraryReplacementPanel::columnCount(c.available), c.columns) << c.available;
}

// A slice is a half-open range of rule indexes, first included and end excluded. Each column takes
// the rule count divided by the columns, rounded up, and ends are capped at the rule count: 4
// rules in 3 columns make 2 per column, so {0, 2}, {2, 4} and an empty {4, 4}.
TEST(LibraryReplacementPanel, SlicesFillEachColumnBeforeTheNext)
{
    using Range = std::pair<qsizetype, qsizetype>;
    const struct
    {
        qsizetype rules;
        int columns;
        QList<Range> slices;
    } cases[] = {
        {7, 3, {{0, 3}, {3, 6}, {6, 7}}}, {1, 3, {{0, 1}, {1, 1}, {1, 1}}}, {6, 3, {{0, 2}, {2, 4}, {4, 6}}},
        {4, 3, {{0, 2}, {2, 4}, {4, 4}}}, {5, 2, {{0, 3}, {3, 5}}},         {5, 1, {{0, 5}}},
        {0, 2, {{0, 0}, {0, 0}}},
    };
    for (const auto& c : cases) {
        QList<Range> slices;
        for (int column = 0; column < c.columns; ++column)
            slices.append(LibraryReplacementPanel::slice(c.rules, c.columns, column));
        EXPECT_EQ(slices, c.slices) << c.rules << " rules in " << c.columns;
    }
    // With no rules the row count is still 1, not 0.
    EXPECT_EQ(LibraryReplacementPanel::rowCount(0, 3), 1);
}

TEST(LibraryReplacementPanel, LaysSevenRulesOutByThePanelsWidthAndReflowsOnResize)
{
    // The panel's own width counts: 24 px of padding, whatever the scroll bar takes.
    ShownPanel shown(rules(7), 574);
    // 574 less the 24 px of padding leaves 550, the smallest width that gives three columns.
    EXPECT_EQ(shown.panel.columns(), 3);
    EXPECT_EQ(
        shownColumns(shown.panel),
        (QList<QStringList>{{u"旧词0"_s, u"旧词1"_s, u"旧词2"_s}, {u"旧词3"_s, u"旧词4"_s, u"旧词5"_s}, {u"旧词6"_s}}));
    // The dividers stand left of every column but the first.
    EXPECT_EQ(shown.panel.findChildren<QWidget*>(u"divider"_s).size(), 2);

    // One pixel less leaves 549 and so two columns; seven rules halved and rounded up put four in
    // the first and three in the second.
    shown.panel.resize(573, 400);
    settle();
    EXPECT_EQ(shown.panel.columns(), 2);
    EXPECT_EQ(shownColumns(shown.panel), (QList<QStringList>{{u"旧词0"_s, u"旧词1"_s, u"旧词2"_s, u"旧词3"_s},
                                                             {u"旧词4"_s, u"旧词5"_s, u"旧词6"_s}}));

    // 371 leaves 347, one pixel short of two columns.
    shown.panel.resize(371, 400);
    settle();
    EXPECT_EQ(shown.panel.columns(), 1);
    EXPECT_EQ(shownColumns(shown.panel).size(), 1);
    EXPECT_EQ(shownColumns(shown.panel).constFirst().size(), 7);

    // Seven rules in one column scroll; the thresholds stay those of the panel's width.
    shown.panel.resize(372, 120);
    settle();
    EXPECT_EQ(shown.panel.columns(), 2);
    // The longer column holds four rules, and at 32 px for a one-line rule they need 128 px, more
    // than the panel's whole height of 120. The bar takes width from the content, yet 372 − 24 =
    // 348 still counts as two columns.
    EXPECT_TRUE(shown.panel.findChild<QScrollArea*>()->verticalScrollBar()->isVisible());
}

TEST(LibraryReplacementPanel, OneRuleInThreeColumnsLeavesTheOthersWithTheirHeaderOnly)
{
    ShownPanel shown(rules(1), 800);
    // 800 is wide enough for three columns, and the slices of one rule are {0, 1}, {1, 1}, {1, 1}.
    // The empty columns are kept as widgets, which is why three headers are counted.
    EXPECT_EQ(shownColumns(shown.panel), (QList<QStringList>{{u"旧词0"_s}, {}, {}}));
    EXPECT_EQ(shown.panel.findChildren<QWidget*>(u"header"_s).size(), 3);
}

TEST(LibraryReplacementPanel, ALongTextWrapsInsideItsBlockAndMakesOnlyItsRowTaller)
{
    QList<CorrectionEntry> list = rules(3);
    // The Chinese part can break between characters, while the Latin word after it has no space to
    // break at and so has to be split inside the word to stay in the block.
    list[1].heard = u"一个非常非常长的需要被替换的违禁词"_s.repeated(3) + u"Supercalifragilisticexpialidocious"_s;
    ShownPanel shown(list, 400);
    QList<QWidget*> rows = shown.panel.findChildren<QWidget*>(u"rule"_s);
    // Sorts by column first and by height within it; the factor keeps the columns apart as long as
    // y stays below 10000. At width 400 there are two columns, so rows 0 and 1 share the first and
    // row 2 stands alone in the second.
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) {
        return a->parentWidget()->x() * 10000 + a->y() < b->parentWidget()->x() * 10000 + b->y();
    });
    ASSERT_EQ(rows.size(), 3);
    const auto before = [](QWidget* row) { return row->findChild<QWidget*>(u"before"_s); };
    const auto after = [](QWidget* row) { return row->findChild<QWidget*>(u"after"_s); };
    for (QWidget* row : rows) {
        EXPECT_EQ(before(row)->width(), LibraryReplacementPanel::blockWidth);
        EXPECT_EQ(after(row)->width(), LibraryReplacementPanel::blockWidth);
        // The two blocks and the arrow fill the row exactly, with no spacing between them.
        EXPECT_EQ(row->width(), 2 * LibraryReplacementPanel::blockWidth + LibraryReplacementPanel::arrowWidth);
    }
    EXPECT_EQ(rows[0]->height(), 32);
    EXPECT_EQ(rows[2]->height(), 32);
    EXPECT_GT(rows[1]->height(), 5 * 32);
    // The short replacement beside it stays one line, centred on the row.
    EXPECT_EQ(after(rows[1])->height(), 32);
    // The tolerance covers integer rounding: in a row 192 px high, a 32 px block starts at 80 and
    // ends at 111, so QRect gives its centre as 95, while half the height is 96.
    EXPECT_NEAR(after(rows[1])->geometry().center().y(), rows[1]->height() / 2, 1);
    // The wrapped text is shown whole inside its block.
    auto* label = before(rows[1])->findChild<WrappingLabel*>();
    EXPECT_FALSE(label->isTruncated());
    EXPECT_LE(label->geometry().right(), LibraryReplacementPanel::blockWidth - 8);
    const QList<WidgetAudit::Finding> findings = WidgetAudit::audit(shown.panel);
    EXPECT_TRUE(findings.isEmpty()) << WidgetAudit::describe(findings).toStdString();
}

TEST(LibraryReplacementPanel, NoRulesShowOnlyTheEmptyTextWhateverTheWidth)
{
    // Less the padding, these widths would give one, two and three columns, so the empty text is
    // checked against each column count.
    for (const int width : {200, 400, 800}) {
        ShownPanel shown({}, width);
        EXPECT_EQ(shown.panel.findChildren<QWidget*>(u"column"_s).size(), 0);
        auto* empty = shown.panel.findChild<QLabel*>(u"empty"_s);
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->text(), u"暂无违禁词替换规则。"_s);
        EXPECT_TRUE(empty->isVisible());
    }
    // Rules that go away leave the empty text again.
    ShownPanel shown(rules(2), 600);
    shown.panel.setRules({});
    settle();
    EXPECT_NE(shown.panel.findChild<QLabel*>(u"empty"_s), nullptr);
    // findChildren also returns widgets that merely wait for deletion, so the old rows have to be
    // out of the panel's tree by now, not just hidden.
    EXPECT_TRUE(shown.panel.findChildren<QWidget*>(u"rule"_s).isEmpty());
}

TEST(LibraryReplacementPanel, ScreenshotOfThreeColumns)
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        GTEST_SKIP() << "screenshots are taken under Xvfb";
    QList<CorrectionEntry> list = rules(7);
    list[2].heard = u"一个很长很长的需要替换的说法"_s.repeated(2);
    // Markup, an emoji and right-to-left text in one block, so the picture and the audit cover
    // them together.
    list[4].replacement = u"<b>x</b> 😀 مرحبا"_s;
    ShownPanel shown(list, 640, 420);
    // The picture needs a window that the X server has really exposed; show() alone does not
    // promise that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.panel));
    settle();
    EXPECT_EQ(shown.panel.columns(), 3);
    EXPECT_FALSE(WidgetAudit::saveScreenshot(shown.panel, u"replacement-rules"_s).isEmpty());
    const QList<WidgetAudit::Finding> findings = WidgetAudit::audit(shown.panel);
    EXPECT_TRUE(findings.isEmpty()) << WidgetAudit::describe(findings).toStdString();
}
