/*
 * Lays out the about card in one row: the logo, a column with title and version, and the web site
 * button pushed to the right edge by a stretch. The logo is rendered once, during construction,
 * and the button hands its click straight to the store.
 */
#include "ui/pages/settings/AboutCard.h"

#include "app/store/AppStore.h"
#include "domain/core/BuildSettings.h"
#include "domain/desktop/DesktopWording.h"
#include "ui/design/AssetImage.h"
#include "ui/design/FixedColors.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The logo stretched to its square and clipped to its rounded corners, at the screen's pixel ratio.
QPixmap roundedLogo(qreal pixelRatio)
{
    // Drawn in device pixels: at a ratio of 1.5 the side is 42 × 1.5 = 63 and the corner radius
    // 15.
    const int side = qRound(AboutCard::logoSide * pixelRatio);
    QPixmap logo(side, side);
    // A new pixmap's content is undefined, so it is cleared first; the corners outside the clip
    // stay that way.
    logo.fill(FixedColors::clear);
    QPainter painter(&logo);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    const qreal radius = AboutCard::logoCornerRadius * pixelRatio;
    clip.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(QRectF(0, 0, side, side), assetImage(u"logo_icon_bluebg_white"_s));
    // Painting must end before the pixmap is changed and returned. The ratio is set only
    // afterwards, as the drawing above uses device pixels; with it, the 63 pixels take up 42 again
    // in the layout.
    painter.end();
    logo.setDevicePixelRatio(pixelRatio);
    return logo;
}

} // namespace

AboutCard::AboutCard(AppStore& store, QWidget* parent) : TWCard(new QHBoxLayout, parent)
{
    setObjectName(u"aboutCard"_s);
    // The cast relies on the QHBoxLayout passed to the base class above; changing one means
    // changing the other.
    auto* row = static_cast<QHBoxLayout*>(layout());
    row->setSpacing(12);

    auto* logo = new QLabel(this);
    logo->setObjectName(u"logo"_s);
    logo->setFixedSize(logoSide, logoSide);
    logo->setPixmap(roundedLogo(devicePixelRatioF()));
    row->addWidget(logo);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(TWText::label(u"关于声笺"_s, TWFonts::system(16, QFont::DemiBold), TWTokens::mainText, this));
    QLabel* version = TWText::label(DesktopWording::shown(u"macOS "_s) + QLatin1String(BuildSettings::clientVersion) +
                                        DesktopWording::shown(u" · Apple Silicon"_s),
                                    TWFonts::caption(), TWTokens::secondaryText, this);
    version->setObjectName(u"aboutVersion"_s);
    texts->addWidget(version);
    row->addLayout(texts);
    row->addStretch(1);

    auto* website = new QPushButton(u"访问官网"_s, this);
    website->setObjectName(u"websiteButton"_s);
    // The store is the receiver, so the connection goes away with either the button or the store.
    connect(website, &QPushButton::clicked, &store, &AppStore::openProductWebsite);
    // The build names no site that opens: no button that does nothing.
    website->setVisible(store.hasProductWebsite());
    row->addWidget(website);
}
