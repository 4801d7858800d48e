#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

// The design system's shared colours (8-bit sRGB), in one place for every view.
namespace TWTokens {

inline const QColor brandBlue{36, 99, 236};
inline const QColor mainText{21, 34, 58};
inline const QColor secondaryText{88, 105, 129};
inline const QColor divider{225, 231, 240};
inline const QColor weChatGreen{8, 124, 77};

// The system font at a size in pixels (the product's points).
inline QFont systemFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// A label's or other text widget's colour, through its palette (style sheets cost far more per widget).
inline void setTextColor(QWidget& widget, const QColor& color)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    widget.setPalette(palette);
}

} // namespace TWTokens
