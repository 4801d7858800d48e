// The settings page's update card against the stand-in: the switch starts and ends the automatic checks, the
// button checks now, and a check whose page goes midway runs to its end in the store.

#include "ui/pages/settings/SettingsPage.h"

#include "app/store/StoreHarness.h"
#include "support/StandinFixture.h"
#include "ui/pages/PageTestRig.h"

#include "StandinServer.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString upToDate = u"当前已是最新版本（0.1.9）。"_s;

class SettingsPageUpdateChecks : public StandinFixture
{
protected:
    void SetUp() override
    {
        StandinFixture::SetUp();
        m_rig = std::make_unique<PageTest::Rig<SettingsPage>>(
            [](StoreHarness& harness) {
                // Automatic checks off: none at start.
                AppSettings settings;
                settings.autoUpdateEnabled = false;
                SupportFiles::write(u"settings.json"_s, QJsonDocument(settings.toJson()).toJson());
                harness.setLocalAcceptanceBuild(false);
                harness.setService(APIConfiguration::standard());
            },
            [](AppStore& store, QWidget* parent) { return new SettingsPage(store, *store.audioRecorder(), parent); });
        m_rig->show();
    }

    PageTest::Rig<SettingsPage>& rig() { return *m_rig; }
    qsizetype checks() { return server().requestsTo(StandinServer::kVersionPolicyPath).size(); }

private:
    std::unique_ptr<PageTest::Rig<SettingsPage>> m_rig;
};

} // namespace

TEST_F(SettingsPageUpdateChecks, TheSwitchAndTheButtonCheck)
{
    auto* toggle = rig().find<QCheckBox>(u"autoUpdateToggle"_s);
    auto* status = rig().find<QLabel>(u"updateStatus"_s);
    PageTest::settle();
    EXPECT_EQ(checks(), 0);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(status->isVisible()) << "before the first check";

    // On: saved, and a check at once.
    toggle->click();
    EXPECT_TRUE(SupportFiles::readSettings().autoUpdateEnabled);
    ASSERT_TRUE(waitUntil([&] { return status->isVisible() && status->text() == upToDate; }, 10000))
        << status->text().toStdString();
    EXPECT_EQ(checks(), 1);

    // Off during the six-hour wait: the loop ends. (Hours of the page's own refresh would only cost time.)
    toggle->click();
    EXPECT_FALSE(SupportFiles::readSettings().autoUpdateEnabled);
    rig().page->hide();
    rig().harness.clock().advance(7h);
    PageTest::settle();
    EXPECT_EQ(checks(), 1);
    rig().page->show();

    rig().find<QPushButton>(u"checkUpdatesButton"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return checks() == 2; }, 10000));
}

TEST_F(SettingsPageUpdateChecks, ACheckRunsToItsEndWhenThePageGoesMidway)
{
    const StandinReply policy = StandinReply::json(200, QJsonObject{{u"currentVersion"_s, u"0.1.9"_s}});
    server().script("GET", StandinServer::kVersionPolicyPath, policy.withHeldBody());
    rig().find<QPushButton>(u"checkUpdatesButton"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return checks() == 1; }, 10000));

    delete rig().page;
    server().releaseHeldBody(policy.body.size());
    ASSERT_TRUE(waitUntil([&] { return rig().store->updateStatus() == upToDate; }, 10000))
        << rig().store->updateStatus().toStdString();
}
