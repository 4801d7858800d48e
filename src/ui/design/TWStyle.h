#pragma once

#include <QProxyStyle>

class QCheckBox;

// The application's style: Fusion under our light palette from the tokens, a focus ring of the brand blue
// around the control that has the keyboard focus, a switch for check boxes that ask for it, Return (as
// well as Space) activating a focused button, and an icon-only button named by its tooltip for assistive
// technology. The views draw their own components from the tokens; no style sheets anywhere (one made a
// page of 130 widgets three times slower to build and paint). Main thread.
class TWStyle : public QProxyStyle
{
    Q_OBJECT
    Q_DISABLE_COPY(TWStyle)
public:
    TWStyle();

    // Gives the running application this style, the light palette (tooltips too, whatever palette was set
    // before), the font Noto Sans CJK SC at 13 px and Qt's own file dialog instead of the desktop's. To be
    // called before any widget is made; calling it again changes nothing more.
    static void install();

    static QPalette lightPalette();

    // The check box is drawn as a switch after its label, as a toggle in switch style is.
    static void useSwitchLook(QCheckBox& box);
    static bool hasSwitchLook(const QWidget* widget);

    // The ring drawn around a control with the keyboard focus: 2 px of the brand blue at half opacity,
    // inside `rect`, its corners rounded by `radius`. Custom-painted controls draw it through the
    // PE_FrameFocusRect primitive of their style.
    static void drawFocusRing(QPainter& painter, const QRectF& rect, qreal radius);

    QPalette standardPalette() const override;
    void polish(QPalette& palette) override;
    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget = nullptr) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
