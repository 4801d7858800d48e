/*
 * Shows two cards for the input modes and keeps them in step with the stored setting. Data runs in
 * a circle: a click writes the mode to the store, the store's settingsChanged calls refresh(), and
 * refresh() selects the matching card. The page keeps a reference to the store, which must outlive
 * it.
 */
#include "ui/pages/inputmodes/InputModesPage.h"

#include "app/store/AppStore.h"
#include "ui/design/TWSectionHeader.h"
#include "ui/pages/inputmodes/InputModeCard.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

InputModesPage::InputModesPage(AppStore& store, QWidget* parent) : QWidget(parent), m_store(store)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(20);
    m_header = new TWSectionHeader(u"输入方式"_s, u"选择默认的文字处理方式"_s, this);
    column->addWidget(m_header);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(16);
    m_direct =
        modeCard(InputMode::direct, u"原话声笺"_s, u"保留原文表达，仅修正词库中的明确识别错误。"_s, u"waveform"_s);
    m_lightFormatting = modeCard(InputMode::lightFormatting, u"轻度整理格式"_s,
                                 u"做本地基础整理，清理多余空格、换行与末尾标点。"_s, u"wand.and.stars"_s);
    cards->addWidget(m_direct, 1);
    cards->addWidget(m_lightFormatting, 1);
    column->addLayout(cards);
    column->addStretch(1);

    connect(&m_store, &AppStore::settingsChanged, this, &InputModesPage::refresh);
    refresh();
}

InputModeCard* InputModesPage::modeCard(InputMode mode, const QString& title, const QString& detail,
                                        const QString& symbol)
{
    auto* card = new InputModeCard(mode, title, detail, symbol, this);
    connect(card, &InputModeCard::clicked, this, [this, mode] {
        // The settings are read at the time of the click and only the mode is replaced, so the
        // other settings keep their current values.
        AppSettings settings = m_store.settings();
        settings.inputMode = mode;
        m_store.setSettings(settings);
    });
    return card;
}

void InputModesPage::refresh()
{
    const InputMode current = m_store.settings().inputMode;
    // Both cards are set on each pass, so the old selection is cleared along with setting the new
    // one.
    for (InputModeCard* card : {m_direct, m_lightFormatting})
        card->setSelected(card->mode() == current);
}
