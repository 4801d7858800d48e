/*
 * Builds a tile whose look and first button follow one pair of values, the status text and the
 * granted flag. setState() stores the flag and takes the pill's own text as the last status, so
 * there is no second copy to keep in step. The owner may also mark the tile as having nothing to
 * grant, or swap the settings button for a note. Presses leave as signals; the tile itself asks
 * for nothing and opens nothing.
 */
#include "ui/pages/settings/PermissionTile.h"

#include "ui/design/FixedColors.h"
#include "ui/design/OneLineLabel.h"
#include "ui/design/SymbolLabel.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWStatusPill.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/pages/settings/SettingsPage.h"
#include "ui/pages/settings/SmallButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qreal cornerRadius = 9;

} // namespace

PermissionTile::PermissionTile(const QString& symbol, const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent)
{
    setFont(TWFonts::system(12));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(9);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* icon = new SymbolLabel(symbol, 12, TWTokens::brandBlue, this);
    icon->setFixedWidth(16);
    header->addWidget(icon);
    auto* titleLabel = new OneLineLabel(title, this);
    titleLabel->setObjectName(u"tileTitle"_s);
    titleLabel->setFont(TWFonts::system(12, QFont::Medium));
    TWText::setColor(*titleLabel, TWTokens::mainText);
    // One line: a narrow tile ends the title in "…".
    titleLabel->setProperty("auditElided", true);
    header->addWidget(titleLabel);
    m_status = new TWStatusPill({}, TWTokens::warning, this);
    m_status->setObjectName(u"statusPill"_s);
    header->addWidget(m_status);
    header->addStretch(1);
    column->addLayout(header);

    QLabel* text = TWText::label(description, SettingsPage::smallFont(), TWTokens::secondaryText, this);
    text->setObjectName(u"tileDescription"_s);
    text->setWordWrap(true);
    column->addWidget(text);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_primary = new SmallButton(u"授权"_s, this);
    m_primary->setObjectName(u"requestButton"_s);
    m_primary->setFont(SettingsPage::smallFont());
    m_primary->setAccessibleDescription(title);
    // The choice is made at the press, from the same two flags that pick the button's text, so the
    // signal matches what the button reads.
    connect(m_primary, &QPushButton::clicked, this, [this] {
        if (m_granted || m_nothingToGrant)
            Q_EMIT recheckPressed();
        else
            Q_EMIT requestPressed();
    });
    buttons->addWidget(m_primary);
    m_settings = new SmallButton(u"系统设置"_s, this);
    m_settings->setObjectName(u"settingsButton"_s);
    m_settings->setFont(SettingsPage::smallFont());
    m_settings->setAccessibleDescription(title);
    connect(m_settings, &QPushButton::clicked, this, &PermissionTile::settingsPressed);
    buttons->addWidget(m_settings);
    buttons->addStretch(1);
    column->addLayout(buttons);
}

// The button is hidden, not deleted, so settingsButton() stays valid. The note joins the tile's
// own column, below the row of buttons. Call it once: a further call would add another label.
void PermissionTile::explainInsteadOfSettings(const QString& note)
{
    m_settings->hide();
    m_note = TWText::label(note, SettingsPage::smallFont(), TWTokens::secondaryText, this);
    m_note->setObjectName(u"settingsNote"_s);
    m_note->setWordWrap(true);
    layout()->addWidget(m_note);
}

void PermissionTile::setNothingToGrant()
{
    m_nothingToGrant = true;
    // Set here as well, because setState() returns early when neither the status nor the grant has
    // changed.
    m_primary->setText(u"重新检测"_s);
}

// A new tile holds an empty status and no grant, so the first call with a text gets past the
// comparison. A change of status alone, such as 未请求 to 已拒绝 with granted still false, is enough to
// update the pill.
void PermissionTile::setState(const QString& status, bool granted)
{
    // Asked again every second: only a change is drawn anew.
    if (granted == m_granted && status == m_status->text())
        return;
    m_granted = granted;
    m_status->setText(status);
    m_status->setColor(granted ? TWTokens::success : TWTokens::warning);
    m_primary->setText(granted || m_nothingToGrant ? u"重新检测"_s : u"授权"_s);
}

void PermissionTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(tile, FixedColors::permissionTile);
}
