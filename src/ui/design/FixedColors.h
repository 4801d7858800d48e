#pragma once

#include "ui/design/TWTokens.h"

#include <QColor>

// The fixed colours of the main window, its pages and components that are not design tokens (8-bit sRGB).
// Together with TWTokens these are the only colours the views name: no other file of src/ui but the
// recording overlay's spells out a colour.
namespace FixedColors {

inline const QColor white{255, 255, 255};
inline const QColor black{0, 0, 0};
inline const QColor clear{0, 0, 0, 0};

// The shell.
inline const QColor sidebar{243, 246, 251};
inline const QColor accountCard{232, 236, 241};
inline const QColor modalBackdrop = TWTokens::withOpacity(QColor(21, 34, 58), 0.22);

// The glossary page: a word chip's fill and the rule table's header.
inline const QColor wordChip{245, 247, 250};
inline const QColor ruleTableHeader{247, 249, 252};

// The settings page's permission tiles, and the account card pattern's base.
inline const QColor permissionTile{248, 250, 253};
inline const QColor cardPatternBase{248, 250, 253};

// The in-window close button, drawn as the red close button of a macOS title bar: the disc, its rim, the
// disc while pressed, and the cross shown while the pointer is over it.
inline const QColor closeButtonFill{255, 95, 87};
inline const QColor closeButtonRim{226, 70, 63};
inline const QColor closeButtonPressedFill{191, 72, 66};
inline const QColor closeButtonCross{77, 0, 0};

// The replacement rules panel: the column header, the arrow between the texts, the divider between columns, and
// the text and fill of the "before" and "after" blocks.
inline const QColor replacementHeader{136, 145, 161};
inline const QColor replacementArrow{152, 162, 179};
inline const QColor replacementDivider{230, 234, 240};
inline const QColor replacementBeforeText{23, 32, 51};
inline const QColor replacementBeforeFill{241, 243, 246};
inline const QColor replacementAfterText{36, 107, 253};
inline const QColor replacementAfterFill{237, 242, 255};

// The library editor: the card border and the outlined button's outline, the outlined button's text, the
// heading's title and subtitle, the Markdown editor's text and its line-number ruler, the dialog card's
// shadow, and the platform's red (error lines), orange (warnings) and green (all saved).
inline const QColor libraryBorder{220, 228, 240};
inline const QColor libraryOutlinedText{52, 105, 189};
inline const QColor libraryHeadingTitle{23, 32, 51};
inline const QColor libraryHeadingSubtitle{109, 122, 144};
inline const QColor markdownText{28, 38, 56};
inline const QColor markdownRuler{251, 251, 251};
inline const QColor libraryDialogShadow = TWTokens::withOpacity(QColor(35, 48, 69), 0.18);
inline const QColor systemRed{255, 59, 48};
inline const QColor systemOrange{255, 149, 0};
inline const QColor systemGreen{52, 199, 89};

// The roles page: today's count in its header; the navigation list's group headers (fill, bar, title) and its
// selected row (fill, outline; the materials list's too); the editor's formatting toolbar.
inline const QColor rolesTodayCount{37, 127, 112};
inline const QColor libraryGroupHeader{241, 245, 252};
inline const QColor libraryGroupBar{102, 133, 190};
inline const QColor libraryGroupTitle{52, 69, 99};
inline const QColor librarySelectedRow{243, 244, 246};
inline const QColor librarySelectedRowOutline{199, 210, 227};
inline const QColor libraryToolbar{250, 251, 253};

} // namespace FixedColors
