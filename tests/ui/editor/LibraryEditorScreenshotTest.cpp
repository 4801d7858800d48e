// The library editor's views under an X server, with screenshots in build/screenshots and their geometry
// checked: nothing outside its parent, no overlapping siblings, texts whole.

#include "ui/design/TWStyle.h"
#include "ui/editor/LibraryBorder.h"
#include "ui/editor/LibraryButtonStyle.h"
#include "ui/editor/LibraryHeading.h"
#include "ui/editor/LibraryMarkdownView.h"
#include "ui/editor/LineNumberRuler.h"

#include "support/TestSupport.h"
#include "support/WidgetAudit.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// Builds one window with the heading, the Markdown view in its card and four buttons, then checks
// it at the top of the text and again scrolled down. Each position goes through expectCleanShot,
// which saves a picture and audits the same widget tree. After that the ruler's labels are
// compared with the view's own geometry. Both passes share the window and the view, so the second
// one starts from the text and selection the first one left.
const QString markup = u"<b>x</b><img src=\"/etc/hostname\">"_s;
const QString rightToLeft = u"مرحبا بالعالم שלום עולם"_s;
// A single surrogate pair, four people joined by U+200D, and a flag made of two regional
// indicators: the last two are several code points drawn as one picture.
const QString emoji = u"😀👩‍👩‍👧‍👦🇨🇳"_s;

void expectCleanShot(QWidget& root, const QString& name)
{
    // Events can queue further layout and paint work, so the loop gets several turns before pixels
    // and geometry are read.
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    // An empty result counts as a failed save; EXPECT lets the audit below run all the same.
    EXPECT_FALSE(WidgetAudit::saveScreenshot(root, name).isEmpty());
    const QList<WidgetAudit::Finding> findings = WidgetAudit::audit(root);
    EXPECT_TRUE(findings.isEmpty()) << WidgetAudit::describe(findings).toStdString();
}

} // namespace

TEST(LibraryEditorScreens, TheMarkdownViewOnTheLibraryCardWithItsHeadingAndButtons)
{
    TWStyle::install();
    QWidget window;
    window.setObjectName(u"window"_s);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(heading(u"角色资料"_s, u"编辑当前角色的个人资料；"_s.repeated(6) + markup + emoji + rightToLeft));
    auto* view = new LibraryMarkdownView;
    QStringList lines = {u"# 角色档案"_s,
                         u"- **称呼**：王经理"_s,
                         u"一行很长的说明文字，会在编辑器的宽度处折行，行号只标在它的第一行。"_s.repeated(3),
                         markup,
                         rightToLeft + emoji,
                         QString()};
    // Six lines are there already, so n starts at 7 and each added line carries its own line
    // number up to 120.
    for (int n = static_cast<int>(lines.size()) + 1; n <= 120; ++n)
        lines.append(u"第"_s + QString::number(n) + u"行"_s);
    view->present(lines.join(u'\n'), {2, 6}, true);
    column->addWidget(libraryBorder(view), 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    for (const auto& [text, primary, compact] :
         {std::tuple(u"编辑备份"_s, false, false), std::tuple(u"取消"_s, false, true),
          std::tuple(u"恢复到正文"_s, true, false), std::tuple(u"添加"_s, true, true)}) {
        auto* button = new QPushButton(text);
        LibraryButtonStyle::apply(*button, primary, compact);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    column->addLayout(buttons);
    window.resize(720, 560);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    expectCleanShot(window, u"library-markdown-view"_s);

    // The ruler beside the text, numbering from the top line, the wrapped line once.
    EXPECT_EQ(view->ruler()->geometry(), QRect(0, 0, LibraryMarkdownView::rulerThickness, view->height()));
    EXPECT_EQ(view->viewport()->x(), LibraryMarkdownView::rulerThickness);
    QList<LineNumberRuler::Label> labels = view->ruler()->labels();
    ASSERT_GE(labels.size(), 6);
    // One digit puts the number at x 19, level with the first row of text.
    EXPECT_EQ(labels[0], (LineNumberRuler::Label{1, QPoint(19, LibraryMarkdownView::textInset)}));
    EXPECT_EQ(labels[3].number, 4);
    EXPECT_GT(labels[3].position.y() - labels[2].position.y(), 2 * view->fontMetrics().lineSpacing());

    // Scrolled to where the numbers get a third digit.
    view->verticalScrollBar()->setValue(95);
    expectCleanShot(window, u"library-markdown-view-scrolled"_s);
    labels = view->ruler()->labels();
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels.front().number, view->cursorForPosition(QPoint(0, 0)).blockNumber() + 1);
    EXPECT_LT(labels.front().number, 100);
    // Together with the check above, this makes sure that both digit counts are on screen, so the
    // loop tests both x positions.
    EXPECT_GE(labels.back().number, 100);
    for (qsizetype i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(labels[i].number, labels.front().number + i);
        EXPECT_EQ(labels[i].position.x(), labels[i].number >= 100 ? 5 : 12) << labels[i].number;
    }
}
