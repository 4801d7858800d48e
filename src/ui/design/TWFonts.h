#pragma once

#include <QFont>
#include <QString>

// The fonts of every view: Noto Sans CJK SC for Chinese and Latin alike. A size of N in the design is N
// pixels. Only the Regular and Bold faces are installed, so a weight is drawn by one of the two: up to
// medium as Regular, semibold and heavier as Bold (left to fontconfig, medium could come out as either and
// load a second face's megabytes).
namespace TWFonts {

inline const QString family = QStringLiteral("Noto Sans CJK SC");
// The same design with every character of one or two cells, for text edited as code.
inline const QString monospacedFamily = QStringLiteral("Noto Sans Mono CJK SC");

// The system font at `pixels` in `weight` (QFont::Medium draws Regular, QFont::DemiBold draws Bold).
QFont system(int pixels, QFont::Weight weight = QFont::Normal);

// The monospaced system font at `pixels` (the Markdown editor's text), weights as for system().
QFont monospaced(int pixels, QFont::Weight weight = QFont::Normal);

// The platform's default text (controls, menus, alerts, tooltips): 13 px regular.
QFont platformDefault();

// The caption style: 10 px regular.
QFont caption();

} // namespace TWFonts
