#pragma once

#include "ui/design/TWStyle.h"

#include <QString>

class QPushButton;

// The filled blue button: its text (and symbol, if it has one) white in 13 px semibold, 18 px of room left
// and right, at least 36 px high, on the brand blue (at 82 % while pressed) with corners of radius 8. No look
// of its own when disabled. One style object for every such button, drawn with QPainter; the rest of the
// button's behaviour is the application style's (focus ring, Return). Main thread.
class TWPrimaryButtonStyle : public TWStyle
{
    Q_OBJECT
    Q_DISABLE_COPY(TWPrimaryButtonStyle)
public:
    static constexpr int horizontalPadding = 18;
    static constexpr int minimumHeight = 36;
    static constexpr qreal cornerRadius = 8;
    static constexpr qreal pressedOpacity = 0.82;
    static constexpr int iconSpacing = 6;

    // Gives `button` this look; `symbol`, when given, is the symbol before its text (as "mic.fill" before
    // "开始说话").
    static void apply(QPushButton& button, const QString& symbol = {});

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;

private:
    TWPrimaryButtonStyle();
};
