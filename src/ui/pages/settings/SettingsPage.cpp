/*
 * Assembles the page's cards in one scrolling column and drives the two it builds itself, hotkey
 * and startup. Data runs in a circle: a control's handler writes to the store, the store's signals
 * call updateHotkey() and updateStartup(), and those set the controls from the store's settings.
 * The handlers hang on activated and clicked, which only user actions emit here, so setting a
 * control from code doesn't write back. A loop refreshes the permission state every second. The
 * store is held by reference and must outlive the page.
 */
#include "ui/pages/settings/SettingsPage.h"

#include "app/store/AppStore.h"
#include "domain/desktop/DesktopWording.h"
#include "platform/audio/AudioRecorder.h"
#include "ui/design/TWCard.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWSectionHeader.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/design/WrappingLabel.h"
#include "ui/pages/PageLoop.h"
#include "ui/pages/ScrollingColumn.h"
#include "ui/pages/settings/AboutCard.h"
#include "ui/pages/settings/AudioDevicesCard.h"
#include "ui/pages/settings/PermissionsCard.h"
#include "ui/pages/settings/UpdatesCard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

SettingsPage::SettingsPage(AppStore& store, AudioRecorder& recorder, QWidget* parent) : QWidget(parent), m_store(store)
{
    const ScrollingColumn body = ScrollingColumn::make(*this, u"settingsContent"_s);
    m_scroll = body.scroll;
    QWidget* const content = body.content;
    QVBoxLayout* const column = body.column;
    // Built in reading order, which is the order Tab follows.
    column->addWidget(new TWSectionHeader(u"设置"_s, u"基础设置与运行偏好"_s, content));
    column->addWidget(new AudioDevicesCard(store, recorder, content));
    column->addWidget(new PermissionsCard(store, recorder, content));
    column->addWidget(makeHotkeyCard());
    column->addWidget(makeStartupCard());
    column->addWidget(new UpdatesCard(store, content));
    column->addWidget(new AboutCard(store, content));
    column->addStretch(1);
    content->setAutoFillBackground(false);

    connect(&store, &AppStore::settingsChanged, this, [this] {
        updateHotkey();
        updateStartup();
    });
    connect(&store, &AppStore::hotkeyStatusChanged, this, &SettingsPage::updateHotkey);
    // Both dereference controls that are null until the two make functions above have run, and the
    // signals bring only later changes.
    updateHotkey();
    updateStartup();

    // Grants made in the desktop's settings, microphones plugged in or out and hotkey changes show within a
    // second, without the user doing anything.
    m_loop = new PageLoop(*this, store.clock(), 1s, [store = &store](CancellationToken) -> QCoro::Task<> {
        store->refreshPermissionState();
        co_return;
    });
    // The device list is refreshed on the loop's started signal; the task above touches
    // permissions alone.
    connect(m_loop, &PageLoop::started, &recorder, &AudioRecorder::refreshInputDevices);
}

QFont SettingsPage::smallFont()
{
    return TWFonts::system(12);
}

QLabel* SettingsPage::sectionTitle(const QString& text, QWidget* parent)
{
    return TWText::label(text, TWFonts::system(16, QFont::DemiBold), TWTokens::mainText, parent);
}

QWidget* SettingsPage::makeHotkeyCard()
{
    auto* column = new QVBoxLayout;
    column->setSpacing(14);
    // The card has no parent yet; it gets one when the constructor adds it to the page's column.
    auto* card = new TWCard(column);
    card->setObjectName(u"hotkeyCard"_s);

    auto* header = new QHBoxLayout;
    QLabel* title = sectionTitle(u"快捷键设置"_s, card);
    header->addWidget(title);
    header->addStretch(1);
    m_hotkeyPicker = new QComboBox(card);
    m_hotkeyPicker->setObjectName(u"hotkeyPicker"_s);
    m_hotkeyPicker->setAccessibleName(u"快捷键"_s);
    m_hotkeyPicker->setFixedWidth(180);
    // Items go in preset order, so an item's index is also its index in presets(); updateHotkey()
    // and chooseHotkey() both rely on it.
    for (const HotkeyChoice& choice : HotkeyChoice::presets())
        m_hotkeyPicker->addItem(DesktopWording::shown(choice.label));
    // Its own label is hidden; assistive technology names it by the card's title.
    title->setBuddy(m_hotkeyPicker);
    connect(m_hotkeyPicker, &QComboBox::activated, this, &SettingsPage::chooseHotkey);
    header->addWidget(m_hotkeyPicker);
    column->addLayout(header);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    m_hotkeyHint = TWText::label({}, smallFont(), TWTokens::secondaryText, card);
    m_hotkeyHint->setObjectName(u"hotkeyHint"_s);
    m_hotkeyHint->setWordWrap(true);
    texts->addWidget(m_hotkeyHint);
    m_hotkeyStatus = new WrappingLabel(card);
    m_hotkeyStatus->setObjectName(u"hotkeyStatus"_s);
    m_hotkeyStatus->setFont(smallFont());
    TWText::setColor(*m_hotkeyStatus, TWTokens::secondaryText);
    texts->addWidget(m_hotkeyStatus);
    column->addLayout(texts);
    return card;
}

QWidget* SettingsPage::makeStartupCard()
{
    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    auto* card = new TWCard(column);
    card->setObjectName(u"startupCard"_s);
    column->addWidget(sectionTitle(u"应用启动方式"_s, card));

    auto* row = new QHBoxLayout;
    row->setSpacing(24);
    m_launchAtLogin = new QCheckBox(DesktopWording::shown(u"登录 Mac 时自动启动"_s), card);
    m_launchAtLogin->setObjectName(u"launchAtLoginToggle"_s);
    // The box has already flipped when clicked arrives, so the store is told first and the box is
    // then set to what the store holds.
    connect(m_launchAtLogin, &QCheckBox::clicked, this, [this](bool enabled) {
        m_store.updateLaunchAtLogin(enabled);
        // A login item that could not be changed leaves the setting as it was (and says why).
        updateStartup();
    });
    row->addWidget(m_launchAtLogin, 1);
    m_silentLaunch = new QCheckBox(DesktopWording::shown(u"静默启动，仅在菜单栏运行"_s), card);
    m_silentLaunch->setObjectName(u"silentLaunchToggle"_s);
    connect(m_silentLaunch, &QCheckBox::clicked, this, [this](bool silent) {
        // The settings are copied, changed in one field and written back whole, so the other
        // fields keep the store's current values.
        AppSettings settings = m_store.settings();
        settings.silentLaunch = silent;
        m_store.setSettings(settings);
    });
    row->addWidget(m_silentLaunch, 1);
    column->addLayout(row);
    return card;
}

void SettingsPage::updateHotkey()
{
    const HotkeyChoice& hotkey = m_store.settings().hotkey;
    // A stored hotkey that is none of the presets marks none.
    const qsizetype preset = HotkeyChoice::presets().indexOf(hotkey);
    // indexOf() gives -1 for a hotkey outside the presets, and setCurrentIndex(-1) leaves the
    // picker without a selection. An index already right is left alone, as this runs at each
    // settings or status change.
    if (m_hotkeyPicker->currentIndex() != preset)
        m_hotkeyPicker->setCurrentIndex(int(preset));
    // The two hints differ because the gestures do: right Command starts and stops with short
    // presses, a combination records while it is held.
    m_hotkeyHint->setText(DesktopWording::shown(
        hotkey.isRightCommand() ? u"右 Command：短按开始，再短按输入原话；在聊天窗口长按，松开后生成 AI 回复。"_s
                                : u"所选组合键：按住录音，短按松开输入原话；长按松开生成 AI 回复。"_s));
    m_hotkeyStatus->setText(m_store.hotkeyStatus());
}

void SettingsPage::updateStartup()
{
    m_launchAtLogin->setChecked(m_store.settings().launchAtLogin);
    m_silentLaunch->setChecked(m_store.settings().silentLaunch);
}

void SettingsPage::chooseHotkey(int index)
{
    // Guards at(), which requires an index inside the list; QComboBox uses -1 for no selection.
    if (index < 0 || index >= HotkeyChoice::presets().size())
        return;
    AppSettings settings = m_store.settings();
    settings.hotkey = HotkeyChoice::presets().at(index);
    m_store.setSettings(settings);
    // configureHotkey() is given no argument, so the choice has to be in the store before it is
    // called.
    m_store.configureHotkey();
}
