#pragma once

#include <QColor>

// The design system's named colours (8-bit sRGB, opaque), in one place for every view. Colours the
// pages use besides these are named in FixedColors.h.
namespace TWTokens {

inline const QColor brandBlue{36, 99, 236};
inline const QColor mainText{21, 34, 58};
inline const QColor secondaryText{88, 105, 129};
inline const QColor divider{225, 231, 240};
inline const QColor appBackground{245, 247, 251};
inline const QColor surface{255, 255, 255};
inline const QColor weChatGreen{8, 124, 77};
inline const QColor success{34, 160, 107};
inline const QColor warning{217, 139, 23};
inline const QColor danger{214, 69, 69};

// `color` at an opacity from 0 to 1.
inline QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace TWTokens
