// The layout audit the page tests rely on: each kind of fault is found, and what is laid out on purpose is not.
#include "support/WidgetAudit.h"

#include "support/TestSupport.h"

#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

// Builds small widget trees, each with one layout fault or with something that resembles a fault
// but is intended, and runs WidgetAudit over them once they are shown. A row's builder fills a
// fresh root; its expected text must occur in the single finding, while an empty text means that
// there may be no finding. The dynamic properties auditOverlay and auditElided mark an overlap or
// a cut-off text as deliberate. A separate case saves a picture of a widget and checks where the
// file ends up.
struct Row
{
    const char* name;
    std::function<void(QWidget& root)> build;
    const char* expected; // a piece of the one finding, or empty for none
};

TEST(WidgetAudit, FindsLayoutFaultsAndLeavesDeliberateOnesAlone)
{
    const Row rows[] = {
        {"a laid-out form",
         [](QWidget& root) {
             auto* layout = new QVBoxLayout(&root);
             layout->addWidget(new QLabel(QStringLiteral("名称"), &root));
             layout->addWidget(new QPushButton(QStringLiteral("保存"), &root));
             auto* combo = new QComboBox(&root);
             combo->addItems({QStringLiteral("一"), QStringLiteral("二")});
             layout->addWidget(combo);
         },
         ""},
        {"overlapping siblings",
         [](QWidget& root) {
             (new QWidget(&root))->setGeometry(10, 10, 100, 40);
             (new QWidget(&root))->setGeometry(50, 20, 100, 40);
         },
         "overlap"},
        {"an overlay over its siblings",
         [](QWidget& root) {
             (new QWidget(&root))->setGeometry(10, 10, 100, 40);
             // Covers the whole root and so overlaps its sibling just as the row before does; the
             // property set on it is what makes the overlap acceptable.
             auto* layer = new QWidget(&root);
             layer->setGeometry(root.rect());
             layer->setProperty("auditOverlay", true);
         },
         ""},
        {"a child outside its parent", [](QWidget& root) { (new QWidget(&root))->setGeometry(250, 10, 100, 40); },
         "outside"},
        {"a one-line text cut off",
         [](QWidget& root) {
             auto* label = new QLabel(QStringLiteral("一段放不下的很长很长很长很长很长很长的文字"), &root);
             label->setGeometry(0, 0, 60, 20);
         },
         "one-line text"},
        {"a one-line text that elides on purpose",
         [](QWidget& root) {
             auto* label = new QLabel(QStringLiteral("一段放不下的很长很长很长很长很长很长的文字"), &root);
             label->setGeometry(0, 0, 60, 20);
             // The text and size match the row before, so this property alone accounts for the
             // missing finding.
             label->setProperty("auditElided", true);
         },
         ""},
        {"a wrapped text cut off",
         [](QWidget& root) {
             auto* label = new QLabel(QStringLiteral("一段需要换行好几次才能显示完整的很长很长很长很长的文字"), &root);
             label->setWordWrap(true);
             // Wrapping allows more lines, but a height of 16 cannot hold the several that this
             // text needs at a width of 60.
             label->setGeometry(0, 0, 60, 16);
         },
         "wrapped text"},
        {"a button whose text is cut off",
         [](QWidget& root) {
             (new QPushButton(QStringLiteral("一个文字很长很长很长的按钮"), &root))->setGeometry(0, 0, 40, 24);
         },
         "button text"},
        {"the content of a scroll area, larger than its viewport",
         [](QWidget& root) {
             auto* area = new QScrollArea(&root);
             area->setGeometry(0, 0, 200, 100);
             // Needs no parent here, since setWidget() makes the scroll area its owner. At 600
             // high in an area of 100 it reaches far beyond the viewport, but it can be scrolled
             // to.
             auto* content = new QWidget;
             content->setMinimumSize(180, 600);
             area->setWidget(content);
         },
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget root;
        // The rows' coordinates rely on this size: a child at x 250 starts beyond the width of
        // 240, while the overlapping pair ends at x 150 and so stays inside.
        root.resize(240, 160);
        row.build(root);
        root.show();
        // Lets pending show and layout events through, so that the audit reads settled geometry.
        QCoreApplication::processEvents();
        const QList<WidgetAudit::Finding> findings = WidgetAudit::audit(root);
        if (QByteArray(row.expected).isEmpty()) {
            EXPECT_TRUE(findings.isEmpty()) << WidgetAudit::describe(findings).toStdString();
        } else {
            // Asserted before first() is called, which needs a non-empty list; it also fails a row
            // whose one fault is reported twice.
            ASSERT_EQ(findings.size(), 1) << WidgetAudit::describe(findings).toStdString();
            EXPECT_TRUE(findings.first().problem.contains(QLatin1String(row.expected)))
                << findings.first().problem.toStdString();
        }
    }
}

TEST(WidgetAudit, SavesAScreenshotUnderTheBuildFolder)
{
    QWidget root;
    root.resize(120, 80);
    root.show();
    const QString path = WidgetAudit::saveScreenshot(root, QStringLiteral("widget-audit-self-test"));
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.contains(QLatin1String("/screenshots/")));
    EXPECT_TRUE(QFile::exists(path));
    QFile::remove(path);
}

} // namespace
