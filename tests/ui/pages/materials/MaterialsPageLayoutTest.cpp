// The materials page's layout with awkward texts (titles with line breaks or of 120 characters, markup, emoji,
// right-to-left script, a long role name): the fixed sizes of its controls and list, one-line rows that cut their
// titles and carry them whole as tooltips, nothing outside its place. Offscreen at 1000×680; under Xvfb at
// 1200×750 with a screenshot.

#include "ui/pages/materials/LibraryMaterialsWorkspace.h"

#include "app/library/WorkspaceRig.h"
#include "support/WidgetAudit.h"
#include "ui/design/OneLineLabel.h"
#include "ui/design/TWStyle.h"
#include "ui/design/TWText.h"
#include "ui/editor/LibraryMarkdownView.h"
#include "ui/pages/materials/MaterialDocumentRow.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace WorkspaceRig;

namespace {

// The width of the main window's sidebar, left of the page area.
constexpr int sidebarWidth = 194;

const QString lineBreakTitle = u"第一行标题\n第二行标题\r\n第三行"_s;
// Seven characters repeated 17 times make 119, and the last one brings the title to 120.
const QString longTitle = u"很长的资料标题"_s.repeated(17) + u"一"_s;
// Read as rich text, this would show a bold x and an image instead of its own characters, so it
// tells whether a label or tooltip treats titles as plain text.
const QString markupTitle = u"<b>x</b><img src=\"/etc/hostname\">"_s;

SystemRoleSnapshot awkward()
{
    SystemRoleSnapshot snapshot = systemFixture(1);
    const QStringList titles{lineBreakTitle, longTitle, markupTitle, u"🎙️语音资料😀"_s, u"مرحبا بالعالم"_s};
    QStringList lines;
    for (int n = 1; n <= 80; ++n)
        lines.append(u"第%1行：资料正文，一行很长的说明文字会在阅读区的宽度处折行。"_s.arg(n));
    // The 200 x's give the reader a run with no space to break at, unlike the lines before it.
    lines.append(markupTitle + u"https://service.example/"_s + QString(200, u'x'));
    for (int i = 0; i < 30; ++i) {
        SystemRoleDocument d = SystemContentFixtures::document(
            u"k%1"_s.arg(i, 2, 10, QLatin1Char('0')), kRole, u"knowledge"_s, u"资料%1.md"_s.arg(i), lines.join(u'\n'));
        // The first five documents take the awkward titles and the rest plain ones, so i = 5
        // becomes 资料5. The order follows i, which lets check() find the line-break title at row 0
        // and the 120-character one at row 1.
        d.title = i < titles.size() ? titles[i] : u"资料%1"_s.arg(i);
        d.order = i;
        snapshot.documents.append(d);
    }
    return snapshot;
}

struct LaidOutPage
{
    Rig rig;
    // Declared after the rig so that it is destroyed first: it owns the workspace, which was given
    // pointers to the rig's controllers.
    QWidget window;
    LibraryMaterialsWorkspace* workspace;

    explicit LaidOutPage(QSize size)
    {
        TWStyle::install();
        rig.publish(awkward());
        // The long name is 13 characters four times over, 52 in all. Its role is built on kRole,
        // so it lists the documents of awkward(), and the index makes it the current role.
        const QString roles =
            LibraryFixtures::builtinRoles() + u',' +
            LibraryFixtures::role(u"role-long"_s, u"一个名字很长很长很长的角色"_s.repeated(4), kRole, u"5"_s);
        rig.localChange([&](LibraryState& state) {
            state.set(u"roles"_s, json(LibraryFixtures::index(roles, u"role-long"_s)), false);
        });
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        // An empty strip stands in for the sidebar, leaving the page 806 px of a 1000 px window
        // and 1006 of 1200.
        row->addSpacing(sidebarWidth);
        workspace = new LibraryMaterialsWorkspace(&rig.library, &rig.system, &window);
        row->addWidget(workspace);
        window.resize(size);
        window.show();
        SystemContentRig::settle();
        // Layout requests are posted events and handling one can post more, so a few passes run
        // before anything is measured.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    void check()
    {
        EXPECT_EQ(workspace->documentList()->width(), LibraryMaterialsWorkspace::listWidth);
        EXPECT_EQ(workspace->rolePicker()->size(), QSize(150, 34));
        EXPECT_EQ(workspace->searchField()->size(), QSize(190, 34));
        const QList<MaterialDocumentRow*> rows = workspace->documentRows();
        // Stops here on a wrong count, because rows 0 and 1 are indexed below.
        ASSERT_EQ(rows.size(), 30);
        const QWidget* viewport = workspace->documentList()->findChild<QScrollArea*>()->viewport();
        for (MaterialDocumentRow* row : rows) {
            SCOPED_TRACE(row->title().toStdString());
            EXPECT_EQ(row->height(), MaterialDocumentRow::minimumHeight);
            // Qt guesses whether a tooltip is rich text, so the title is compared in its
            // plainToolTip() form, not as it stands.
            EXPECT_EQ(row->toolTip(), TWText::plainToolTip(row->title()));
            EXPECT_FALSE(row->titleLabel()->text().contains(u'\n'));
            // The list's 8 px, and another 12 on the right, inside the scroll bar.
            EXPECT_EQ(row->width(), viewport->width() - 8 - 20);
        }
        // Each break character turns into one space, so \n leaves one and \r\n leaves two.
        EXPECT_EQ(rows[0]->titleLabel()->text(), u"第一行标题 第二行标题  第三行"_s);
        EXPECT_EQ(rows[1]->titleLabel()->text(), longTitle);
        // The label still holds the full title, so the cut shows only in its wanting more width
        // than it has.
        EXPECT_GT(rows[1]->titleLabel()->sizeHint().width(), rows[1]->titleLabel()->width()) << "cut at the end";
        EXPECT_EQ(workspace->reader()->shownText().left(4), u"第1行："_s);
        const QList<WidgetAudit::Finding> findings = WidgetAudit::audit(window);
        EXPECT_TRUE(findings.isEmpty()) << WidgetAudit::describe(findings).toStdString();
    }
};

} // namespace

TEST(MaterialsPageLayout, HoldsAwkwardTextsAt1000x680)
{
    LaidOutPage page(QSize(1000, 680));
    page.check();
}

TEST(MaterialsPageLayout, ScreenshotAt1200x750)
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        GTEST_SKIP() << "screenshots are taken under Xvfb";
    LaidOutPage page(QSize(1200, 750));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.window));
    // A failed assertion inside check() returns only from check(), so the screenshot is still
    // saved for a layout that failed.
    page.check();
    EXPECT_FALSE(WidgetAudit::saveScreenshot(page.window, u"materials"_s).isEmpty());
}
