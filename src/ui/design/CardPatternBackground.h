#pragma once

#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

// The decorative background of a card, painted behind the card's content into whatever area it is given:
// the style's base colour, then the style's pattern image (assetImage) stretched to the whole area, both
// clipped to it. Decoration only: painted by its caller, it takes no clicks and says nothing to assistive
// technology. Main thread.
class CardPatternBackground
{
public:
    enum class Style { account };

    // The style's pattern image: "Zovevide-Windows-Profile-Info-Pattern" for `account`.
    static QString rawValue(Style style);
    // Exactly a raw value, else nothing.
    static std::optional<Style> styleFromRawValue(const QString& text);

    explicit CardPatternBackground(Style style) : m_style(style) {}

    Style style() const { return m_style; }
    void paint(QPainter& painter, const QRectF& area) const;

private:
    Style m_style;
};
