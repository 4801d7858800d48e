/*
 * Builds the left column from top to bottom and keeps it in step with the store. A click on an
 * entry only writes the selected page to the store; the highlight moves when the store's
 * selectedPageChanged signal comes back to updateSelection(), so a page chosen elsewhere is shown
 * the same way. The account card is fed likewise from accountChanged. The background and both
 * divider lines are painted by the column itself, under its children.
 */
#include "ui/shell/Sidebar.h"

#include "api/core/APIClient.h"
#include "app/store/AppStore.h"
#include "domain/account/ClientUser.h"
#include "domain/core/BuildSettings.h"
#include "domain/desktop/DesktopWording.h"
#include "ui/design/AssetImage.h"
#include "ui/design/FixedColors.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/shell/AccountCard.h"
#include "ui/shell/NavigationEntry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

constexpr int logoSide = 30;

} // namespace

Sidebar::Sidebar(AppStore& store, QWidget* parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(columnWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeBrandHeader());

    auto* list = new QVBoxLayout;
    list->setContentsMargins(12, 12, 12, 0);
    list->setSpacing(4);
    for (AppPage page : allAppPages()) {
        auto* entry = new NavigationEntry(page, this);
        // The entry isn't highlighted here: the store stays the one source of what is selected.
        connect(entry, &QAbstractButton::clicked, this, [this, page] { m_store.setSelectedPage(page); });
        list->addWidget(entry);
        m_entries.append(entry);
    }
    column->addLayout(list);
    column->addStretch();

    auto* foot = new QVBoxLayout;
    foot->setContentsMargins(12, 0, 12, 30);
    // The card takes the API client by reference, so the store must already have one when the
    // sidebar is made.
    m_accountCard = new AccountCard(*store.api(), this);
    foot->addWidget(m_accountCard);
    column->addLayout(foot);

    connect(&m_store, &AppStore::selectedPageChanged, this, &Sidebar::updateSelection);
    connect(&m_store, &AppStore::accountChanged, this, [this] { m_accountCard->setAccount(m_store.account()); });
    // The signals report later changes only, so the state the store already holds is applied once
    // by hand.
    updateSelection();
    m_accountCard->setAccount(m_store.account());
}

QWidget* Sidebar::makeBrandHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("brandHeader"));
    header->setFixedHeight(headerHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(9);

    m_logo = new QLabel(header);
    m_logo->setFixedSize(logoSide, logoSide);
    // The logo is scaled to device pixels to stay sharp: at a ratio of 2 the image is made to fit
    // 60 x 60.
    const qreal scale = devicePixelRatioF();
    QPixmap logo = QPixmap::fromImage(
        assetImage(QStringLiteral("logo_icon_bluebg_white"))
            .scaled(QSize(logoSide, logoSide) * scale, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Tells Qt that those 60 pixels cover 30 logical ones; without it the logo would be twice too
    // large for its label.
    logo.setDevicePixelRatio(scale);
    m_logo->setPixmap(logo);
    m_logo->setAlignment(Qt::AlignCenter);
    row->addWidget(m_logo);

    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    m_productName =
        TWText::label(QStringLiteral("声笺"), TWFonts::system(16, QFont::DemiBold), TWTokens::mainText, header);
    m_platformLine = TWText::label(DesktopWording::shown(QStringLiteral("macOS · v")) +
                                       QString::fromUtf8(BuildSettings::clientVersion),
                                   TWFonts::system(9, QFont::Medium), TWTokens::secondaryText, header);
    names->addWidget(m_productName);
    names->addWidget(m_platformLine);
    row->addLayout(names);
    row->addStretch();
    return header;
}

// Returns null when no entry stands for the page.
NavigationEntry* Sidebar::entry(AppPage page) const
{
    for (NavigationEntry* entry : m_entries) {
        if (entry->page() == page)
            return entry;
    }
    return nullptr;
}

void Sidebar::updateSelection()
{
    const AppPage selected = m_store.selectedPage();
    for (NavigationEntry* entry : m_entries) {
        // Entries already in the right state are skipped, which saves recolouring and repainting
        // them. Going from home to settings touches two: home is switched off and settings on.
        if (entry->isSelected() != (entry->page() == selected))
            entry->setSelected(entry->page() == selected);
    }
}

void Sidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), FixedColors::sidebar);
    // The header's lower edge, then the divider over the column's right edge.
    painter.fillRect(QRect(0, headerHeight - 1, width(), 1), TWTokens::withOpacity(TWTokens::divider, 0.7));
    // Painted last, so that it stays unbroken at x 193 where the header's line, at y 55, runs into
    // it.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), TWTokens::divider);
}
