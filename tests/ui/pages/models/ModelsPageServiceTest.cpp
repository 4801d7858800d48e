// The models page's refresh against the stand-in: a pass when the page shows and every 15 s after the last one
// ended, none while one still waits, none while the page is away; "刷新模型" sends nothing twice; a press whose
// page goes midway runs to its end in the store.

#include "ui/pages/models/ModelCard.h"
#include "ui/pages/models/ModelsPage.h"

#include "app/store/StoreHarness.h"
#include "support/StandinFixture.h"
#include "ui/pages/PageTestRig.h"

#include "domain/recognition/AIModelStatus.h"
#include "domain/recognition/OnlineASRHealth.h"
#include "platform/audio/AudioRecorder.h"
#include "ui/design/TWStatusPill.h"
#include "ui/pages/PageLoop.h"

#include "StandinServer.h"

#include <QJsonDocument>
#include <QPushButton>
#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString configPath = u"api/client/config"_s;
const QString asrTestPath = u"api/client/asr/test"_s;

class ModelsPageRefresh : public StandinFixture
{
protected:
    void SetUp() override
    {
        StandinFixture::SetUp();
        m_rig = std::make_unique<PageTest::Rig<ModelsPage>>(
            [](StoreHarness& harness) {
                AppSettings settings;
                settings.autoUpdateEnabled = false;
                SupportFiles::write(u"settings.json"_s, QJsonDocument(settings.toJson()).toJson());
                harness.setService(APIConfiguration::standard());
            },
            [](AppStore& store, QWidget* parent) { return new ModelsPage(store, parent); });
        // The store's own checks at start come first.
        ASSERT_TRUE(waitUntil(
            [this] { return requests(asrTestPath) == 1 && store().aiModelStatus().configurationLoaded; }, 10000))
            << "online checks " << requests(asrTestPath) << ", configuration requests " << requests(configPath)
            << ", loaded " << store().aiModelStatus().configurationLoaded;
        settleHealth();
    }

    PageTest::Rig<ModelsPage>& rig() { return *m_rig; }
    AppStore& store() { return *m_rig->store; }
    ManualClock& clock() { return m_rig->harness.clock(); }
    qsizetype requests(const QString& path) { return server().requestsTo(path).size(); }

    // Waits until the online check that was sent has been answered and published.
    void settleHealth()
    {
        ASSERT_TRUE(
            waitUntil([this] { return store().onlineASRHealth().kind() != OnlineASRHealth::Kind::checking; }, 10000));
        PageTest::settle();
    }

    // Shows the page and waits for its first pass to end.
    void showAndSettle()
    {
        QSignalSpy published(&store(), &AppStore::onlineASRHealthChanged);
        rig().show();
        ASSERT_TRUE(waitUntil([&] { return published.count() > 0; }, 10000));
        PageTest::settle();
    }

    // A held answer for the next configuration request: it comes when the test releases it.
    QByteArray holdNextConfig()
    {
        const StandinReply reply = StandinReply::json(
            200, QJsonObject{{u"revir"_s, QJsonObject{{u"model"_s, u"held-1"_s}, {u"hasApiKey"_s, true}}}});
        server().script("GET", configPath, reply.withHeldBody());
        return reply.body;
    }

private:
    std::unique_ptr<PageTest::Rig<ModelsPage>> m_rig;
};

} // namespace

TEST_F(ModelsPageRefresh, APassWhenShownAndFifteenSecondsAfterEach)
{
    const qsizetype config = requests(configPath);
    const qsizetype asr = requests(asrTestPath);
    const qint64 revision = store().audioRecorder()->permissionRevision();
    clock().advance(1min);
    EXPECT_EQ(requests(configPath), config) << "not shown yet";

    showAndSettle();
    EXPECT_EQ(requests(configPath), config + 1);
    EXPECT_EQ(requests(asrTestPath), asr + 1);
    EXPECT_EQ(store().audioRecorder()->permissionRevision(), revision + 1) << "the permission state too";
    EXPECT_EQ(rig().page->aiCard()->name(), u"standin-1"_s);

    clock().advance(14s);
    EXPECT_EQ(requests(configPath), config + 1);
    QSignalSpy published(&store(), &AppStore::onlineASRHealthChanged);
    clock().advance(1s);
    ASSERT_TRUE(waitUntil([&] { return published.count() > 0; }, 10000));
    EXPECT_EQ(requests(configPath), config + 2);
    EXPECT_EQ(requests(asrTestPath), asr + 2);
}

TEST_F(ModelsPageRefresh, NoSecondRequestWhileOneWaits)
{
    const QByteArray body = holdNextConfig();
    const qsizetype config = requests(configPath);
    const qsizetype asr = requests(asrTestPath);
    rig().show();
    ASSERT_TRUE(waitUntil([&] { return requests(configPath) == config + 1; }, 10000));

    // "刷新模型" meanwhile: its configuration check returns at once, only its online check goes out.
    QSignalSpy published(&store(), &AppStore::onlineASRHealthChanged);
    rig().page->refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return published.count() > 0; }, 10000));
    EXPECT_EQ(requests(configPath), config + 1);
    EXPECT_EQ(requests(asrTestPath), asr + 1);

    // The pass still waits (short of the request's own time-out): its next 15 s have not begun.
    clock().advance(11s);
    PageTest::settle();
    EXPECT_EQ(requests(configPath), config + 1);

    published.clear();
    server().releaseHeldBody(body.size());
    ASSERT_TRUE(waitUntil([&] { return published.count() > 0; }, 10000));
    PageTest::settle();
    EXPECT_EQ(rig().page->aiCard()->name(), u"held-1"_s);
    EXPECT_EQ(requests(configPath), config + 1);
    EXPECT_EQ(requests(asrTestPath), asr + 2);

    // The 15 s count from the end of the pass.
    clock().advance(14s);
    PageTest::settle();
    EXPECT_EQ(requests(configPath), config + 1);
    clock().advance(1s);
    ASSERT_TRUE(waitUntil([&] { return requests(configPath) == config + 2; }, 10000));
}

TEST_F(ModelsPageRefresh, LeavingStopsTheRefreshComingBackRefreshesAtOnce)
{
    showAndSettle();
    const qsizetype config = requests(configPath);
    rig().page->hide();
    clock().advance(1min);
    PageTest::settle();
    EXPECT_EQ(requests(configPath), config);

    rig().page->show();
    ASSERT_TRUE(waitUntil([&] { return requests(configPath) == config + 1; }, 10000));
}

TEST_F(ModelsPageRefresh, AFailedCheckAfterASuccessKeepsTheModelAndSaysSo)
{
    showAndSettle();
    ModelCard& card = *rig().page->aiCard();
    EXPECT_EQ(card.statusPill()->text(), u"已配置"_s);

    server().script("GET", configPath, StandinReply::json(500, QJsonObject{{u"message"_s, u"维护中"_s}}));
    clock().advance(15s);
    ASSERT_TRUE(waitUntil([&] { return card.statusPill()->text() == u"暂无法检测"_s; }, 10000));
    EXPECT_EQ(card.name(), u"standin-1"_s);
}

TEST_F(ModelsPageRefresh, APressRunsToItsEndWhenThePageGoesMidway)
{
    // Away from the page, so no pass of its own runs.
    rig().page->hide();
    const QByteArray body = holdNextConfig();
    const qsizetype config = requests(configPath);
    const qsizetype asr = requests(asrTestPath);
    rig().page->refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return requests(configPath) == config + 1; }, 10000));

    delete rig().page;
    server().releaseHeldBody(body.size());
    ASSERT_TRUE(waitUntil([&] { return requests(asrTestPath) == asr + 1; }, 10000));
    ASSERT_TRUE(waitUntil(
        [&] {
            return store().aiModelStatus().configuration && store().aiModelStatus().configuration->model == u"held-1"_s;
        },
        10000));
}
