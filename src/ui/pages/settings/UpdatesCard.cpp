/*
 * Shows three pieces of the store's state, the automatic-check setting, whether an update is in
 * progress and the last status text, each through its own update method. Each method is tied to
 * one store signal and also run once at the end of the constructor, so the widgets must exist
 * before that. The switch writes the setting and restarts the checks; the button starts a check
 * and leaves its own look to isUpdatingChanged. The store is held by reference and must outlive
 * the card.
 */
#include "ui/pages/settings/UpdatesCard.h"

#include "app/store/AppStore.h"
#include "domain/core/AsyncTask.h"
#include "domain/core/BuildSettings.h"
#include "domain/desktop/DesktopWording.h"
#include "ui/design/SymbolIcon.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWStyle.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/design/WrappingLabel.h"
#include "ui/pages/settings/SettingsPage.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// What the status line shows nothing for.
const QString notCheckedYet = u"尚未检查更新。"_s;

} // namespace

UpdatesCard::UpdatesCard(AppStore& store, QWidget* parent) : TWCard(new QVBoxLayout, parent), m_store(store)
{
    setObjectName(u"updatesCard"_s);
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->setSpacing(10);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(TWText::label(u"检查更新"_s, TWFonts::system(15, QFont::DemiBold), TWTokens::mainText, this));
    QString version = DesktopWording::shown(u"当前版本：macOS "_s) + QLatin1String(BuildSettings::clientVersion);
    if (store.isLocalAcceptanceBuild())
        version += u" · 本地验收版"_s;
    QLabel* versionLine = TWText::label(version, SettingsPage::smallFont(), TWTokens::secondaryText, this);
    versionLine->setObjectName(u"versionLine"_s);
    texts->addWidget(versionLine);
    row->addLayout(texts);
    row->addSpacing(12);
    row->addStretch(1);

    m_automatic = new QCheckBox(u"自动检查更新"_s, this);
    m_automatic->setObjectName(u"autoUpdateToggle"_s);
    TWStyle::useSwitchLook(*m_automatic);
    m_automatic->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // clicked, unlike toggled, isn't emitted by the setChecked() in updateToggle(), so following
    // the store doesn't write the setting again.
    connect(m_automatic, &QCheckBox::clicked, this, [this](bool enabled) {
        AppSettings settings = m_store.settings();
        settings.autoUpdateEnabled = enabled;
        // Stored before the call below, which takes no argument and is made for both positions of
        // the switch.
        m_store.setSettings(settings);
        // On: a check at once, then every six hours; off: the loop ends.
        m_store.startAutomaticUpdateChecks();
    });
    row->addWidget(m_automatic);

    m_check = new QPushButton(this);
    m_check->setObjectName(u"checkUpdatesButton"_s);
    connect(m_check, &QPushButton::clicked, this, [this] {
        // The check is the store's: it runs to its end whatever becomes of the page.
        const QPointer<AppStore> owner(&m_store);
        // The task captures the guarded pointer and not the card, so it can go on after the card
        // is gone; if the store is already gone when it starts, it does nothing.
        AsyncTask::start([owner](CancellationToken) -> QCoro::Task<> {
            if (owner)
                co_await owner->checkForUpdates();
        });
    });
    row->addWidget(m_check);
    column->addLayout(row);

    m_status = new WrappingLabel(this);
    m_status->setObjectName(u"updateStatus"_s);
    m_status->setFont(SettingsPage::smallFont());
    TWText::setColor(*m_status, TWTokens::secondaryText);
    // Selectable with the mouse, so it can be copied; it stays out of the Tab order.
    m_status->setSelectable(true);
    column->addWidget(m_status);

    connect(&store, &AppStore::settingsChanged, this, &UpdatesCard::updateToggle);
    connect(&store, &AppStore::isUpdatingChanged, this, &UpdatesCard::updateButton);
    connect(&store, &AppStore::updateStatusChanged, this, &UpdatesCard::updateStatus);
    updateToggle();
    updateButton();
    updateStatus();
}

void UpdatesCard::updateToggle()
{
    m_automatic->setChecked(m_store.settings().autoUpdateEnabled);
}

void UpdatesCard::updateButton()
{
    const bool updating = m_store.isUpdating();
    m_check->setText(updating ? u"正在更新…"_s : u"检查更新"_s);
    // The name is kept on the button as a property and the icon is made from that property, so the
    // two can't differ.
    m_check->setProperty("symbolName", updating ? u"arrow.down.circle"_s : u"arrow.clockwise"_s);
    m_check->setIcon(SymbolIcon::make(m_check->property("symbolName").toString(), TWTokens::mainText));
    // A disabled button emits no clicked, so no further check starts from here while an update
    // runs.
    m_check->setEnabled(!updating);
}

void UpdatesCard::updateStatus()
{
    const QString& status = m_store.updateStatus();
    m_status->setText(status);
    // The line is hidden by comparing whole texts, so notCheckedYet has to match the store's
    // wording to the character; with any other text, even an empty one, the line shows.
    m_status->setVisible(status != notCheckedYet);
}
