// The input-modes page's layout: nothing outside its place, nothing overlapping, every text whole. Under Xvfb also a
// screenshot.

#include "ui/pages/inputmodes/InputModesPage.h"

#include "app/store/StoreHarness.h"
#include "support/WidgetAudit.h"
#include "ui/design/DesignTestSupport.h"

#include <QGuiApplication>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Lays the input-modes page out over a started store at two window sizes and lets the widget audit
// look for misplaced, overlapping or cut content. The style goes in before the page is built, so
// that the measured sizes are the styled ones.
TEST(InputModesPageLayout, FitsAt1000x680)
{
    DesignTest::installStyle();
    StoreHarness harness;
    InputModesPage page(harness.start());
    page.resize(1000, 680);
    page.show();
    QCoreApplication::processEvents();
    const QList<WidgetAudit::Finding> findings = WidgetAudit::audit(page);
    EXPECT_TRUE(findings.isEmpty()) << WidgetAudit::describe(findings).toStdString();
}

// Audits a larger size and saves a picture, which needs the xcb platform. It waits for the window
// to be exposed, so that it has been shown before it is captured.
TEST(InputModesPageLayout, ScreenshotAt1200x750)
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        GTEST_SKIP() << "screenshots are taken under Xvfb";
    DesignTest::installStyle();
    StoreHarness harness;
    InputModesPage page(harness.start());
    page.resize(1200, 750);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QList<WidgetAudit::Finding> findings = WidgetAudit::audit(page);
    EXPECT_TRUE(findings.isEmpty()) << WidgetAudit::describe(findings).toStdString();
    EXPECT_FALSE(WidgetAudit::saveScreenshot(page, u"inputmodes"_s).isEmpty());
}
