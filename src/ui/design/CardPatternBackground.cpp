/*
 * Paints a card's base colour and pattern image through the caller's painter, and converts between
 * a style and its image name.
 */
#include "ui/design/CardPatternBackground.h"

#include "ui/design/AssetImage.h"
#include "ui/design/FixedColors.h"

#include <QPainter>

QString CardPatternBackground::rawValue(Style style)
{
    // Without a default label, the compiler can warn here when Style gains a value.
    switch (style) {
    case Style::account:
        break;
    }
    return QStringLiteral("Zovevide-Windows-Profile-Info-Pattern");
}

std::optional<CardPatternBackground::Style> CardPatternBackground::styleFromRawValue(const QString& text)
{
    // Comparing with rawValue keeps both directions in step; the match is case-sensitive.
    if (text == rawValue(Style::account))
        return Style::account;
    return std::nullopt;
}

void CardPatternBackground::paint(QPainter& painter, const QRectF& area) const
{
    painter.save();
    // Intersecting keeps any clip the caller has already set in force.
    painter.setClipRect(area, Qt::IntersectClip);
    painter.fillRect(area, FixedColors::cardPatternBase);
    // Read at every paint, as every image of the bundle is; a missing one draws its fallback symbol.
    const QImage pattern = assetImage(rawValue(m_style));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(area, pattern);
    painter.restore();
}
