#pragma once

#include <QString>
#include <QStringList>

// The symbols the views name ("house", "mic.fill", …), each drawn by one glyph of the Material Icons font
// (the resource bundle's Fonts/MaterialIcons-Regular.ttf). A name the table does not hold is drawn as
// "questionmark.square".
namespace SymbolTable {

inline const QString fallbackName = QStringLiteral("questionmark.square");

// The glyph's code point, the fallback's for an unknown name.
char32_t codePoint(const QString& name);

bool contains(const QString& name);

// Every name of the table.
QStringList names();

} // namespace SymbolTable
