#pragma once

#include "ui/design/TWStyle.h"

class QPushButton;

// The buttons of the library pages and dialogs. Primary: white text on the brand blue (at 80 % while
// pressed), no outline. Outlined: blue text on white inside a 1 px blue-grey outline, the same pressed or
// not. Normal: 12 px text, 18 px of room left and right, at least 34 px high; compact (inside list rows):
// 11 px, 6 px, 26 px. Corners of radius 8; no disabled look of its own. The text is centred in whatever
// width the button is given. One style object per variant, drawn with QPainter; the rest of the behaviour
// is the application style's (focus ring, Return). Main thread.
class LibraryButtonStyle : public TWStyle
{
    Q_OBJECT
    Q_DISABLE_COPY(LibraryButtonStyle)
public:
    static constexpr qreal cornerRadius = 8;
    static constexpr qreal pressedOpacity = 0.8;

    // Gives `button` the look of the variant.
    static void apply(QPushButton& button, bool primary, bool compact);

    bool primary() const { return m_primary; }
    bool compact() const { return m_compact; }
    int horizontalPadding() const { return m_compact ? 6 : 18; }
    int minimumHeight() const { return m_compact ? 26 : 34; }
    int fontPixels() const { return m_compact ? 11 : 12; }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;

private:
    LibraryButtonStyle(bool primary, bool compact);

    const bool m_primary;
    const bool m_compact;
};
