#pragma once

#include <QRectF>

class QPainter;

// The decorative background of the account card, drawn behind the card's content into whatever
// area it is given (the caller clips it to the card's shape). Decoration only: it takes no clicks and
// says nothing to assistive technology. Main thread.
class CardPatternBackground
{
public:
    enum class Style { account };

    explicit CardPatternBackground(Style style) : m_style(style) {}

    Style style() const { return m_style; }
    void paint(QPainter& painter, const QRectF& area) const;

private:
    Style m_style;
};
