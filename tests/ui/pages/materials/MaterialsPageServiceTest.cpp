// The materials page in the main window of a store wired as in the application, signed in against the stand-in over
// TLS: it lists the knowledge documents of the stand-in's release for the account's role and asks for fresh content
// when it appears. (The application's own window can't be read from another process, so the page is driven here.)

#include "ui/shell/ShellTestSupport.h"

#include "api/core/APIClient.h"
#include "app/library/AccountLibraryController.h"
#include "app/library/SystemContentController.h"
#include "support/StandinFixture.h"
#include "ui/editor/LibraryHeading.h"
#include "ui/editor/LibraryMarkdownView.h"
#include "ui/design/WrappingLabel.h"
#include "ui/pages/materials/LibraryMaterialsWorkspace.h"
#include "ui/pages/materials/MaterialDocumentRow.h"
#include "ui/pages/materials/MaterialsPage.h"
#include "ui/shell/NavigationEntry.h"
#include "ui/shell/Sidebar.h"

#include "StandinServer.h"

#include <QComboBox>
#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;

namespace {

class MaterialsPageServiceTest : public StandinFixture
{
};

QStringList titles(const LibraryMaterialsWorkspace& workspace)
{
    QStringList shown;
    for (MaterialDocumentRow* row : workspace.documentRows())
        shown.append(row->title());
    return shown;
}

} // namespace

TEST_F(MaterialsPageServiceTest, ListsTheReleasesKnowledgeForTheAccountsRole)
{
    StoreHarness harness;
    harness.setCredentialHelper(storedSession());
    harness.setService(APIConfiguration::standard());
    ShellRig rig(harness);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.store.library()->ready(); }, 10000))
        << rig.store.library()->message().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.store.systemContent()->snapshot().revision == 1; }, 10000));
    QSignalSpy checks(rig.store.systemContent(), &SystemContentController::checkStarted);

    QTest::mouseClick(rig.view.sidebar()->entry(AppPage::materials), Qt::LeftButton);
    auto* page = qobject_cast<MaterialsPage*>(rig.view.page());
    ASSERT_NE(page, nullptr);
    LibraryMaterialsWorkspace& workspace = *page->workspace();

    // The stand-in's account uses its first built-in role.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !workspace.documentRows().isEmpty(); }, 5000));
    EXPECT_EQ(workspace.browsingRole(), u"personal-daily"_s);
    EXPECT_EQ(workspace.heading()->subtitleLabel()->text(), u"当前资料归属于：个人日常 · 系统内置，只读"_s);
    EXPECT_EQ(titles(workspace), QStringList{u"产品库"_s});
    EXPECT_EQ(workspace.reader()->shownText(), u"# 产品库\n\n日常沟通不涉及产品。\n"_s);
    // Its appearance asked for newer content (the repository's schedule decides whether the service is asked).
    ASSERT_EQ(checks.size(), 1);
    EXPECT_EQ(checks[0][0].value<SystemContentController::Reason>(), SystemContentController::Reason::use);

    QComboBox* picker = workspace.rolePicker();
    const int retail = picker->findText(u"零售销售"_s);
    ASSERT_GE(retail, 0);
    picker->setCurrentIndex(retail);
    Q_EMIT picker->activated(retail);
    ASSERT_TRUE(QTest::qWaitFor([&] { return workspace.browsingRole() == u"retail-sales"_s; }, 2000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return workspace.reader()->shownText() == u"# 产品库\n\n- 春季新款：两件九折\n"_s; }, 2000));
    EXPECT_EQ(titles(workspace), QStringList{u"产品库"_s});
    ASSERT_TRUE(waitUntil([&] { return rig.store.api()->requestsInFlight() == 0; }, 10000));
}
