#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// Text in the views. A label showing text that comes from outside (a name, a service message, a word)
// must show it as it is: QLabel's default would read "<img src=…>" as markup and load the file.
namespace TWText {

// A plain-text label in `font` and `color`.
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent);

// A tooltip that shows `text` as it is: Qt reads a tooltip that looks like markup as markup. Line breaks and
// spaces are kept; long lines wrap.
QString plainToolTip(const QString& text);

// `text` for a one-line label: every line break (LF, CR, VT, FF, NEL, U+2028, U+2029) becomes a space, so the
// label keeps one line's height and cuts the text at its end.
QString oneLine(const QString& text);

// A widget's text colour, through its palette (a style sheet costs far more per widget).
void setColor(QWidget& widget, const QColor& color);

} // namespace TWText
