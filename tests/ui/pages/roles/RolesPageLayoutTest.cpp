// The roles page's layout with an editable profile under both conflict banners, long and awkward titles and a long
// error: nothing outside its place, nothing overlapping, one-line texts whole unless they end in "…" on purpose; the
// sizes the page fixes; Tab through every control, each with a name. Under Xvfb also a screenshot.

#include "RolesPageRig.h"

#include "support/WidgetAudit.h"
#include "ui/design/FixedColors.h"
#include "ui/design/TWText.h"
#include "ui/design/WrappingLabel.h"
#include "ui/editor/LibraryBorder.h"
#include "ui/pages/roles/RolesConflictBanner.h"
#include "ui/pages/roles/RolesFormattingToolbar.h"
#include "ui/pages/roles/RolesGroupHeader.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace RolesPageTest;
using WorkspaceRig::kProfileKey;
using WorkspaceRig::kRole;

namespace {

bool onXServer()
{
    return QGuiApplication::platformName() == u"xcb"_s;
}

// 120 characters, the most a title may have, with a line break and markup.
const QString longTitle = u"一份标题很长的资料"_s.repeated(10) + u"\n第二行"_s + u"<b>x</b>"_s.repeated(3) + u"末尾"_s;
const QString markup = u"<img src=\"/etc/hostname\"><b>粗</b>"_s;

QString documentText(const QString& title, const QString& content, const QString& kind = u"personal"_s)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{u"title"_s, title}, {u"kind"_s, kind}, {u"content"_s, content}}).toJson());
}

// An editable profile whose document and role list both conflict with the account's copies; a user document with
// a long, broken title; an error that names a long path.
void fill(Rig& rig)
{
    const QString longKey = u"retail-sales/"_s + LibraryFixtures::userDocumentName('e');
    rig.localChange([&](LibraryState& state) {
        state.set(longKey, LibraryFixtures::json(documentText(longTitle, markup, u"rules"_s)), false);
    });
    const auto index = [](const QString& name) {
        return LibraryFixtures::index(
            LibraryFixtures::builtinRoles() + u',' + LibraryFixtures::role(u"role-long"_s, name, kRole, u"4"_s), kRole);
    };
    rig.conflict(u"roles"_s, index(u"一个名字相当长的自定义角色"_s.repeated(4)), index(u"账号那边的名字"_s));
    rig.conflict(kProfileKey, documentText(u"角色档案"_s, u"# 本机\n- **称呼**：王经理\n"_s + markup),
                 documentText(u"角色档案"_s, u"账号那边的正文，很长。"_s.repeated(60)));
    settle();
    rig.pane().documentBanner()->disclosure()->click();
    rig.model.setError(u"导入失败：/home/someone/Documents/"_s + QString(160, u'x') + u".docx"_s);
    settle();
}

} // namespace

TEST(RolesPageLayout, AnEditableProfileUnderBothBannersWithLongTexts)
{
    const QSize size = onXServer() ? QSize(1200, 750) : QSize(1000, 680);
    Rig rig(true, size);
    rig.show();
    fill(rig);
    if (onXServer()) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.window.get()));
    }
    settle();

    RolesEditorPane& pane = rig.pane();
    ASSERT_FALSE(rig.model.isReadonly());
    ASSERT_TRUE(pane.rolesBanner()->isVisible());
    ASSERT_TRUE(pane.documentBanner()->copyArea()->isVisible());
    ASSERT_TRUE(pane.errorLine()->isVisible());

    const QWidget* listCard = rig.page->navigation()->parentWidget();
    EXPECT_EQ(listCard->width(), 268);
    EXPECT_TRUE(qobject_cast<const LibraryBorder*>(listCard));
    EXPECT_EQ(pane.toolbar()->height(), 36);
    EXPECT_EQ(pane.toolbar()->width(), pane.editorCard()->width());
    EXPECT_EQ(rig.page->rolePicker()->size(), QSize(150, 34));
    EXPECT_EQ(pane.importButton()->width(), 72 + 2 * 18);
    EXPECT_LE(pane.documentBanner()->copyArea()->height(), 100);
    // The editor fills the card under the toolbar.
    EXPECT_EQ(pane.editor()->height(), pane.editorCard()->height() - 36);
    EXPECT_EQ(pane.editor()->width(), pane.editorCard()->width());
    const int paneRight = pane.mapTo(rig.page, QPoint(pane.width(), 0)).x();
    EXPECT_EQ(paneRight, rig.page->width() - 30);
    // Compact buttons keep their whole text; a group's bar stands 8 px before its title.
    for (RolesGroupHeader* header : rig.page->navigation()->groupHeaders()) {
        SCOPED_TRACE(header->titleLabel()->text().toStdString());
        if (QPushButton* add = header->addButton()) {
            const qreal text = QFontMetricsF(add->font()).horizontalAdvance(add->text());
            EXPECT_GE(add->width(), text + 2 * 6);
        }
        const QImage band = header->grab().toImage();
        const int middle = band.height() / 2;
        int barEnd = -1;
        for (int x = 0; x < header->titleLabel()->x(); ++x) {
            if (band.pixelColor(x, middle) == FixedColors::libraryGroupBar)
                barEnd = x + 1;
        }
        EXPECT_EQ(barEnd, 8 + 3) << "the bar, 3 px wide inside the 8 px padding";
        EXPECT_LE(barEnd + 8, header->titleLabel()->x());
    }
    // The long title on one line, cut, whole in its tooltip.
    RolesDocumentRow* longRow = rig.row(longTitle);
    ASSERT_NE(longRow, nullptr);
    EXPECT_EQ(longRow->openButton()->toolTip(), TWText::plainToolTip(longTitle));
    EXPECT_EQ(longRow->height(), rig.row(u"角色档案"_s)->height());

    if (onXServer()) {
        EXPECT_FALSE(WidgetAudit::saveScreenshot(*rig.window, u"roles"_s).isEmpty());
    }
    const QList<WidgetAudit::Finding> findings = WidgetAudit::audit(*rig.window);
    EXPECT_TRUE(findings.isEmpty()) << WidgetAudit::describe(findings).toStdString();
}

TEST(RolesPageLayout, TabReachesEveryControlInReadingOrderAndEachHasAName)
{
    Rig rig;
    rig.show();
    fill(rig);
    QStringList names;
    QWidget* widget = rig.page->rolePicker();
    widget->setFocus(Qt::TabFocusReason);
    for (int step = 0; step < 60; ++step) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        const QString name =
            widget->accessibleName().isEmpty() && face ? face->text(QAccessible::Name) : widget->accessibleName();
        EXPECT_FALSE(name.isEmpty()) << widget->metaObject()->className();
        names.append(name);
        widget = widget->nextInFocusChain();
        while (!(widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)))
            widget = widget->nextInFocusChain();
        if (widget == rig.page->rolePicker() || !rig.page->isAncestorOf(widget))
            break;
    }
    const QStringList expected{u"当前角色"_s, u"管理"_s,     u"立即同步资料"_s, u"角色档案"_s,
                               u"我的习惯"_s, u"产品手册"_s, u"＋ 添加"_s};
    ASSERT_GE(names.size(), expected.size());
    EXPECT_EQ(names.mid(0, expected.size()), expected);
    const auto at = [&](const QString& name) { return names.indexOf(name); };
    EXPECT_LT(at(u"角色档案"_s), at(u"我的习惯"_s));
    EXPECT_LT(at(u"我的习惯"_s), at(u"违禁词替换"_s));
    EXPECT_LT(at(u"违禁词替换"_s), at(u"导入"_s));
    EXPECT_LT(at(u"导入"_s), at(u"资料正文"_s));
    EXPECT_LT(at(u"资料正文"_s), at(u"查看账号版本"_s));
    EXPECT_LT(at(u"查看账号版本"_s), at(u"查看最新模板"_s));
    EXPECT_GE(at(u"保留本机并同步"_s), 0);
}
