/*
 * Shows the store's recognition health, AI model status and recognition strategy, and keeps them
 * current. Data flows one way: a check or a settings change alters the store, the store signals,
 * and the matching update method copies the new value into the widgets. A click on a strategy goes
 * the same way, through the store's settings. Checks are started from two places, the refresh
 * button and a repeating loop, which differ in whether the page can cancel them.
 */
#include "ui/pages/models/ModelsPage.h"

#include "app/store/AppStore.h"
#include "domain/core/AsyncTask.h"
#include "domain/desktop/DesktopWording.h"
#include "domain/recognition/AIModelStatus.h"
#include "domain/recognition/OnlineASRHealth.h"
#include "ui/design/TWCard.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWSectionHeader.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/pages/PageLoop.h"
#include "ui/pages/ScrollingColumn.h"
#include "ui/pages/models/ModelCard.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

QString strategyLabel(RecognitionStrategy strategy)
{
    switch (strategy) {
    case RecognitionStrategy::onlineFirst:
        return u"在线优先（推荐）"_s;
    case RecognitionStrategy::localFirst:
        return u"本地优先"_s;
    case RecognitionStrategy::onlineOnly:
        return u"仅在线"_s;
    case RecognitionStrategy::localOnly:
        return u"仅本地"_s;
    }
    // A value outside the enumerators gets an empty label.
    return {};
}

struct Status
{
    QString text;
    QColor color;
};

// Maps a health kind to the pill's text and colour. Kinds with no result yet, such as cached and
// checking, are warnings; a failed recognition or connection is a danger.
Status onlineStatus(OnlineASRHealth::Kind kind)
{
    switch (kind) {
    case OnlineASRHealth::Kind::recognitionFailed:
        return {u"识别未完成"_s, TWTokens::danger};
    case OnlineASRHealth::Kind::detectionUnavailable:
        return {u"暂无法检测"_s, TWTokens::warning};
    case OnlineASRHealth::Kind::cached:
        return {u"待验证"_s, TWTokens::warning};
    case OnlineASRHealth::Kind::checking:
        return {u"正在检测"_s, TWTokens::warning};
    case OnlineASRHealth::Kind::connected:
        return {u"连接正常"_s, TWTokens::success};
    case OnlineASRHealth::Kind::recognitionSucceeded:
        return {u"识别正常"_s, TWTokens::success};
    case OnlineASRHealth::Kind::unavailable:
        return {u"连接失败"_s, TWTokens::danger};
    }
    // A value outside the enumerators looks the same as an unavailable service.
    return {u"连接失败"_s, TWTokens::danger};
}

Status aiStatus(const AIModelStatus& status)
{
    // A missing configuration and a missing hasApiKey both count as not configured.
    const bool configured = status.configuration && status.configuration->hasApiKey.value_or(false);
    // An error is a warning, never a danger: the reply may still work.
    const QColor color = status.replySucceeded || (status.configurationLoaded && !status.error && configured)
                             ? TWTokens::success
                             : TWTokens::warning;
    // The order of the tests decides the text. A succeeded reply wins over an error, and an error
    // wins over the configuration: a loaded configuration with a key and an error reads "暂无法检测" in
    // the warning colour, not "已配置".
    if (status.replySucceeded)
        return {u"回复正常"_s, color};
    if (status.error)
        return {u"暂无法检测"_s, color};
    if (status.configurationLoaded)
        return {configured ? u"已配置"_s : u"未配置"_s, color};
    return {u"正在读取"_s, color};
}

} // namespace

ModelsPage::ModelsPage(AppStore& store, QWidget* parent) : QWidget(parent), m_store(store)
{
    const ScrollingColumn body = ScrollingColumn::make(*this, u"modelsContent"_s);
    m_scroll = body.scroll;
    QWidget* const content = body.content;
    QVBoxLayout* const column = body.column;

    auto* header = new QHBoxLayout;
    header->addWidget(new TWSectionHeader(u"大模型"_s, u"查看当前模型并选择语音识别策略"_s, content));
    header->addStretch(1);
    m_refresh = new QPushButton(u"刷新模型"_s, content);
    m_refresh->setObjectName(u"refreshModelsButton"_s);
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        // The checks are the store's: they run to their end whatever becomes of the page. Each returns at once
        // while one of its kind runs, so a press during a pass sends nothing twice.
        const QPointer<AppStore> owner(&m_store);
        // The task's own token is ignored and none is passed on to the checks. The pointer is
        // tested again after the first wait because the store may be destroyed while the coroutine
        // is suspended.
        AsyncTask::start([owner](CancellationToken) -> QCoro::Task<> {
            if (!owner)
                co_return;
            co_await owner->refreshAIModelStatus();
            if (!owner)
                co_return;
            co_await owner->refreshOnlineStatus();
        });
    });
    header->addWidget(m_refresh);
    column->addLayout(header);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(16);
    m_online = new ModelCard(u"在线语音识别"_s, content);
    m_online->setObjectName(u"onlineCard"_s);
    m_online->setName(u"声笺 在线语音识别"_s);
    // This card is filled once, here: none of the three update methods touches it.
    m_local = new ModelCard(u"本地语音识别"_s, content);
    m_local->setObjectName(u"localCard"_s);
    m_local->setName(DesktopWording::shown(u"macOS 本地模型"_s));
    m_local->setStatus(u"依赖待接入"_s, TWTokens::warning);
    m_local->setDetail(DesktopWording::shown(u"交接包未提供可在 Apple Silicon 运行的本地 ASR 模型或原生库。"_s));
    m_ai = new ModelCard(u"AI 自动回复大模型"_s, content);
    m_ai->setObjectName(u"aiCard"_s);
    // The detail stays as set here; updateAI changes just the name and the status.
    m_ai->setDetail(u"用于Ai言助"_s);
    // Equal stretch: the three share the width equally, each as high as its own content.
    for (ModelCard* card : {m_online, m_local, m_ai})
        cards->addWidget(card, 1, Qt::AlignTop);
    column->addLayout(cards);
    column->addWidget(makeStrategyCard());
    column->addStretch(1);
    content->setAutoFillBackground(false);

    // The page is the receiver in these connections, so Qt drops them when it is destroyed.
    connect(&store, &AppStore::onlineASRHealthChanged, this, &ModelsPage::updateOnline);
    connect(&store, &AppStore::aiModelStatusChanged, this, &ModelsPage::updateAI);
    connect(&store, &AppStore::settingsChanged, this, &ModelsPage::updateStrategy);
    // The signals tell of later changes only, so the present values are drawn once by hand. This
    // has to come after the cards and the strategy buttons exist, because the update methods write
    // into them.
    updateOnline();
    updateAI();
    updateStrategy();

    // Each pass waits for both checks before the next 15 s begin, so the loop never overlaps itself; leaving
    // the page ends the pass's checks too.
    const QPointer<AppStore> guarded(&store);
    // The loop gets a guarded pointer to the store and not the page itself, so a pass that resumes
    // late does not reach into page members.
    m_loop = new PageLoop(*this, store.clock(), 15s, [guarded](CancellationToken token) -> QCoro::Task<> {
        if (!guarded)
            co_return;
        // This call is not awaited; the two checks after it run one after the other.
        guarded->refreshPermissionState();
        co_await guarded->refreshAIModelStatus(token);
        // The store may have gone or the pass may have been cancelled during the first check; the
        // second is then not started.
        if (!guarded || token.isCancelled())
            co_return;
        co_await guarded->refreshOnlineStatus(token);
    });
}

QWidget* ModelsPage::makeStrategyCard()
{
    auto* column = new QVBoxLayout;
    column->setSpacing(14);
    // The card has no parent yet: adding it to the page's column gives it one. Its own labels and
    // buttons are created as children of the card.
    auto* card = new TWCard(column);
    card->setObjectName(u"strategyCard"_s);
    column->addWidget(TWText::label(u"语音识别策略"_s, TWFonts::system(16, QFont::DemiBold), TWTokens::mainText, card));

    // The picker's label, then its choices one under the other.
    auto* picker = new QHBoxLayout;
    picker->setSpacing(12);
    QLabel* label = TWText::label(u"选择语音识别方式"_s, font(), TWTokens::mainText, card);
    picker->addWidget(label, 0, Qt::AlignTop);
    auto* choices = new QVBoxLayout;
    choices->setSpacing(6);
    // A button group is exclusive by default, so checking one choice unchecks the one before.
    auto* group = new QButtonGroup(card);
    // The buttons are created and stored in the order of this list, and updateStrategy relies on
    // that to find a button by its strategy's index.
    for (RecognitionStrategy strategy : allRecognitionStrategies()) {
        auto* choice = new QRadioButton(strategyLabel(strategy), card);
        choice->setObjectName(rawValue(strategy));
        // The caption beside the buttons is not tied to them, so its text is repeated as the
        // description a screen reader can give.
        choice->setAccessibleDescription(label->text());
        group->addButton(choice);
        // The clicked signal is used and not toggled: setChecked in updateStrategy emits toggled
        // but not clicked, so showing a setting does not write it back.
        connect(choice, &QRadioButton::clicked, this, [this, strategy] {
            // The settings are copied whole and one field is replaced, which keeps the other
            // settings as they are at the time of the click.
            AppSettings settings = m_store.settings();
            settings.recognitionStrategy = strategy;
            m_store.setSettings(settings);
        });
        choices->addWidget(choice);
        m_strategies.append(choice);
    }
    picker->addLayout(choices);
    picker->addStretch(1);
    column->addLayout(picker);

    QLabel* note = TWText::label(u"仅本地模式在原生模型接入前会明确提示不可用，不会伪造识别结果。"_s,
                                 TWFonts::system(12), TWTokens::secondaryText, card);
    note->setObjectName(u"strategyNote"_s);
    note->setWordWrap(true);
    column->addWidget(note);
    return card;
}

void ModelsPage::updateOnline()
{
    const OnlineASRHealth& health = m_store.onlineASRHealth();
    const Status status = onlineStatus(health.kind());
    m_online->setStatus(status.text, status.color);
    m_online->setDetail(health.message());
}

void ModelsPage::updateAI()
{
    const AIModelStatus& model = m_store.aiModelStatus();
    const Status status = aiStatus(model);
    m_ai->setStatus(status.text, status.color);
    m_ai->setName(model.name());
}

void ModelsPage::updateStrategy()
{
    // indexOf gives -1 for a strategy that is not in the list; the range test below then leaves
    // the buttons as they are.
    const qsizetype index = allRecognitionStrategies().indexOf(m_store.settings().recognitionStrategy);
    if (index >= 0 && index < m_strategies.size() && !m_strategies.at(index)->isChecked())
        m_strategies.at(index)->setChecked(true);
}
