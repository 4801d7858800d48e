#pragma once

#include <QProxyStyle>

class QPushButton;

// The design system's primary button: white 13 px semibold text on the brand blue, 18 px either side
// of the text, at least 36 px high, corners of radius 8, the blue at 82 % while pressed. No look of
// its own for a disabled button. One style for every such button, drawn with QPainter (style sheets
// cost far more per widget). Main thread.
class TWPrimaryButtonStyle : public QProxyStyle
{
    Q_OBJECT
    Q_DISABLE_COPY(TWPrimaryButtonStyle)
public:
    static void apply(QPushButton& button);

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;

private:
    TWPrimaryButtonStyle();
};
