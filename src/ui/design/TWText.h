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

// A widget's text colour, through its palette (a style sheet costs far more per widget).
void setColor(QWidget& widget, const QColor& color);

} // namespace TWText
