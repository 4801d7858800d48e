// The models page on the real store: what the three cards show for the store's health and AI status, the
// strategy choice, the keyboard, and texts from outside shown as they are.

#include "ui/pages/models/ModelCard.h"
#include "ui/pages/models/ModelsPage.h"

#include "app/store/StoreHarness.h"
#include "ui/design/MarkupProbe.h"
#include "ui/pages/PageTestRig.h"

#include "domain/recognition/AIModelStatus.h"
#include "domain/recognition/OnlineASRHealth.h"
#include "ui/design/TWStatusPill.h"
#include "ui/design/TWTokens.h"

#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSysInfo>

using namespace Qt::Literals::StringLiterals;

namespace {

using Rig = PageTest::Rig<ModelsPage>;

// Passed to the rig as its page factory: the rig hands in its store and the parent, and the tests
// reach the page through rig.page.
ModelsPage* makePage(AppStore& store, QWidget* parent)
{
    return new ModelsPage(store, parent);
}

// The rig's preparation step. Apart from automatic updates being off, the written settings are the
// defaults, and the strategy test relies on that: it expects the first choice to be checked before
// any click.
void quiet(StoreHarness&)
{
    AppSettings settings;
    settings.autoUpdateEnabled = false;
    SupportFiles::write(u"settings.json"_s, QJsonDocument(settings.toJson()).toJson());
}

// Shows the page and waits until its first pass (and the store's checks at start) have failed against the
// unreachable service, so that nothing published later overwrites what a test sets.
void showSettled(Rig& rig)
{
    rig.show();
    // A failed ASSERT returns from this helper only, so the calling test goes on with the failure
    // recorded. A test that compares exact statuses should call this before it sets anything on
    // the store.
    ASSERT_TRUE(waitUntil([&] {
        // Both conditions are needed because the configuration check and the online check report
        // separately. With just one of them over, the other could still publish over a row that a
        // test has just set.
        return rig.store->aiModelStatus().error.has_value() &&
               rig.store->onlineASRHealth().kind() != OnlineASRHealth::Kind::checking;
    }));
    PageTest::settle();
}

// Both parameters are optional, like the fields they fill, so a caller can leave the model or the
// key flag unset as well as give it a value.
PublicConfig::AI aiSection(std::optional<QString> model, std::optional<bool> hasApiKey)
{
    PublicConfig::AI ai;
    ai.model = std::move(model);
    ai.hasApiKey = hasApiKey;
    return ai;
}

} // namespace

// One page goes through the health values in turn, so each row also checks that nothing of the row
// before it stays on the card. A cached result counts as unverified even when it is positive:
// cached(true) and cached(std::nullopt) both give 待验证 in the warning colour.
TEST(ModelsPageCards, TheOnlineCardFollowsTheHealth)
{
    struct Row
    {
        const char* name;
        OnlineASRHealth health;
        QString status;
        QColor color;
    };
    const Row rows[] = {
        {"recognition failed", OnlineASRHealth::recognitionFailed(u"识别服务超时"_s), u"识别未完成"_s,
         TWTokens::danger},
        {"detection unavailable", OnlineASRHealth::detectionUnavailable(u"无法连接服务"_s), u"暂无法检测"_s,
         TWTokens::warning},
        {"the service's cached result", OnlineASRHealth::cached(true), u"待验证"_s, TWTokens::warning},
        {"no cached result", OnlineASRHealth::cached(std::nullopt), u"待验证"_s, TWTokens::warning},
        {"checking", OnlineASRHealth::checking(), u"正在检测"_s, TWTokens::warning},
        {"connected", OnlineASRHealth::connected(), u"连接正常"_s, TWTokens::success},
        {"recognition succeeded", OnlineASRHealth::recognitionSucceeded(), u"识别正常"_s, TWTokens::success},
        {"unavailable", OnlineASRHealth::unavailable(), u"连接失败"_s, TWTokens::danger},
    };
    Rig rig(quiet, makePage);
    showSettled(rig);
    ModelCard& card = *rig.page->onlineCard();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.store->setOnlineASRHealth(row.health);
        EXPECT_EQ(card.statusPill()->text(), row.status);
        EXPECT_EQ(card.statusPill()->color(), row.color);
        // The expected detail is taken from the health itself, so this checks that the card passes
        // the message on, not how the message is worded.
        EXPECT_EQ(card.detailLabel()->text(), row.health.message());
        // Name and symbol do not depend on the health, hence the same two values for every row.
        EXPECT_EQ(card.name(), u"声笺 在线语音识别"_s);
        EXPECT_EQ(card.symbol(), u"cloud"_s);
    }
}

// The rows fix the precedence of the rules. A successful reply wins even with an error set and
// nothing loaded; an error wins over a loaded configuration with a key; then a status that is not
// loaded reads 正在读取; last, the key decides between 已配置 and 未配置. Reordering the rules in the card
// would make one of the mixed rows fail.
TEST(ModelsPageCards, TheAICardFollowsTheStatusFirstRuleFirst)
{
    struct Row
    {
        const char* name;
        AIModelStatus status;
        QString text;
        QColor color;
        QString model;
        QString symbol;
    };
    // Takes the values in the field order of AIModelStatus, which is filled by position:
    // configuration, loaded, error, replied. A change in that order has to be made here too.
    const auto status = [](std::optional<PublicConfig::AI> configuration, bool loaded, std::optional<QString> error,
                           bool replied) {
        return AIModelStatus{std::move(configuration), loaded, std::move(error), replied};
    };
    const Row rows[] = {
        {"before the first answer", status(std::nullopt, false, std::nullopt, false), u"正在读取"_s, TWTokens::warning,
         u"AI 言助"_s, u"cloud"_s},
        {"configured", status(aiSection(u"gpt-reply"_s, true), true, std::nullopt, false), u"已配置"_s,
         TWTokens::success, u"gpt-reply"_s, u"cloud"_s},
        {"no API key", status(aiSection(u"gpt-reply"_s, false), true, std::nullopt, false), u"未配置"_s,
         TWTokens::warning, u"gpt-reply"_s, u"cloud"_s},
        {"no AI section", status(std::nullopt, true, std::nullopt, false), u"未配置"_s, TWTokens::warning, u"AI 言助"_s,
         u"cloud"_s},
        {"an error after a success", status(aiSection(u"gpt-reply"_s, true), true, u"请求超时"_s, false),
         u"暂无法检测"_s, TWTokens::warning, u"gpt-reply"_s, u"cloud"_s},
        {"a reply succeeded, whatever else", status(std::nullopt, false, u"请求超时"_s, true), u"回复正常"_s,
         TWTokens::success, u"AI 言助"_s, u"cloud"_s},
        {"a local model", status(aiSection(u"本地 Qwen"_s, true), true, std::nullopt, false), u"已配置"_s,
         TWTokens::success, u"本地 Qwen"_s, u"internaldrive"_s},
    };
    Rig rig(quiet, makePage);
    showSettled(rig);
    ModelCard& card = *rig.page->aiCard();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.store->setAIModelStatus(row.status);
        EXPECT_EQ(card.statusPill()->text(), row.text);
        EXPECT_EQ(card.statusPill()->color(), row.color);
        // The model's name is shown whenever a configuration gives one, even after an error or
        // without a key; with no configuration the card falls back to AI 言助.
        EXPECT_EQ(card.name(), row.model);
        // The symbol follows the model's name, not the status: 本地 Qwen gets the drive although its
        // status equals that of gpt-reply, which gets the cloud.
        EXPECT_EQ(card.symbol(), row.symbol);
        EXPECT_EQ(card.detailLabel()->text(), u"用于Ai言助"_s);
    }
}

TEST(ModelsPageCards, TheLocalCardIsFixed)
{
    Rig rig(quiet, makePage);
    // No wait for the service's checks here, since none of the compared texts comes from them.
    rig.show();
    ModelCard& card = *rig.page->localCard();
    EXPECT_EQ(card.name(), u"Linux 本地模型"_s);
    EXPECT_EQ(card.symbol(), u"internaldrive"_s);
    EXPECT_EQ(card.statusPill()->text(), u"依赖待接入"_s);
    EXPECT_EQ(card.statusPill()->color(), TWTokens::warning);
    // The architecture is the one Qt was built for, such as x86_64, so the expected text is put
    // together at run time to hold on every build machine.
    EXPECT_EQ(card.detailLabel()->text(),
              u"交接包未提供可在 "_s + QSysInfo::buildCpuArchitecture() + u" 运行的本地 ASR 模型或原生库。"_s);
    // At least 170 px of content inside the card's padding, however short the texts.
    for (ModelCard* each : {rig.page->onlineCard(), rig.page->localCard(), rig.page->aiCard()})
        EXPECT_GE(each->height(), 170 + 2 * TWCard::padding);
}

// The probe's text enters by two routes, as a failure message and as a model name, because each
// ends in a label of its own.
TEST(ModelsPageCards, ServiceTextsAreShownAsTheyAre)
{
    const MarkupProbe markup;
    Rig rig(quiet, makePage);
    showSettled(rig);
    rig.store->setOnlineASRHealth(OnlineASRHealth::recognitionFailed(markup.text()));
    rig.store->setAIModelStatus(AIModelStatus{aiSection(markup.text(), true), true, std::nullopt, false});
    PageTest::settle();
    EXPECT_EQ(rig.page->onlineCard()->detailLabel()->text(), markup.text());
    // Comparing text() alone is not enough: a QLabel left to detect the format would return the
    // same string and still draw it as rich text. The probe therefore checks the label itself as
    // well.
    markup.expectShownLiterally(*rig.page->onlineCard()->detailLabel());
    EXPECT_EQ(rig.page->aiCard()->name(), markup.text());
    markup.expectShownLiterally(*rig.page->aiCard()->findChild<QLabel*>(u"modelName"_s));
}

TEST(ModelsPageStrategy, AChoiceIsSavedAtOnceAndMarked)
{
    Rig rig(quiet, makePage);
    rig.show();
    const QList<QRadioButton*>& choices = rig.page->strategyButtons();
    QStringList labels;
    for (QRadioButton* choice : choices)
        labels.append(choice->text());
    // The order matters beyond the labels, as the test below picks choices by index: 0 is online
    // first, 2 online only, 3 local only.
    EXPECT_EQ(labels, (QStringList{u"在线优先（推荐）"_s, u"本地优先"_s, u"仅在线"_s, u"仅本地"_s}));
    EXPECT_TRUE(choices.at(0)->isChecked());
    auto* note = rig.find<QLabel>(u"strategyNote"_s);
    const QString noteText = note->text();

    // The whole settings are read before the click and compared after it with just the strategy
    // replaced, so a save that lost or altered another setting would fail too.
    const AppSettings before = SupportFiles::readSettings();
    choices.at(3)->click();
    AppSettings expected = before;
    expected.recognitionStrategy = RecognitionStrategy::localOnly;
    // Read straight after the click with no event processing between, so the choice has to be
    // written to disk within the click itself.
    EXPECT_EQ(SupportFiles::readSettings(), expected);
    EXPECT_TRUE(choices.at(3)->isChecked());
    EXPECT_FALSE(choices.at(0)->isChecked());
    EXPECT_EQ(note->text(), noteText);

    // Changed elsewhere: the group follows.
    AppSettings settings = rig.store->settings();
    settings.recognitionStrategy = RecognitionStrategy::onlineOnly;
    // Goes through the store and not through a button, so the page has to pick the change up from
    // the store and move the mark from choice 3 to choice 2.
    rig.store->setSettings(settings);
    EXPECT_TRUE(choices.at(2)->isChecked());
    EXPECT_FALSE(choices.at(3)->isChecked());
}

TEST(ModelsPageKeyboard, TabFollowsTheReadingOrderAndEveryStopIsNamed)
{
    Rig rig(quiet, makePage);
    rig.show();
    QStringList names;
    for (QWidget* widget : PageTest::tabChain(*rig.window))
        names.append(PageTest::accessibleName(*widget));
    // The full list is compared, so an extra stop, a missing one or two swapped ones all fail. The
    // three cards add no stop of their own.
    EXPECT_EQ(names, (QStringList{u"刷新模型"_s, u"在线优先（推荐）"_s, u"本地优先"_s, u"仅在线"_s, u"仅本地"_s}));
}
